#include "core/InstallDetail.h"
#include "core/InstallSteps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace installer::detail
{

namespace
{
    using steps::Step;
}   // namespace

bool nothingAt (int dirFd, const char* name)
{
    struct stat info = {};
    return ::fstatat (dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

//==============================================================================
Result LockedFolder::open (const juce::File& folder, LockDeadline giveUpAt)
{
    // Installs run on the message thread: while another installer works here, wait a little
    // for it in short naps, never without end.
    constexpr auto nap = std::chrono::milliseconds (50);

    fd = posix::FileDescriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (! fd.isValid())
    {
        const auto reason = Result::fromErrno (errno);
        return Result::failure (folder.getFullPathName() + ": " + reason.error);
    }

    while (::flock (fd.get(), LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EINTR)
            continue;

        if (errno != EWOULDBLOCK)
        {
            // No locks on this file system: leftovers are then judged by pid.
            steps::reach (Step::lockTaken);
            return Result::success();
        }

        if (std::chrono::steady_clock::now() >= giveUpAt)
            return Result::failure ("another installer is using " + folder.getFullPathName());

        steps::reach (Step::lockBusy, folder.getFullPathName().toStdString());
        std::this_thread::sleep_for (nap);
    }

    locked = true;
    steps::reach (Step::lockTaken);
    return Result::success();
}

namespace
{
    // A swap with plain renames that died between them left the bundle path empty, the old
    // bundle aside and the new one in its staging folder. Put back the new one if it is marked
    // complete, else the old one, and have that on disk before any leftover is deleted.
    // When that fails the leftovers must stay.
    Result restoreInterruptedSwap (int folderFd, const std::string& bundleName, const std::vector<std::string>& leftovers)
    {
        if (! nothingAt (folderFd, bundleName.c_str()))
            return Result::success();

        auto stagingPrefix = posix::hiddenPrefix (bundleName, stagingTag);

        for (auto& name : leftovers)
        {
            if (name.rfind (stagingPrefix, 0) != 0)
                continue;

            posix::FileDescriptor staging (::openat (folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (! staging.isValid() || nothingAt (staging.get(), asideName))
                continue;

            auto* source = nothingAt (staging.get(), completeName) ? asideName : completeName;

            const auto notRepaired = [] (const Result& failure) {
                return Result::failure ("bundle not put back: " + failure.error);
            };

            if (::renameat (staging.get(), source, folderFd, bundleName.c_str()) != 0)
                return notRepaired (Result::fromErrno (errno));

            if (auto synced = posix::syncDescriptor (folderFd); ! synced.ok)
                return notRepaired (synced);

            steps::reach (Step::bundleRestored, source);
            return Result::success();
        }

        return Result::success();
    }
}   // namespace

// Leftovers of a run that died. While we hold the folder's lock no other installer has a
// live staging folder here; without the lock, those of live processes are spared.
Result removeLeftovers (const LockedFolder& folder, const std::string& bundleName)
{
    auto prefix = posix::hiddenPrefix (bundleName, leftoverTag);

    // A listing cut short leaves the rest for the next run.
    std::vector<posix::FolderEntry> entries;
    (void) posix::listFolder (folder.fd.get(), entries);

    std::vector<std::string> names;

    for (auto& entry : entries)
        if (entry.name.rfind (prefix, 0) == 0)
            names.push_back (entry.name);

    if (! folder.locked)
    {
        names.erase (std::remove_if (names.begin(), names.end(), [&] (const std::string& name) {
                         auto rest = juce::String (name.substr (prefix.size())).fromFirstOccurrenceOf ("-", false, false);
                         auto pid = (pid_t) rest.upToFirstOccurrenceOf ("-", false, false).getIntValue();
                         return pid > 0 && (pid == ::getpid() || ::kill (pid, 0) == 0 || errno == EPERM);
                     }),
                     names.end());
    }

    if (auto restored = restoreInterruptedSwap (folder.fd.get(), bundleName, names); ! restored.ok)
        return restored;

    for (auto& name : names)
    {
        // A leftover that cannot go now stays hidden and is tried again next time.
        if (posix::removeTree (folder.fd.get(), name.c_str()).ok)
            steps::reach (Step::leftoverRemoved, name);
    }

    return Result::success();
}

//==============================================================================
int moveGrantingWriteRight (int dirFd, const char* name, const std::function<int()>& move)
{
    if (move() == 0)
        return 0;

    auto error = errno;
    struct stat info = {};

    // A bundle of ours copied read-only (from a read-only store, say): the move retires it.
    if (error != EACCES || ::fstatat (dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISDIR (info.st_mode)
        || info.st_uid != ::geteuid() || (info.st_mode & S_IWUSR) != 0
        || ::fchmodat (dirFd, name, (info.st_mode & 07777) | S_IWUSR, 0) != 0)
        return error;

    if (move() == 0)
        return 0;

    error = errno;
    (void) ::fchmodat (dirFd, name, info.st_mode & 07777, 0);
    return error;
}

//==============================================================================
Result swapIntoPlace (int folderFd, int stagingFd, const std::string& bundleName)
{
    auto* name = bundleName.c_str();

    if (! steps::isPlainRenamesOnly())
    {
        auto error = moveGrantingWriteRight (folderFd, name, [&] {
            return ::renameat2 (stagingFd, completeName, folderFd, name, RENAME_EXCHANGE);
        });

        if (error == 0)
        {
            steps::reach (Step::swapped);
            return Result::success();
        }

        if (error == ENOENT)   // nothing installed yet
        {
            if (::renameat2 (stagingFd, completeName, folderFd, name, RENAME_NOREPLACE) == 0)
            {
                steps::reach (Step::swapped);
                return Result::success();
            }

            error = errno;
        }

        if (error != EINVAL && error != ENOSYS)
            return Result::fromErrno (error);
    }

    // No atomic exchange on this file system. Under the lock nothing else puts a bundle here.
    if (nothingAt (folderFd, name))
    {
        if (::renameat (stagingFd, completeName, folderFd, name) != 0)
            return Result::fromErrno (errno);

        steps::reach (Step::swapped);
        return Result::success();
    }

    // Move the old one aside into the staging folder, rename the new one in, and put the old
    // one back if that fails.
    if (auto error = moveGrantingWriteRight (folderFd, name, [&] { return ::renameat (folderFd, name, stagingFd, asideName); }); error != 0)
        return Result::fromErrno (error);

    steps::reach (Step::oldMovedAside);

    if (::renameat (stagingFd, completeName, folderFd, name) != 0)
    {
        auto error = errno;
        (void) ::renameat (stagingFd, asideName, folderFd, name);
        return Result::fromErrno (error);
    }

    steps::reach (Step::swapped);
    return Result::success();
}

Result swapBack (int folderFd, int stagingFd, const std::string& bundleName)
{
    auto* name = bundleName.c_str();

    // An exchange left the old bundle under the new one's name: exchange them again.
    if (! nothingAt (stagingFd, completeName))
    {
        if (::renameat2 (stagingFd, completeName, folderFd, name, RENAME_EXCHANGE) != 0)
            return Result::fromErrno (errno);

        return Result::success();
    }

    // Plain renames: the new bundle out again, then the old one (if there was one) back from aside.
    if (::renameat (folderFd, name, stagingFd, completeName) != 0)
        return Result::fromErrno (errno);

    if (! nothingAt (stagingFd, asideName) && ::renameat (stagingFd, asideName, folderFd, name) != 0)
        return Result::fromErrno (errno);

    return Result::success();
}

}   // namespace installer::detail
