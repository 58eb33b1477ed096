/*
 * Holds the process-wide test switches declared beside Step. reach forwards every named step to
 * the hook, and the engine reads the plain-renames flag. getStepName gives each enumerator its own
 * spelling, for logs and recorded orders.
 */
#include "core/InstallSteps.h"

#include <atomic>

namespace installer::steps
{

namespace
{
    StepHook& hook()
    {
        // A function-local static is built on first use, so it exists even when the hook is set
        // from another static initialiser; no lock guards it.
        static StepHook current;
        return current;
    }

    // Atomic, so setting it and reading it from different threads is not a data race.
    std::atomic<bool> plainRenamesOnly { false };
}

const char* getStepName (Step step) noexcept
{
    switch (step)
    {
        case Step::lockBusy: return "lockBusy";
        case Step::lockTaken: return "lockTaken";
        case Step::bundleRestored: return "bundleRestored";
        case Step::leftoverRemoved: return "leftoverRemoved";
        case Step::stagingMade: return "stagingMade";
        case Step::folderMade: return "folderMade";
        case Step::fileCreated: return "fileCreated";
        case Step::fileWritten: return "fileWritten";
        case Step::verified: return "verified";
        case Step::fileSynced: return "fileSynced";
        case Step::folderSynced: return "folderSynced";
        case Step::markedComplete: return "markedComplete";
        case Step::stagingSynced: return "stagingSynced";
        case Step::oldMovedAside: return "oldMovedAside";
        case Step::swapped: return "swapped";
        case Step::destinationSynced: return "destinationSynced";
        case Step::oldRemoved: return "oldRemoved";
        case Step::removingMade: return "removingMade";
        case Step::bundleMovedAway: return "bundleMovedAway";
        case Step::bundleRemoved: return "bundleRemoved";
    }

    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "?";
}

void setStepHook (StepHook newHook)
{
    hook() = std::move (newHook);
}

void setPlainRenamesOnly (bool plainOnly) noexcept
{
    plainRenamesOnly = plainOnly;
}

bool isPlainRenamesOnly() noexcept
{
    return plainRenamesOnly;
}

void reach (Step step, std::string_view detail)
{
    // Without a hook, this costs only a test of an empty function.
    if (auto& h = hook())
        h (step, detail);
}

}   // namespace installer::steps
