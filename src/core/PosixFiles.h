#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Small POSIX helpers shared by the settings file, the probe and the install engine. They work
// on raw descriptors because JUCE's file classes hide errno and follow symbolic links.
namespace installer::posix
{

/** strerror text for an errno value, e.g. "No space left on device". */
juce::String describeError (int errorNumber);

/** An owned file descriptor, closed on destruction. */
class FileDescriptor final
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int fdToOwn) noexcept : fd (fdToOwn) {}
    ~FileDescriptor();

    FileDescriptor (FileDescriptor&& other) noexcept;
    FileDescriptor& operator= (FileDescriptor&& other) noexcept;

    int get() const noexcept          { return fd; }
    bool isValid() const noexcept     { return fd >= 0; }
    int release() noexcept;

    /** Closes now and returns errno of a failed close, or 0. */
    int close() noexcept;

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (FileDescriptor)
};

struct CappedRead
{
    enum class Status { ok, missing, notRegularFile, tooLarge, failed };

    Status status = Status::failed;
    std::string bytes;
    juce::String error;
};

/** Reads a regular file of at most maxBytes without blocking on FIFOs or devices. */
CappedRead readRegularFileCapped (const juce::File& file, size_t maxBytes);

/** Writes all of size bytes, retrying partial writes; returns 0 or the errno of the failure. */
int writeAll (int fd, const void* data, size_t size) noexcept;

/** Removes name inside the folder dirFd: a file or symbolic link is unlinked, a folder emptied
    recursively and removed. Symbolic links are never followed. Folders of the removed tree
    (name itself and everything in it) that deny their owner write or search rights are opened
    up first, so our own read-only leftovers still go; the mode of the folder dirFd is never
    changed. Returns 0, or the first errno met (the removal of the rest is still tried). ENOENT
    at the top counts as success. */
int removeTree (int dirFd, const char* name) noexcept;

/** mkdir -p; returns 0 or errno. Existing folders (also through symbolic links) are fine.
    The folders it made, outermost first, are added to made when given. */
int createFolders (const juce::File& folder, std::vector<juce::File>* made = nullptr);

/** fsync, retrying EINTR; returns 0 or errno. File systems that cannot sync this kind of file
    (EINVAL, EOPNOTSUPP) count as success: there is nothing more we could do. */
int syncDescriptor (int fd) noexcept;

/** Opens name inside dirFd without following links and syncs it; returns 0 or errno. */
int syncAt (int dirFd, const char* name, bool isFolder) noexcept;

struct SyncTarget
{
    std::string path;       // relative to the folder given to syncAllAt
    bool isFolder = false;
};

/** Syncs every target, several at a time from a few threads, so that the file system can
    commit them together instead of once each. Returns 0 or the first errno met. */
int syncAllAt (int dirFd, const std::vector<SyncTarget>& targets);

} // namespace installer::posix
