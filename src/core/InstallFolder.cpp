#include "core/InstallDetail.h"
#include "core/InstallSteps.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace installer::detail
{

namespace
{
    using steps::Step;

    std::string leftoverPrefix (const std::string& bundleName)
    {
        return "." + bundleName + ".qf-";
    }
} // namespace

std::string hiddenName (const std::string& bundleName, const char* tag)
{
    return "." + bundleName + tag + std::to_string (::getpid()) + "-"
            + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString();
}

bool nothingAt (int dirFd, const char* name)
{
    struct stat info {};
    return ::fstatat (dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

//==============================================================================
FormatResult LockedFolder::open (const juce::File& folder)
{
    // Installs run on the message thread: while another installer works here, wait a little
    // for it in short naps, never without end.
    constexpr auto patience = std::chrono::seconds (3);
    constexpr auto nap = std::chrono::milliseconds (50);

    fd = posix::FileDescriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (! fd.isValid())
        return failedErrno (errno);

    auto giveUp = std::chrono::steady_clock::now() + patience;

    while (::flock (fd.get(), LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
        {
            // No locks on this file system: leftovers are then judged by pid.
            steps::reach (Step::lockTaken);
            return {};
        }

        if (std::chrono::steady_clock::now() >= giveUp)
            return failed ("another installer is using " + folder.getFullPathName());

        steps::reach (Step::lockBusy, folder.getFullPathName().toStdString());
        std::this_thread::sleep_for (nap);
    }

    locked = true;
    steps::reach (Step::lockTaken);
    return {};
}

// Leftovers of a run that died. While we hold the folder's lock no other installer has a
// live staging folder here; without the lock, those of live processes are spared.
void removeLeftovers (const LockedFolder& folder, const std::string& bundleName)
{
    auto prefix = leftoverPrefix (bundleName);
    auto listingFd = ::fcntl (folder.fd.get(), F_DUPFD_CLOEXEC, 0);

    if (listingFd < 0)
        return;

    DIR* listing = ::fdopendir (listingFd);

    if (listing == nullptr)
    {
        ::close (listingFd);
        return;
    }

    std::vector<std::string> names;

    while (auto* entry = ::readdir (listing))
        if (std::string_view (entry->d_name).substr (0, prefix.size()) == prefix)
            names.emplace_back (entry->d_name);

    ::closedir (listing);

    for (auto& name : names)
    {
        if (! folder.locked)
        {
            auto rest = juce::String (name.substr (prefix.size())).fromFirstOccurrenceOf ("-", false, false);
            auto pid = (pid_t) rest.upToFirstOccurrenceOf ("-", false, false).getIntValue();

            if (pid > 0 && (pid == ::getpid() || ::kill (pid, 0) == 0 || errno == EPERM))
                continue;
        }

        // A leftover that cannot go now stays hidden and is tried again next time.
        if (posix::removeTree (folder.fd.get(), name.c_str()) == 0)
            steps::reach (Step::leftoverRemoved, name);
    }
}

//==============================================================================
FormatResult swapIntoPlace (int folderFd, int stagingFd, const std::string& bundleName)
{
    auto* name = bundleName.c_str();

    if (! steps::isPlainRenamesOnly())
    {
        if (::renameat2 (stagingFd, stagedName, folderFd, name, RENAME_EXCHANGE) == 0)
        {
            steps::reach (Step::swapped);
            return {};
        }

        auto error = errno;

        if (error == ENOENT)    // nothing installed yet
        {
            if (::renameat2 (stagingFd, stagedName, folderFd, name, RENAME_NOREPLACE) == 0)
            {
                steps::reach (Step::swapped);
                return {};
            }

            error = errno;
        }

        if (error != EINVAL && error != ENOSYS)
            return failedErrno (error);
    }

    // No atomic exchange on this file system. Under the lock nothing else puts a bundle here.
    if (nothingAt (folderFd, name))
    {
        if (::renameat (stagingFd, stagedName, folderFd, name) != 0)
            return failedErrno (errno);

        steps::reach (Step::swapped);
        return {};
    }

    // Move the old one aside into the staging folder, rename the new one in, and put the old
    // one back if that fails.
    if (::renameat (folderFd, name, stagingFd, asideName) != 0)
        return failedErrno (errno);

    steps::reach (Step::oldMovedAside);

    if (::renameat (stagingFd, stagedName, folderFd, name) != 0)
    {
        auto error = errno;
        (void) ::renameat (stagingFd, asideName, folderFd, name);
        return failedErrno (error);
    }

    steps::reach (Step::swapped);
    return {};
}

} // namespace installer::detail
