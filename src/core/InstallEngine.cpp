#include "core/InstallEngine.h"

#include "core/InstallDetail.h"
#include "core/InstallSteps.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace installer
{

using namespace detail;

namespace
{
    using steps::Step;

    // Refuses anything that could land outside the bundle or needs more than plain files.
    juce::String checkEntries (const ZipArchive& archive, const std::string& bundleName)
    {
        if (archive.getEntries().empty())
            return "Archive holds no bundle";

        for (auto& entry : archive.getEntries())
        {
            auto& name = entry.name;

            if (name.empty() || name.find ('\0') != std::string::npos || name.find ('\\') != std::string::npos)
                return "Archive entry with an unusable name";

            if (name.front() == '/')
                return "Archive entry with an absolute name";

            if (entry.isSymbolicLink())
                return "Archive holds a symbolic link";

            if (entry.isEncrypted())
                return "Archive entry is encrypted";

            if (entry.method != 0 && entry.method != 8)
                return "Archive uses an unsupported compression method";

            if (entry.method == 0 && entry.compressedSize != entry.size)
                return "Damaged archive";

            auto path = entry.isFolder() ? name.substr (0, name.size() - 1) : name;
            size_t start = 0;

            for (bool first = true;; first = false)
            {
                auto end = path.find ('/', start);
                auto part = path.substr (start, end == std::string::npos ? std::string::npos : end - start);

                if (part.empty() || part == "." || part == "..")
                    return "Archive entry with '..', '.' or an empty name part";

                if (first && part != bundleName)
                    return "Archive entry outside the bundle";

                if (end == std::string::npos)
                    break;

                start = end + 1;
            }
        }

        return {};
    }

    // The destination folder, and the entry of each folder that this install had to make in
    // its parent, so that a new destination survives a power cut as well.
    int syncDestination (int folderFd, const std::vector<juce::File>& madeFolders)
    {
        if (auto error = posix::syncDescriptor (folderFd); error != 0)
            return error;

        for (auto& made : madeFolders)
        {
            posix::FileDescriptor parent (::open (made.getParentDirectory().getFullPathName().toRawUTF8(),
                                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            if (! parent.isValid())
                return errno;

            if (auto error = posix::syncDescriptor (parent.get()); error != 0)
                return error;
        }

        return 0;
    }

    bool isUsableBundleName (const std::string& name)
    {
        return ! name.empty() && name != "." && name != ".." && name.front() != '.'
                && name.find ('/') == std::string::npos;
    }
} // namespace

FormatResult installBundle (const juce::File& bundle, const void* zipData, size_t zipSize)
{
    auto bundleName = bundle.getFileName().toStdString();

    if (bundle.getFullPathName().isEmpty() || ! isUsableBundleName (bundleName))
        return failed ("No destination folder");

    ArchivePages pages (zipData, zipSize);

    ZipArchive archive;

    if (auto problem = archive.open (zipData, zipSize); problem.isNotEmpty())
        return failed (problem);

    if (auto problem = checkEntries (archive, bundleName); problem.isNotEmpty())
        return failed (problem);

    auto destination = bundle.getParentDirectory();
    std::vector<juce::File> madeFolders;

    if (auto error = posix::createFolders (destination, &madeFolders); error != 0)
        return failedErrno (error);

    LockedFolder folder;

    if (auto result = folder.open (destination); ! result.ok)
        return result;

    removeLeftovers (folder, bundleName);

    auto stagingName = hiddenName (bundleName, stagingTag);

    if (::mkdirat (folder.fd.get(), stagingName.c_str(), 0700) != 0)
        return failedErrno (errno);

    steps::reach (Step::stagingMade, stagingName);

    posix::FileDescriptor staging (::openat (folder.fd.get(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto result = staging.isValid() ? unpackBundle (archive, staging.get(), pages)
                                    : failedErrno (errno);

    if (result.ok)
        result = swapIntoPlace (folder.fd.get(), staging.get(), bundleName);

    staging.close();

    // The swap reaches the disk before the old bundle is deleted. On failure the old one stays
    // in the staging folder, which the next run removes.
    if (result.ok)
    {
        if (auto error = syncDestination (folder.fd.get(), madeFolders); error != 0)
            return failedErrno (error);

        steps::reach (Step::destinationSynced);
    }

    // On success this removes the old bundle, on failure the half-written new one.
    if (auto error = posix::removeTree (folder.fd.get(), stagingName.c_str()); error != 0 && result.ok)
        result = failed ("Old version not removed: " + posix::describeError (error));
    else if (result.ok)
        steps::reach (Step::oldRemoved);

    return result;
}

FormatResult uninstallBundle (const juce::File& bundle)
{
    auto bundleName = bundle.getFileName().toStdString();

    if (bundle.getFullPathName().isEmpty() || ! isUsableBundleName (bundleName))
        return failed ("No destination folder");

    LockedFolder folder;

    if (auto result = folder.open (bundle.getParentDirectory()); ! result.ok)
    {
        struct stat info {};

        if (! folder.fd.isValid() && ::lstat (bundle.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
            return {};      // nothing installed there

        return result;
    }

    removeLeftovers (folder, bundleName);

    if (nothingAt (folder.fd.get(), bundleName.c_str()))
        return {};

    // Moved into a hidden folder first: a kill while deleting leaves nothing at the bundle path
    // and nothing that looks like a bundle.
    auto hidden = hiddenName (bundleName, removingTag);

    if (::mkdirat (folder.fd.get(), hidden.c_str(), 0700) != 0)
        return failedErrno (errno);

    steps::reach (Step::removingMade, hidden);

    if (::renameat (folder.fd.get(), bundleName.c_str(), folder.fd.get(), (hidden + "/" + stagedName).c_str()) != 0)
    {
        auto error = errno;
        (void) ::unlinkat (folder.fd.get(), hidden.c_str(), AT_REMOVEDIR);
        return failedErrno (error);
    }

    steps::reach (Step::bundleMovedAway);

    if (auto error = posix::syncDescriptor (folder.fd.get()); error != 0)
        return failedErrno (error);

    steps::reach (Step::destinationSynced);

    if (auto error = posix::removeTree (folder.fd.get(), hidden.c_str()); error != 0)
        return failedErrno (error);

    steps::reach (Step::bundleRemoved);
    return {};
}

} // namespace installer
