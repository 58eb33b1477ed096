#pragma once

#include "TestSupport.h"

#include "core/InstallEngine.h"
#include "core/InstallSteps.h"
#include "core/PosixFiles.h"

#include <ProductConstants.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Archives, old bundles and helpers shared by the install engine's test files.
namespace engine_fixtures
{

using testing_support::check;
using testing_support::TempFolder;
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

enum class Format
{
    vst3,
    clap,
    lv2
};

const std::string& bundleNameOf (Format format);

/** The size of a library in bundleItems: it takes several of the engine's writes. */
inline constexpr size_t libraryBytes = 1024 * 1024;

/** A bundle laid out as the real archive of that format is, but smaller: the library, the
    module information or LV2 descriptions, and presets (small files in a folder of their own).
    The CLAP bundle is one file of twice libraryBytes. The content depends on version and seed. */
std::vector<ZipItem> bundleItems (Format format, const std::string& version, uint32_t seed, size_t presets);

/** The path the engine gives an archive entry inside its staging folder (as the details of
    fileCreated and fileWritten name it). */
std::string stagedPathOf (const ZipItem& item);

installer::Result install (const juce::File& bundle, const std::string& zip);

/** "ok|" or "failed|<reason>". */
std::string describe (const installer::Result& r);

/** The old bundle a user already has: other content than any archive here, an extra file,
    and a link out of the bundle whose target must survive. */
TreeSnapshot makeOldBundle (const juce::File& bundle, const juce::File& outside);

bool hasStagingFolder (const juce::File& folder);

/** chown -h -R to uid:gid, every change checked. */
void chownTree (const juce::File& root, uid_t uid, gid_t gid);

/** A destination folder as a run finds it, in a fresh temporary folder: nothing at the bundle
    path, or the bundle that oldZip (when not empty) installs there. A folder bundle gets a link
    out of itself to a folder whose content must survive whatever the run does. */
struct Destination final
{
    Destination (const std::string& bundleName, const std::string& oldZip);

    TempFolder temp;
    juce::File folder, bundle, outside;
    TreeSnapshot oldTree, outsideTree;

    JUCE_DECLARE_NON_COPYABLE (Destination)
};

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

/** Counts the faults a test injects (kills, failed calls, cut writes, refused rights). As it
    goes out of scope it appends "faults <test name> <count>" to the file named by the
    environment variable QF_FAULT_LOG, when that is set, for CI's summary. */
class FaultCount final
{
public:
    FaultCount() = default;
    ~FaultCount();

    void add (int faults = 1) noexcept { count += faults; }
    int get() const noexcept { return count; }

private:
    int count = 0;

    JUCE_DECLARE_NON_COPYABLE (FaultCount)
};

/** Where a kill or a fault can land: each named step (kind: its name, detail: the step's), and
    each write, fsync and removal of the disk helpers (kind "write", "sync" or "remove"). */
struct Point
{
    std::string kind, detail;
};

/** Every point fn passes, in order. The fsyncs that run side by side come in the order they
    started; their number is the same every time. */
std::vector<Point> recordPoints (const std::function<void()>& fn);

/** Runs fn in a forked child that kills itself with SIGKILL at its point number index (counted
    from 0 over steps and disk calls alike). The kind of that point, or nullopt when the child
    ran to its end. */
std::optional<std::string> killedAtPoint (const std::function<void()>& fn, size_t index);

/** The disk helpers' fault hook, set while it lives. */
struct DiskFaults final
{
    explicit DiskFaults (installer::posix::FaultHook hook) { installer::posix::setFaultHook (std::move (hook)); }
    ~DiskFaults() { installer::posix::setFaultHook ({}); }

    JUCE_DECLARE_NON_COPYABLE (DiskFaults)
};

const char* getDiskCallName (installer::posix::DiskCall call) noexcept;

/** The visible names in the folder other than name, and anything inside its hidden names that
    is named like a plug-in bundle: what a host scanning the folder could wrongly find. */
std::vector<std::string> strayEntries (const juce::File& folder, const std::string& name);

/** Another process that holds a destination folder's lock until released, or for at most
    holdLimit so that an installer that waits for it forever cannot hang the test run. */
class LockHolder final
{
public:
    explicit LockHolder (const juce::File& folder, std::chrono::seconds holdLimit = std::chrono::seconds (20));
    ~LockHolder() { release(); }

    void release();

private:
    pid_t pid = -1;

    JUCE_DECLARE_NON_COPYABLE (LockHolder)
};

/** Runs fn in a forked child with a mount namespace of its own, so that every mount it makes
    vanishes with it: "skip" when this machine allows no such namespace, else what fn returns. */
std::string inPrivateMounts (const std::function<std::string()>& fn);

inline const char* const mountsNotAllowed = "cannot mount file systems here (needs root in a mount namespace of its own)";

/** What a test mounts where a removal must not cross. */
enum class ForeignMount
{
    tmpfs,
    folderBound,   // a folder of the same file system: same device, a mount of its own
    fileBound
};

/** Writes the tree that foreign mounts bind from: "folder/theirs.txt" and "file.txt". */
void writeForeignTree (const juce::File& elsewhere);

/** Inside inPrivateMounts: mounts a 1 MB tmpfs holding "theirs.txt" at mountPoint, or binds
    elsewhere's "folder" or "file.txt" there. False when this machine does not allow it. */
bool mountForeign (ForeignMount kind, const juce::File& mountPoint, const juce::File& elsewhere);

/** Swaps with plain renames only while it lives, as on vfat or exFAT. */
struct PlainRenamesOnly final
{
    PlainRenamesOnly() { installer::steps::setPlainRenamesOnly (true); }
    ~PlainRenamesOnly() { installer::steps::setPlainRenamesOnly (false); }

    JUCE_DECLARE_NON_COPYABLE (PlainRenamesOnly)
};

}   // namespace engine_fixtures
