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
    Result checkEntries (const ZipArchive& archive, const std::string& bundleName)
    {
        if (archive.getEntries().empty())
            return Result::failure ("Archive holds no bundle");

        for (auto& entry : archive.getEntries())
        {
            auto& name = entry.name;

            if (name.empty() || name.find ('\0') != std::string::npos || name.find ('\\') != std::string::npos)
                return Result::failure ("Archive entry with an unusable name");

            if (name.front() == '/')
                return Result::failure ("Archive entry with an absolute name");

            if (entry.isSymbolicLink())
                return Result::failure ("Archive holds a symbolic link");

            if (entry.isEncrypted())
                return Result::failure ("Archive entry is encrypted");

            if (entry.method != 0 && entry.method != 8)
                return Result::failure ("Archive uses an unsupported compression method");

            if (entry.method == 0 && entry.compressedSize != entry.size)
                return Result::failure ("Damaged archive");

            auto path = entry.isFolder() ? name.substr (0, name.size() - 1) : name;
            size_t start = 0;

            for (bool first = true;; first = false)
            {
                auto end = path.find ('/', start);
                auto part = path.substr (start, end == std::string::npos ? std::string::npos : end - start);

                if (part.empty() || part == "." || part == "..")
                    return Result::failure ("Archive entry with '..', '.' or an empty name part");

                if (first && part != bundleName)
                    return Result::failure ("Archive entry outside the bundle");

                if (end == std::string::npos)
                    break;

                start = end + 1;
            }
        }

        return Result::success();
    }

    // The destination folder, and the entry of each folder that this install had to make in
    // its parent, so that a new destination survives a power cut as well.
    Result syncDestination (int folderFd, const std::vector<juce::File>& madeFolders)
    {
        if (auto synced = posix::syncDescriptor (folderFd); ! synced.ok)
            return synced;

        for (auto& made : madeFolders)
        {
            posix::FileDescriptor parent (::open (made.getParentDirectory().getFullPathName().toRawUTF8(),
                                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            if (! parent.isValid())
                return Result::fromErrno (errno);

            if (auto synced = posix::syncDescriptor (parent.get()); ! synced.ok)
                return synced;
        }

        return Result::success();
    }

    bool isUsableBundleName (const std::string& name)
    {
        return ! name.empty() && name != "." && name != ".." && name.front() != '.'
               && name.find ('/') == std::string::npos;
    }

    // A bundle with something mounted inside is left as it is: moved into a hidden folder, the
    // mount would stay there for good, and removing the bundle must not empty what is mounted.
    Result refuseMountInside (int folderFd, const juce::File& folder, const std::string& bundleName, const char* what)
    {
        if (auto mount = posix::findMountInside (folderFd, bundleName.c_str()))
            return Result::failure (juce::String (what) + ": a file system is mounted at "
                                    + folder.getFullPathName() + "/" + juce::String::fromUTF8 (mount->c_str()));

        return Result::success();
    }
}   // namespace

Result installBundle (const juce::File& bundle, const void* zipData, size_t zipSize, LockDeadline lockDeadline)
{
    auto bundleName = bundle.getFileName().toStdString();

    if (bundle.getFullPathName().isEmpty() || ! isUsableBundleName (bundleName))
        return Result::failure ("No destination folder");

    ArchivePages pages (zipData, zipSize);

    ZipArchive archive;

    if (auto opened = archive.open (zipData, zipSize); ! opened.ok)
        return opened;

    if (auto checked = checkEntries (archive, bundleName); ! checked.ok)
        return checked;

    auto destination = bundle.getParentDirectory();
    std::vector<juce::File> madeFolders;

    if (auto made = posix::createFolders (destination, &madeFolders); ! made.ok)
        return made;

    LockedFolder folder;

    if (auto result = folder.open (destination, lockDeadline); ! result.ok)
        return result;

    (void) removeLeftovers (folder, bundleName);   // what it could not repair stays hidden

    if (auto refused = refuseMountInside (folder.fd.get(), destination, bundleName, "Not updated"); ! refused.ok)
        return refused;

    auto stagingName = posix::hiddenName (bundleName, stagingTag);

    if (::mkdirat (folder.fd.get(), stagingName.c_str(), 0700) != 0)
        return Result::fromErrno (errno);

    steps::reach (Step::stagingMade, stagingName);

    posix::FileDescriptor staging (::openat (folder.fd.get(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto result = staging.isValid() ? unpackBundle (archive, staging.get(), pages)
                                    : Result::fromErrno (errno);

    if (result.ok)
        result = swapIntoPlace (folder.fd.get(), staging.get(), bundleName);

    // The swap reaches the disk before the old bundle is deleted. When that sync fails the old
    // bundle goes back in place, so that a failure leaves the bundle path as it was.
    if (result.ok)
    {
        if (auto synced = syncDestination (folder.fd.get(), madeFolders); ! synced.ok)
        {
            (void) swapBack (folder.fd.get(), staging.get(), bundleName);
            result = synced;
        }
        else
        {
            steps::reach (Step::destinationSynced);
        }
    }

    (void) staging.close();   // only used to reach inside it: nothing to lose

    // On success this removes the old bundle, on failure the half-written new one.
    if (auto removed = posix::removeTree (folder.fd.get(), stagingName.c_str()); ! removed.ok && result.ok)
        result = Result::failure ("Old version not removed: " + removed.error);
    else if (result.ok)
        steps::reach (Step::oldRemoved);

    return result;
}

Result uninstallBundle (const juce::File& bundle, LockDeadline lockDeadline)
{
    auto bundleName = bundle.getFileName().toStdString();

    if (bundle.getFullPathName().isEmpty() || ! isUsableBundleName (bundleName))
        return Result::failure ("No destination folder");

    LockedFolder folder;

    if (auto result = folder.open (bundle.getParentDirectory(), lockDeadline); ! result.ok)
    {
        struct stat info = {};

        if (! folder.fd.isValid() && ::lstat (bundle.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
            return Result::success();   // nothing installed there

        return result;
    }

    (void) removeLeftovers (folder, bundleName);   // what it could not repair stays hidden

    if (nothingAt (folder.fd.get(), bundleName.c_str()))
        return Result::success();

    if (auto refused = refuseMountInside (folder.fd.get(), bundle.getParentDirectory(), bundleName, "Not removed"); ! refused.ok)
        return refused;

    // Moved into a hidden folder first: a kill while deleting leaves nothing at the bundle path
    // and nothing that looks like a bundle.
    auto hidden = posix::hiddenName (bundleName, removingTag);

    if (::mkdirat (folder.fd.get(), hidden.c_str(), 0700) != 0)
        return Result::fromErrno (errno);

    steps::reach (Step::removingMade, hidden);

    auto hiddenBundle = hidden + "/" + stagedName;

    if (auto error = moveGrantingWriteRight (folder.fd.get(), bundleName.c_str(), [&] {
            return ::renameat (folder.fd.get(), bundleName.c_str(), folder.fd.get(), hiddenBundle.c_str());
        });
        error != 0)
    {
        (void) ::unlinkat (folder.fd.get(), hidden.c_str(), AT_REMOVEDIR);
        return Result::fromErrno (error);
    }

    steps::reach (Step::bundleMovedAway);

    if (auto synced = posix::syncDescriptor (folder.fd.get()); ! synced.ok)
        return synced;

    steps::reach (Step::destinationSynced);

    if (auto removed = posix::removeTree (folder.fd.get(), hidden.c_str()); ! removed.ok)
        return removed;

    steps::reach (Step::bundleRemoved);
    return Result::success();
}

Result repairBundleFolder (const juce::File& bundle, LockDeadline lockDeadline)
{
    auto bundleName = bundle.getFileName().toStdString();

    if (bundle.getFullPathName().isEmpty() || ! isUsableBundleName (bundleName))
        return Result::success();

    const auto destination = bundle.getParentDirectory();
    struct stat info = {};

    if (::stat (destination.getFullPathName().toRawUTF8(), &info) != 0 ? (errno == ENOENT || errno == ENOTDIR)
                                                                       : ! S_ISDIR (info.st_mode))
        return Result::success();   // no folder, so nothing of ours in it

    LockedFolder folder;

    if (auto result = folder.open (destination, lockDeadline); ! result.ok)
        return result;

    return removeLeftovers (folder, bundleName);
}

}   // namespace installer
