#pragma once

// What the parts of the install engine share: the entry checks and entry points
// (InstallEngine.cpp), unpacking (InstallExtract.cpp), and the destination folder's lock,
// leftovers and swap (InstallFolder.cpp).

#include "core/InstallEngine.h"
#include "core/PosixFiles.h"
#include "core/ZipArchive.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace installer::detail
{

// Hidden names next to the bundle (posix::hiddenName): every tag starts with leftoverTag.
inline constexpr const char* leftoverTag = ".qf-";
inline constexpr const char* stagingTag = ".qf-staging-";
inline constexpr const char* removingTag = ".qf-removing-";

// Inside a hidden folder the bundle goes by a name without its extension, so neither the
// folder nor anything in it looks like a plug-in to hosts that search recursively. A staged
// bundle is renamed to completeName once it is verified and on disk: the next run may then put
// it in place if this one dies in the middle of a swap without RENAME_EXCHANGE.
inline constexpr const char* stagedName = "bundle";
inline constexpr const char* completeName = "complete";
inline constexpr const char* asideName = "previous";

bool nothingAt (int dirFd, const char* name);

//==============================================================================
// The archive is usually embedded in the executable. Once part of it has been unpacked,
// let the kernel drop those pages from our resident set again, so an install never holds
// much more than the part being read. A hint only: the bytes stay readable.
class ArchivePages final
{
public:
    ArchivePages (const void* data, size_t size) noexcept
        : end ((uintptr_t) data + size), released ((uintptr_t) data) {}

    ~ArchivePages() { releaseUpTo (end, 0); }

    // Releases whole pages below upTo once at least minimum bytes have been consumed.
    void releaseUpTo (uintptr_t upTo, size_t minimum = 1024 * 1024) noexcept
    {
        static const auto pageSize = (uintptr_t)::sysconf (_SC_PAGESIZE);
        upTo = std::min (upTo, end);

        if (upTo < released || upTo - released < minimum)
            return;

        auto first = (released + pageSize - 1) & ~(pageSize - 1);
        auto last = upTo & ~(pageSize - 1);

#ifdef MADV_PAGEOUT
        if (last > first)
            (void) ::madvise ((void*) first, last - first, MADV_PAGEOUT);
#endif

        released = std::max (released, last);
    }

private:
    uintptr_t end, released;
};

/** Unpacks the checked archive into the staging folder, verifies it and syncs it; it is then
    named completeName. */
Result unpackBundle (const ZipArchive& archive, int stagingFd, ArchivePages& pages);

//==============================================================================
// The destination folder, open and locked while one bundle in it is processed.
struct LockedFolder
{
    posix::FileDescriptor fd;
    bool locked = false;

    /** Opens the folder and takes its lock, trying until giveUpAt (at least once). fd stays
        invalid when the folder cannot be opened; that failure names the folder. */
    Result open (const juce::File& folder, LockDeadline giveUpAt);
};

/** Removes hidden leftovers of runs that died, after putting a whole bundle back at the bundle
    path if one of them died between the two renames of a swap. Fails only when that bundle
    could not be put back; the leftovers then all stay. */
Result removeLeftovers (const LockedFolder& folder, const std::string& bundleName);

/** Runs move, a rename that takes name (in dirFd) into another folder and returns 0, or -1 with
    errno. A folder moves to another folder only with write permission on itself, as its ".."
    changes: when that is what refused the move and the folder belongs to us, it gets its
    owner's write right and the move is tried once more; if that fails too, its mode goes back.
    0, or the errno of the last try. */
int moveGrantingWriteRight (int dirFd, const char* name, const std::function<int()>& move);

/** Puts the complete staged bundle at the bundle path. Afterwards the staging folder holds whatever
    stood there before (or nothing); on failure the bundle path is as it was. */
Result swapIntoPlace (int folderFd, int stagingFd, const std::string& bundleName);

/** Undoes swapIntoPlace: the new bundle goes back into the staging folder and whatever stood at
    the bundle path before returns there. */
Result swapBack (int folderFd, int stagingFd, const std::string& bundleName);

}   // namespace installer::detail
