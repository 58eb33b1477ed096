#pragma once

#include "TestSupport.h"

#include "core/InstallEngine.h"
#include "core/InstallSteps.h"

#include <ProductConstants.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Archives, old bundles and helpers shared by the install engine's test files.
namespace engine_fixtures
{

using testing_support::check;
using testing_support::TreeSnapshot;
using testing_support::ZipItem;

inline const std::string vst3Name = std::string (product::name) + ".vst3";
inline const std::string clapName = std::string (product::name) + ".clap";
inline const std::string lv2Name = std::string (product::name) + ".lv2";

/** The plug-in's shared object, as the bundles name it. */
inline const std::string libraryName = std::string (product::name) + ".so";

/** A version before the one carried, as an old installed bundle names it. */
inline const std::string olderVersion = "3.1.0";

ZipItem fileItem (const std::string& name, std::string data, bool deflate = true);

/** A VST3 bundle as the real archive lays it out, folders listed explicitly. */
std::vector<ZipItem> vst3Items (const std::string& version, size_t libSize = 200000, uint32_t seed = 1);

std::vector<ZipItem> clapItems (uint32_t seed = 2);

/** Folders only implied by the file names; one entry stored, one empty. */
std::vector<ZipItem> lv2Items();

/** Hundreds of files: slow enough to be caught in the middle of unpacking. */
std::vector<ZipItem> largeVst3Items (uint32_t seed, size_t files = 300);

juce::File vst3In (const juce::File& folder);

installer::Result install (const juce::File& bundle, const std::string& zip);

/** "ok|" or "failed|<reason>". */
std::string describe (const installer::Result& r);

/** The old bundle a user already has: other content than any archive here, an extra file,
    and a link out of the bundle whose target must survive. */
TreeSnapshot makeOldBundle (const juce::File& bundle, const juce::File& outside);

bool hasStagingFolder (const juce::File& folder);

/** chown -h -R to uid:gid, every change checked. */
void chownTree (const juce::File& root, uid_t uid, gid_t gid);

/** Every step reached while it lives, in order. */
class StepLog final
{
public:
    StepLog();
    ~StepLog();

    std::vector<std::pair<installer::steps::Step, std::string>> steps;

    /** Index of the first entry with this step (and detail, when given), or -1. */
    int find (installer::steps::Step step, const std::string& detail = {}) const;

    /** Index of the last entry with this step, or -1. */
    int findLast (installer::steps::Step step) const;

    std::string toString() const;

private:
    JUCE_DECLARE_NON_COPYABLE (StepLog)
};

/** Runs fn in a forked child that kills itself with SIGKILL at the first step for which
    killHere returns true. True when the child died there, false when it ran to its end. */
bool killedAtStep (const std::function<void()>& fn,
                   const std::function<bool (installer::steps::Step, std::string_view)>& killHere);

/** Which of the named trees now is: its name, "gone" when nothing is there, else "other". */
std::string whichTree (const TreeSnapshot& now, const std::vector<std::pair<std::string, TreeSnapshot>>& named);

/** Swaps with plain renames only while it lives, as on vfat or exFAT. */
struct PlainRenamesOnly final
{
    PlainRenamesOnly() { installer::steps::setPlainRenamesOnly (true); }
    ~PlainRenamesOnly() { installer::steps::setPlainRenamesOnly (false); }

    JUCE_DECLARE_NON_COPYABLE (PlainRenamesOnly)
};

}   // namespace engine_fixtures
