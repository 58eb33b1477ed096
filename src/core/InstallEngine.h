#pragma once

#include "core/Result.h"

#include <chrono>
#include <cstddef>

namespace installer
{

/** When a run stops waiting for other installers' locks. */
using LockDeadline = std::chrono::steady_clock::time_point;

/** How long a run waits at most for other installers, all its folders together. */
inline constexpr auto lockPatience = std::chrono::seconds (3);

inline LockDeadline lockDeadlineFromNow()
{
    return std::chrono::steady_clock::now() + lockPatience;
}

/** Installs or updates one bundle from a zip archive held in memory.

    bundle is destination folder / "<product>.<ext>"; the archive's single top-level entry is that
    bundle (a folder for VST3 and LV2, a single file for CLAP). The destination folder is created
    when missing. The archive is unpacked into a hidden staging folder inside the destination
    folder, every write checked and every file verified (size and CRC-32), every staged file and
    folder synced to disk, then swapped into place in one rename, so the bundle path holds either
    the old bundle or the complete new one at any moment, even if the process dies. The
    destination folder is synced before the old bundle (or a symbolic link that stood at the
    bundle path) is deleted without following links, so success means the new bundle survives a
    power cut. Files get 0644 less the umask and their archive times; modes stored in the archive
    are not applied.

    Installs into one destination folder are serialised with flock(2) on that folder. While
    another process holds it the install retries until lockDeadline, then fails with "another
    installer is using <folder>" without changing anything; it always tries once, also when the
    deadline has passed. Hidden leftovers of an earlier run that was killed are removed first
    (repairBundleFolder). Modes are changed only inside our own hidden folders, never of the
    destination folder; an old bundle's own folder that denies its owner (us) write permission
    gets it, as moving it away needs that.

    An old bundle with another file system or a bind mount anywhere inside it (or at the bundle
    path itself) is left as it is, mount and all: the install fails with "Not updated: a file
    system is mounted at <path>" before anything changes, so nothing mounted ever ends up in our
    hidden folders. A destination folder that is a symbolic link leading nowhere, or a loop,
    fails with "<link>: <reason>".

    Archives with entries outside the bundle, "..", absolute names, symbolic links, encryption
    or unknown compression are refused before anything on disk changes. On failure the old bundle
    stays as it was and the staging folder is removed. The archive bytes are read in place. */
Result installBundle (const juce::File& bundle, const void* zipData, size_t zipSize,
                      LockDeadline lockDeadline = lockDeadlineFromNow());

/** Removes the bundle at this path (folder, file or symbolic link; links are removed, never
    followed). It is first renamed to a hidden name, and that rename is synced, so the bundle path
    never holds half a bundle. Nothing at the path is success. Locking, leftovers and mounts
    inside the bundle ("Not removed: a file system is mounted at <path>") as for installBundle. */
Result uninstallBundle (const juce::File& bundle, LockDeadline lockDeadline = lockDeadlineFromNow());

/** Finishes what a killed run left in the bundle's destination folder, under its lock as an
    install takes it: if the run died between the two renames of a swap without RENAME_EXCHANGE
    (vfat, exFAT, some FUSE file systems) and left the bundle path empty, the complete new bundle
    (or else the old one) is put back there and synced; then its hidden leftovers are removed
    (those that cannot go stay hidden for the next run). A folder that does not exist, or is not
    a folder, has nothing to repair. Fails when the folder cannot be opened or locked, or the
    bundle cannot be put back. */
Result repairBundleFolder (const juce::File& bundle, LockDeadline lockDeadline = lockDeadlineFromNow());

}   // namespace installer
