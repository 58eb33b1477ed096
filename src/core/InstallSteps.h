#pragma once

#include <functional>
#include <string_view>

// The named steps of an install and an uninstall, and two switches that tests use: a hook
// called as each step is reached (to record the order of the disk writes and syncs, or to kill
// the process right there), and plain renames only, as on file systems without renameat2 flags
// (vfat, exFAT, some FUSE and network file systems). Neither is used by the installer itself.
namespace installer::steps
{

enum class Step
{
    lockBusy,   // another process holds the destination folder's lock; retrying
    lockTaken,   // the destination folder is ours (or has no locks at all)
    bundleRestored,   // an interrupted swap left the bundle path empty; detail: what went back
    leftoverRemoved,   // detail: the hidden name
    stagingMade,
    folderMade,   // detail: the path inside the staging folder
    fileCreated,   // detail: as for folderMade; the file is still empty
    fileWritten,   // contents and times written, file closed
    verified,   // every entry is on disk with its type and size
    fileSynced,
    folderSynced,
    markedComplete,   // the staged bundle now goes by the name that says it is whole
    stagingSynced,
    oldMovedAside,   // plain renames only: the bundle path is empty until the next step
    swapped,   // the new bundle is at the bundle path
    destinationSynced,
    oldRemoved,   // the staging folder, with the old bundle in it, is gone
    removingMade,   // uninstall: its hidden folder exists
    bundleMovedAway,   // uninstall: the bundle path is empty
    bundleRemoved   // uninstall: the hidden folder is gone
};

const char* getStepName (Step step) noexcept;

using StepHook = std::function<void (Step step, std::string_view detail)>;

/** Called at each step of every install and uninstall of this process; an empty function
    removes it. Set it before an install starts, never during one. */
void setStepHook (StepHook hook);

/** Makes the engine swap bundles with plain renames (no RENAME_EXCHANGE or RENAME_NOREPLACE). */
void setPlainRenamesOnly (bool plainOnly) noexcept;
bool isPlainRenamesOnly() noexcept;

/** Calls the hook, if there is one. */
void reach (Step step, std::string_view detail = {});

}   // namespace installer::steps
