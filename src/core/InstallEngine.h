#pragma once

#include "core/Result.h"

#include <cstddef>

namespace installer
{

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
    another process holds it the install retries for a few seconds, then fails with "another
    installer is using <folder>" without changing anything. Hidden leftovers of an earlier run
    that was killed are removed first; if that run died in the middle of a swap without
    RENAME_EXCHANGE (vfat, exFAT, ...) and left the bundle path empty, the complete new bundle
    (or else the old one) is put back there before anything is deleted. Modes are changed only
    inside our own hidden folders, never of the destination folder; an old bundle's own folder
    that denies its owner (us) write permission gets it, as moving it away needs that.

    Archives with entries outside the bundle, "..", absolute names, symbolic links, encryption
    or unknown compression are refused before anything on disk changes. On failure the old bundle
    stays as it was and the staging folder is removed. The archive bytes are read in place. */
Result installBundle (const juce::File& bundle, const void* zipData, size_t zipSize);

/** Removes the bundle at this path (folder, file or symbolic link; links are removed, never
    followed). It is first renamed to a hidden name, and that rename is synced, so the bundle path
    never holds half a bundle. Nothing at the path is success. Locking and leftovers as for
    installBundle. */
Result uninstallBundle (const juce::File& bundle);

}   // namespace installer
