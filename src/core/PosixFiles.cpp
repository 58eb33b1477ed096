#include "core/PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace installer::posix
{

juce::String describeError (int errorNumber)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r (errorNumber, buffer, sizeof (buffer));
    return juce::String::fromUTF8 (text != nullptr ? text : "Unknown error");
}

FileDescriptor::~FileDescriptor()
{
    close();
}

FileDescriptor::FileDescriptor (FileDescriptor&& other) noexcept
    : fd (other.release())
{
}

FileDescriptor& FileDescriptor::operator= (FileDescriptor&& other) noexcept
{
    if (this != &other)
    {
        close();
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

int FileDescriptor::close() noexcept
{
    if (fd < 0)
        return 0;

    // Linux releases the descriptor even when close reports an error: never retry.
    auto result = ::close (fd);
    fd = -1;
    return result == 0 || errno == EINTR ? 0 : errno;
}

CappedRead readRegularFileCapped (const juce::File& file, size_t maxBytes)
{
    CappedRead result;

    FileDescriptor fd (::open (file.getFullPathName().toRawUTF8(),
                               O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));

    if (! fd.isValid())
    {
        result.status = errno == ENOENT ? CappedRead::Status::missing : CappedRead::Status::failed;
        result.error = describeError (errno);
        return result;
    }

    struct stat info {};

    if (::fstat (fd.get(), &info) != 0)
    {
        result.error = describeError (errno);
        return result;
    }

    if (! S_ISREG (info.st_mode))
    {
        result.status = CappedRead::Status::notRegularFile;
        result.error = "Not a regular file";
        return result;
    }

    if ((unsigned long long) info.st_size > maxBytes)
    {
        result.status = CappedRead::Status::tooLarge;
        result.error = "File too large";
        return result;
    }

    // The size may change under us: read one byte past the cap to notice growth.
    std::string bytes;
    bytes.resize (maxBytes + 1);
    size_t total = 0;

    while (total < bytes.size())
    {
        auto n = ::read (fd.get(), bytes.data() + total, bytes.size() - total);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            result.error = describeError (errno);
            return result;
        }

        if (n == 0)
            break;

        total += (size_t) n;
    }

    if (total > maxBytes)
    {
        result.status = CappedRead::Status::tooLarge;
        result.error = "File too large";
        return result;
    }

    bytes.resize (total);
    result.bytes = std::move (bytes);
    result.status = CappedRead::Status::ok;
    return result;
}

int writeAll (int fd, const void* data, size_t size) noexcept
{
    auto* p = static_cast<const char*> (data);

    while (size > 0)
    {
        auto n = ::write (fd, p, size);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            return errno;
        }

        if (n == 0)
            return EIO;

        p += n;
        size -= (size_t) n;
    }

    return 0;
}

namespace
{
    int removeFolderContents (int folderFd) noexcept;

    int openFolderNoFollow (int dirFd, const char* name) noexcept
    {
        return ::openat (dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    // Removes an entry already known not to be a folder. On EACCES/EPERM the folder's write
    // right is missing: inside the tree being removed (ours) add it once, but never to the
    // folder that holds the tree, which belongs to the user.
    int unlinkEntry (int dirFd, const char* name, int flags, bool dirIsOurs) noexcept
    {
        if (::unlinkat (dirFd, name, flags) == 0 || errno == ENOENT)
            return 0;

        auto error = errno;

        if (dirIsOurs && (error == EACCES || error == EPERM))
        {
            struct stat info {};

            if (::fstat (dirFd, &info) == 0 && (info.st_mode & S_IWUSR) == 0
                 && ::fchmod (dirFd, (info.st_mode & 07777) | S_IRWXU) == 0)
            {
                if (::unlinkat (dirFd, name, flags) == 0 || errno == ENOENT)
                    return 0;

                error = errno;
            }
        }

        return error;
    }

    int removeEntry (int dirFd, const char* name, unsigned char typeHint, bool dirIsOurs) noexcept
    {
        bool isFolder = typeHint == DT_DIR;

        if (typeHint == DT_UNKNOWN)
        {
            struct stat info {};

            if (::fstatat (dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? 0 : errno;

            isFolder = S_ISDIR (info.st_mode);
        }

        if (! isFolder)
            return unlinkEntry (dirFd, name, 0, dirIsOurs);

        FileDescriptor child (openFolderNoFollow (dirFd, name));

        if (! child.isValid())
        {
            auto error = errno;

            if (error == ENOENT)
                return 0;

            if (error == ENOTDIR || error == ELOOP)    // replaced by something else meanwhile
                return unlinkEntry (dirFd, name, 0, dirIsOurs);

            // A folder without read or search rights for its owner: open it up and retry.
            if (error == EACCES && ::fchmodat (dirFd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
                child = FileDescriptor (openFolderNoFollow (dirFd, name));

            if (! child.isValid())
                return error;
        }

        auto firstError = removeFolderContents (child.get());
        child.close();

        if (auto error = unlinkEntry (dirFd, name, AT_REMOVEDIR, dirIsOurs); error != 0 && firstError == 0)
            firstError = error;

        return firstError;
    }

    int removeFolderContents (int folderFd) noexcept
    {
        struct stat info {};

        if (::fstat (folderFd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod (folderFd, (info.st_mode & 07777) | S_IRWXU);

        // fdopendir takes over its descriptor; give it a copy so ours stays usable for unlinkat.
        auto listingFd = ::fcntl (folderFd, F_DUPFD_CLOEXEC, 0);

        if (listingFd < 0)
            return errno;

        DIR* listing = ::fdopendir (listingFd);

        if (listing == nullptr)
        {
            auto error = errno;
            ::close (listingFd);
            return error;
        }

        struct Entry { std::string name; unsigned char type; };
        std::vector<Entry> entries;
        int firstError = 0;

        for (;;)
        {
            errno = 0;
            auto* entry = ::readdir (listing);

            if (entry == nullptr)
            {
                if (errno != 0)
                    firstError = errno;

                break;
            }

            if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                continue;

            entries.push_back ({ entry->d_name, entry->d_type });
        }

        ::closedir (listing);

        for (auto& e : entries)
            if (auto error = removeEntry (folderFd, e.name.c_str(), e.type, true); error != 0 && firstError == 0)
                firstError = error;

        return firstError;
    }
} // namespace

int removeTree (int dirFd, const char* name) noexcept
{
    return removeEntry (dirFd, name, DT_UNKNOWN, false);
}

int createFolders (const juce::File& folder, std::vector<juce::File>* made)
{
    auto path = folder.getFullPathName();

    if (path.isEmpty())
        return ENOENT;

    struct stat info {};

    if (::stat (path.toRawUTF8(), &info) == 0)
        return S_ISDIR (info.st_mode) ? 0 : ENOTDIR;

    if (! folder.isRoot())
        if (auto error = createFolders (folder.getParentDirectory(), made); error != 0)
            return error;

    if (::mkdir (path.toRawUTF8(), 0777) == 0)
    {
        if (made != nullptr)
            made->push_back (folder);

        return 0;
    }

    auto error = errno;

    if (error == EEXIST && ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
        return 0;

    return error;
}

int syncDescriptor (int fd) noexcept
{
    while (::fsync (fd) != 0)
    {
        if (errno == EINTR)
            continue;

        return errno == EINVAL || errno == EOPNOTSUPP ? 0 : errno;
    }

    return 0;
}

int syncAt (int dirFd, const char* name, bool isFolder) noexcept
{
    FileDescriptor fd (::openat (dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0)));

    if (! fd.isValid())
        return errno;

    return syncDescriptor (fd.get());
}

int syncAllAt (int dirFd, const std::vector<SyncTarget>& targets)
{
    constexpr size_t maxThreads = 8;
    std::atomic<size_t> next { 0 };
    std::atomic<int> firstError { 0 };

    auto work = [&]
    {
        for (auto i = next++; i < targets.size() && firstError == 0; i = next++)
        {
            if (auto error = syncAt (dirFd, targets[i].path.c_str(), targets[i].isFolder); error != 0)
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

    return firstError;
}

} // namespace installer::posix
