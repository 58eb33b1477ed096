#include "core/PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace installer::posix
{

namespace
{
    FaultHook& faultHook()
    {
        static FaultHook current;
        return current;
    }

    // The errno a test wants this call to fail with, or 0.
    int injectedFault (DiskCall call) noexcept
    {
        auto& hook = faultHook();
        return hook ? hook (call) : 0;
    }
}   // namespace

void setFaultHook (FaultHook hook)
{
    faultHook() = std::move (hook);
}

FileDescriptor::~FileDescriptor()
{
    closeQuietly();
}

FileDescriptor::FileDescriptor (FileDescriptor&& other) noexcept
    : fd (other.release())
{
}

FileDescriptor& FileDescriptor::operator= (FileDescriptor&& other) noexcept
{
    if (this != &other)
    {
        closeQuietly();
        fd = other.release();
    }

    return *this;
}

int FileDescriptor::release() noexcept
{
    auto released = fd;
    fd = -1;
    return released;
}

int FileDescriptor::closeQuietly() noexcept
{
    if (fd < 0)
        return 0;

    // Linux releases the descriptor even when close reports an error: never retry.
    auto result = ::close (fd);
    fd = -1;
    return result == 0 || errno == EINTR ? 0 : errno;
}

Result FileDescriptor::close()
{
    if (auto error = closeQuietly(); error != 0)
        return Result::fromErrno (error);

    return Result::success();
}

Result readRegularFileCapped (const juce::File& file, size_t maxBytes, std::string& bytes)
{
    bytes.clear();

    const auto unreadable = [] (int error) {
        return Result::failure ("unreadable: " + Result::fromErrno (error).error);
    };

    const auto tooLarge = [maxBytes] {
        return Result::failure ("larger than " + juce::String (maxBytes / 1024) + " KiB");
    };

    FileDescriptor fd (::open (file.getFullPathName().toRawUTF8(),
                               O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));

    if (! fd.isValid())
        return unreadable (errno);

    struct stat info = {};

    if (::fstat (fd.get(), &info) != 0)
        return unreadable (errno);

    if (! S_ISREG (info.st_mode))
        return Result::failure ("not a regular file");

    if ((unsigned long long) info.st_size > maxBytes)
        return tooLarge();

    // The size may change under us: read one byte past the cap to notice growth.
    std::string read;
    read.resize (maxBytes + 1);
    size_t total = 0;

    while (total < read.size())
    {
        auto n = ::read (fd.get(), read.data() + total, read.size() - total);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            return unreadable (errno);
        }

        if (n == 0)
            break;

        total += (size_t) n;
    }

    if (total > maxBytes)
        return tooLarge();

    read.resize (total);
    bytes = std::move (read);
    return Result::success();
}

std::string hiddenPrefix (const std::string& name, const char* tag)
{
    return "." + name + tag;
}

std::string hiddenName (const std::string& name, const char* tag)
{
    return hiddenPrefix (name, tag) + std::to_string (::getpid()) + "-"
           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString();
}

Result writeAll (int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*> (data);

    while (size > 0)
    {
        if (auto injected = injectedFault (DiskCall::write); injected != 0)
            return Result::fromErrno (injected);

        auto n = ::write (fd, p, size);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            return Result::fromErrno (errno);
        }

        if (n == 0)
            return Result::fromErrno (EIO);

        p += n;
        size -= (size_t) n;
    }

    return Result::success();
}

Result listFolder (int folderFd, std::vector<FolderEntry>& entries)
{
    entries.clear();

    // fdopendir takes over its descriptor and reads from its offset. A dup would share the
    // caller's offset, so a second listing of the same folder would find it at the end.
    auto listingFd = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (listingFd < 0)
        return Result::fromErrno (errno);

    DIR* listing = ::fdopendir (listingFd);

    if (listing == nullptr)
    {
        auto error = errno;
        ::close (listingFd);
        return Result::fromErrno (error);
    }

    auto result = Result::success();

    for (;;)
    {
        errno = 0;
        auto* entry = ::readdir (listing);

        if (entry == nullptr)
        {
            if (errno != 0)
                result = Result::fromErrno (errno);

            break;
        }

        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            entries.push_back ({ entry->d_name, entry->d_type });
    }

    ::closedir (listing);
    return result;
}

namespace
{
    // Where a file lies: its file system, and the mount it is reached through. A folder of the
    // same file system bind-mounted elsewhere keeps its device but is a mount of its own.
    struct MountPlace
    {
        dev_t device = 0;
        std::optional<uint64_t> mount;   // unknown on kernels before 5.8
        mode_t type = 0;
    };

    // 0 with place filled in, or errno. An empty name means dirFd itself.
    int placeOf (int dirFd, const char* name, MountPlace& place) noexcept
    {
        const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == 0 ? AT_EMPTY_PATH : 0);
        struct statx info = {};

        if (::statx (dirFd, name, flags, STATX_TYPE | STATX_MNT_ID, &info) == 0)
        {
            place.device = makedev (info.stx_dev_major, info.stx_dev_minor);
            place.mount = (info.stx_mask & STATX_MNT_ID) != 0 ? std::optional<uint64_t> (info.stx_mnt_id) : std::nullopt;
            place.type = info.stx_mode & S_IFMT;
            return 0;
        }

        if (errno != ENOSYS)
            return errno;

        struct stat fallback = {};

        if (::fstatat (dirFd, name, &fallback, flags) != 0)
            return errno;

        place.device = fallback.st_dev;
        place.mount.reset();
        place.type = fallback.st_mode & S_IFMT;
        return 0;
    }

    bool onOtherMount (const MountPlace& place, const MountPlace& top) noexcept
    {
        return place.device != top.device || (place.mount && top.mount && *place.mount != *top.mount);
    }

    Result mountedAt (const std::string& path)
    {
        return Result::failure ("a file system is mounted at " + juce::String::fromUTF8 (path.c_str()));
    }

    Result removeFolderContents (int folderFd, const MountPlace& top, const std::string& path);

    int openFolderNoFollow (int dirFd, const char* name) noexcept
    {
        return ::openat (dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    // Keeps the first failure of several tries.
    void keepFirst (Result& first, Result next)
    {
        if (first.ok && ! next.ok)
            first = std::move (next);
    }

    // Removes an entry already known not to be a folder. On EACCES/EPERM the folder's write
    // right is missing: inside the tree being removed (ours) add it once, but never to the
    // folder that holds the tree, which belongs to the user.
    Result unlinkEntry (int dirFd, const char* name, int flags, bool dirIsOurs)
    {
        if (auto injected = injectedFault (DiskCall::remove); injected != 0)
            return Result::fromErrno (injected);

        if (::unlinkat (dirFd, name, flags) == 0 || errno == ENOENT)
            return Result::success();

        auto error = errno;

        if (dirIsOurs && (error == EACCES || error == EPERM))
        {
            struct stat info = {};

            if (::fstat (dirFd, &info) == 0 && (info.st_mode & S_IWUSR) == 0
                && ::fchmod (dirFd, (info.st_mode & 07777) | S_IRWXU) == 0)
            {
                if (::unlinkat (dirFd, name, flags) == 0 || errno == ENOENT)
                    return Result::success();

                error = errno;
            }
        }

        return Result::fromErrno (error);
    }

    // path: name's path from the folder given to removeTree, for the reason of a failure.
    Result removeEntry (int dirFd, const char* name, const MountPlace& top, const std::string& path, bool dirIsOurs)
    {
        MountPlace place;

        if (auto error = placeOf (dirFd, name, place); error != 0)
            return error == ENOENT ? Result::success() : Result::fromErrno (error);

        // What is mounted here belongs to someone else: as rm --one-file-system, never cross.
        if (onOtherMount (place, top))
            return mountedAt (path);

        if (place.type != S_IFDIR)
            return unlinkEntry (dirFd, name, 0, dirIsOurs);

        FileDescriptor child (openFolderNoFollow (dirFd, name));

        if (! child.isValid())
        {
            auto error = errno;

            if (error == ENOENT)
                return Result::success();

            if (error == ENOTDIR || error == ELOOP)   // replaced by something else meanwhile
                return unlinkEntry (dirFd, name, 0, dirIsOurs);

            // A folder without read or search rights for its owner: open it up and retry.
            if (error == EACCES && ::fchmodat (dirFd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
                child = FileDescriptor (openFolderNoFollow (dirFd, name));

            if (! child.isValid())
                return Result::fromErrno (error);
        }

        // Something may have been mounted here since it was looked at.
        if (auto error = placeOf (child.get(), "", place); error != 0)
            return Result::fromErrno (error);

        if (onOtherMount (place, top))
            return mountedAt (path);

        auto result = removeFolderContents (child.get(), top, path);
        (void) child.close();   // only read from: nothing was lost if closing fails

        keepFirst (result, unlinkEntry (dirFd, name, AT_REMOVEDIR, dirIsOurs));
        return result;
    }

    Result removeFolderContents (int folderFd, const MountPlace& top, const std::string& path)
    {
        struct stat info = {};

        if (::fstat (folderFd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod (folderFd, (info.st_mode & 07777) | S_IRWXU);

        std::vector<FolderEntry> entries;
        auto result = listFolder (folderFd, entries);

        for (auto& entry : entries)
            keepFirst (result, removeEntry (folderFd, entry.name.c_str(), top, path + "/" + entry.name, true));

        return result;
    }

    std::optional<std::string> findMount (int dirFd, const char* name, const MountPlace& top, const std::string& path)
    {
        MountPlace place;

        if (placeOf (dirFd, name, place) != 0)
            return std::nullopt;

        if (onOtherMount (place, top))
            return path;

        if (place.type != S_IFDIR)
            return std::nullopt;

        FileDescriptor child (openFolderNoFollow (dirFd, name));
        std::vector<FolderEntry> entries;

        if (! child.isValid() || placeOf (child.get(), "", place) != 0)
            return std::nullopt;

        if (onOtherMount (place, top))
            return path;

        (void) listFolder (child.get(), entries);

        for (auto& entry : entries)
            if (auto found = findMount (child.get(), entry.name.c_str(), top, path + "/" + entry.name))
                return found;

        return std::nullopt;
    }
}   // namespace

Result removeTree (int dirFd, const char* name)
{
    MountPlace top;

    if (auto error = placeOf (dirFd, "", top); error != 0)
        return Result::fromErrno (error);

    return removeEntry (dirFd, name, top, name, false);
}

std::optional<std::string> findMountInside (int dirFd, const char* name)
{
    MountPlace top;

    if (placeOf (dirFd, "", top) != 0)
        return std::nullopt;

    return findMount (dirFd, name, top, name);
}

Result createFolders (const juce::File& folder, std::vector<juce::File>* made)
{
    auto path = folder.getFullPathName();

    if (path.isEmpty())
        return Result::fromErrno (ENOENT);

    struct stat info = {};

    if (::stat (path.toRawUTF8(), &info) == 0)
        return S_ISDIR (info.st_mode) ? Result::success() : Result::fromErrno (ENOTDIR);

    if (! folder.isRoot())
        if (auto parent = createFolders (folder.getParentDirectory(), made); ! parent.ok)
            return parent;

    if (::mkdir (path.toRawUTF8(), 0777) == 0)
    {
        if (made != nullptr)
            made->push_back (folder);

        return Result::success();
    }

    auto error = errno;

    if (error == EEXIST)
    {
        if (::stat (path.toRawUTF8(), &info) == 0)
            return S_ISDIR (info.st_mode) ? Result::success() : Result::fromErrno (error);

        // A symbolic link that leads nowhere (a drive not mounted) or in a circle: its own
        // reason, not the "File exists" of mkdir.
        const auto reason = Result::fromErrno (errno);
        return Result::failure (path + ": " + reason.error);
    }

    return Result::fromErrno (error);
}

namespace
{
    // errno of a failed fsync, or 0; shared by the threads of syncAllAt, which keep a plain
    // number until the end.
    int syncError (int fd) noexcept
    {
        if (auto injected = injectedFault (DiskCall::sync); injected != 0)
            return injected;

        while (::fsync (fd) != 0)
        {
            if (errno == EINTR)
                continue;

            return errno == EINVAL || errno == EOPNOTSUPP ? 0 : errno;
        }

        return 0;
    }

    int syncErrorAt (int dirFd, const char* name, bool isFolder) noexcept
    {
        auto fd = ::openat (dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));

        if (fd < 0)
            return errno;

        auto error = syncError (fd);
        ::close (fd);
        return error;
    }

    Result fromErrorNumber (int error)
    {
        return error == 0 ? Result::success() : Result::fromErrno (error);
    }
}   // namespace

Result syncDescriptor (int fd)
{
    return fromErrorNumber (syncError (fd));
}

Result syncAt (int dirFd, const char* name, bool isFolder)
{
    return fromErrorNumber (syncErrorAt (dirFd, name, isFolder));
}

Result syncAllAt (int dirFd, const std::vector<SyncTarget>& targets)
{
    constexpr size_t maxThreads = 8;
    std::atomic<size_t> next { 0 };
    std::atomic<int> firstError { 0 };

    auto work = [&] {
        for (auto i = next++; i < targets.size() && firstError == 0; i = next++)
        {
            if (auto error = syncErrorAt (dirFd, targets[i].path.c_str(), targets[i].isFolder); error != 0)
            {
                int none = 0;
                firstError.compare_exchange_strong (none, error);
            }
        }
    };

    std::vector<std::thread> helpers;

    for (size_t i = 1; i < std::min (maxThreads, targets.size()); ++i)
        helpers.emplace_back (work);

    work();

    for (auto& helper : helpers)
        helper.join();

    return fromErrorNumber (firstError);
}

}   // namespace installer::posix
