#pragma once

#include "core/Result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Small POSIX helpers shared by the settings file, the probe and the install engine. They work
// on raw descriptors because JUCE's file classes hide errno and follow symbolic links.
namespace installer::posix
{

/** An owned file descriptor, closed on destruction. */
class FileDescriptor final
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int fdToOwn) noexcept : fd (fdToOwn) {}
    ~FileDescriptor();

    FileDescriptor (FileDescriptor&& other) noexcept;
    FileDescriptor& operator= (FileDescriptor&& other) noexcept;

    int get() const noexcept { return fd; }
    bool isValid() const noexcept { return fd >= 0; }
    int release() noexcept;

    /** Closes now; a failed close is reported, never retried. */
    Result close();

private:
    int fd = -1;

    int closeQuietly() noexcept;   // the errno of a failed close, or 0: for the destructor

    JUCE_DECLARE_NON_COPYABLE (FileDescriptor)
};

/** Reads a regular file of at most maxBytes into bytes, without blocking on FIFOs or devices.
    Fails with "not a regular file", "larger than <maxBytes / 1024> KiB" or "unreadable: " and
    the system's reason; bytes is then empty. */
Result readRegularFileCapped (const juce::File& file, size_t maxBytes, std::string& bytes);

/** One name in a folder listing; type is the d_type of readdir (DT_UNKNOWN when the file
    system does not say). */
struct FolderEntry
{
    std::string name;
    unsigned char type = 0;
};

/** The names in the open folder, without "." and "..". It is read through a descriptor of its
    own, so folderFd stays usable. On failure entries holds what was read before it. */
Result listFolder (int folderFd, std::vector<FolderEntry>& entries);

/** "." + name + tag: how every hidden name that hiddenName makes from these begins. */
std::string hiddenPrefix (const std::string& name, const char* tag);

/** A hidden name for a temporary next to name: hiddenPrefix + pid + "-" + random hex digits.
    The pid tells a later run whether the process that made it still lives. */
std::string hiddenName (const std::string& name, const char* tag);

/** Writes all of size bytes, retrying partial writes. */
Result writeAll (int fd, const void* data, size_t size);

/** Removes name inside the folder dirFd: a file or symbolic link is unlinked, a folder emptied
    recursively and removed. Symbolic links are never followed, and nothing on another mount
    than dirFd's own is entered or removed (a file system or bind mount inside the tree, or at
    name itself): that fails with "a file system is mounted at <name>/<path>". Folders of the
    removed tree (name itself and everything in it) that deny their owner write or search rights
    are opened up first, so our own read-only leftovers still go; the mode of the folder dirFd is
    never changed. Fails with the first error met (the removal of the rest is still tried);
    nothing at the top counts as success. */
Result removeTree (int dirFd, const char* name);

/** The first file or folder in the tree at name inside the folder dirFd (name itself included)
    that lies on another mount than dirFd's own, as "<name>/<path>"; nullopt when there is none.
    Links are not followed, and folders that cannot be opened are not looked into. */
std::optional<std::string> findMountInside (int dirFd, const char* name);

/** mkdir -p. Existing folders (also through symbolic links) are fine. The folders it made,
    outermost first, are added to made when given. A symbolic link on the way that leads nowhere
    or in a circle fails with "<link>: <reason>" (ENOENT, ELOOP). */
Result createFolders (const juce::File& folder, std::vector<juce::File>* made = nullptr);

/** fsync, retrying EINTR. File systems that cannot sync this kind of file (EINVAL, EOPNOTSUPP)
    count as success: there is nothing more we could do. */
Result syncDescriptor (int fd);

/** Opens name inside dirFd without following links and syncs it. */
Result syncAt (int dirFd, const char* name, bool isFolder);

struct SyncTarget
{
    std::string path;   // relative to the folder given to syncAllAt
    bool isFolder = false;
};

/** Syncs every target, several at a time from a few threads, so that the file system can
    commit them together instead of once each. Fails with the first error met. */
Result syncAllAt (int dirFd, const std::vector<SyncTarget>& targets);

/** What the helpers here are about to do to the disk, as the fault hook is told. */
enum class DiskCall
{
    write,   // one write(2) of writeAll
    sync,   // one fsync(2)
    remove   // one unlink or rmdir of removeTree
};

/** For tests, never set by the installer: called before each write, fsync and removal these
    helpers make. An errno it returns makes that call fail with it without trying, as a full disk or
    a failing device would; 0 lets it go ahead. syncAllAt calls it from several threads at once.
    Set it before the work starts, never during; an empty function removes it. */
using FaultHook = std::function<int (DiskCall call)>;
void setFaultHook (FaultHook hook);

}   // namespace installer::posix
