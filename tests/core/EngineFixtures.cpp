/*
 * Builds archive entries for VST3, CLAP and LV2 test bundles from seeded compressible bytes,
 * prepares destination folders that hold an old bundle with a link to an outside folder, and wraps
 * the install engine's step and disk-fault hooks. The helpers that kill at a chosen step or disk
 * call fork first, so a SIGKILL ends only the child. The parent learns the outcome from the wait
 * status and, in killedAtPoint, from a pipe. StepLog, DiskFaults and recordPoints set the engine's
 * hooks and reset them to empty afterwards. LockHolder holds a folder's flock from another
 * process, and inPrivateMounts with mountForeign mount inside a child's own mount namespace.
 */
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace engine_fixtures
{

using namespace testing_support;

// data is taken by value and moved into the item, so a temporary argument is not copied again.
ZipItem fileItem (const std::string& name, std::string data, bool deflate)
{
    ZipItem item;
    item.name = name;
    item.data = std::move (data);
    item.deflate = deflate;
    return item;
}

// Folders come before their contents, and moduleinfo.json comes last with version as its only
// field: olderVersion gives {"Version": "3.1.0"}.
std::vector<ZipItem> vst3Items (const std::string& version, size_t libSize, uint32_t seed)
{
    return { folderItem (vst3Name + "/"),
             folderItem (vst3Name + "/Contents/"),
             folderItem (vst3Name + "/Contents/x86_64-linux/"),
             fileItem (vst3Name + "/Contents/x86_64-linux/" + libraryName, compressibleBytes (libSize, seed)),
             folderItem (vst3Name + "/Contents/Resources/"),
             fileItem (vst3Name + "/Contents/Resources/moduleinfo.json", "{\"Version\": \"" + version + "\"}") };
}

// The CLAP bundle is a single 150000-byte file at the archive root, with no folder entries.
std::vector<ZipItem> clapItems (uint32_t seed)
{
    return { fileItem (clapName, compressibleBytes (150000, seed)) };
}

// The library's seed is fixed at 3, so every call yields the same bytes. sub/deeper/ is two folder
// levels holding nothing but a zero-byte file.
std::vector<ZipItem> lv2Items()
{
    return { fileItem (lv2Name + "/lib" + libraryName, compressibleBytes (120000, 3), false),
             fileItem (lv2Name + "/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"),
             fileItem (lv2Name + "/sub/deeper/empty.ttl", "") };
}

// Parts are appended after moduleinfo.json, so it is no longer last. Part i uses seed seed*1000+i.
// For example, seed 2 with 300 files gives seeds 2000 to 2299 and 300 × 65536 = 19660800 bytes of
// parts.
std::vector<ZipItem> largeVst3Items (uint32_t seed, size_t files)
{
    auto items = vst3Items (product::version, 1000, seed);

    for (size_t i = 0; i < files; ++i)
        items.push_back (fileItem (vst3Name + "/Contents/Resources/data/part" + std::to_string (i) + ".bin",
                                   compressibleBytes (64 * 1024, seed * 1000 + (uint32_t) i)));

    return items;
}

// Only builds the path; nothing is created on disk.
juce::File vst3In (const juce::File& folder)
{
    return folder.getChildFile (juce::String (vst3Name));
}

// lv2 breaks out of the switch to the final return, which also answers any value outside the three
// enumerators.
const std::string& bundleNameOf (Format format)
{
    switch (format)
    {
        case Format::vst3: return vst3Name;
        case Format::clap: return clapName;
        case Format::lv2: break;
    }

    return lv2Name;
}

// The library bytes depend on seed only, while moduleinfo.json, the .ttl comments and every
// preset's first line also carry version, so two versions with one seed differ there.
std::vector<ZipItem> bundleItems (Format format, const std::string& version, uint32_t seed, size_t presets)
{
    std::vector<ZipItem> items;

    // Captures version and seed by reference; it is used only while this call runs.
    auto presetText = [&] (size_t i) {
        return "preset " + std::to_string (i) + " of " + version + "\n" + compressibleBytes (3000, seed + (uint32_t) i);
    };

    switch (format)
    {
        case Format::vst3:
            items = { folderItem (vst3Name + "/"),
                      folderItem (vst3Name + "/Contents/"),
                      folderItem (vst3Name + "/Contents/x86_64-linux/"),
                      fileItem (vst3Name + "/Contents/x86_64-linux/" + libraryName, compressibleBytes (libraryBytes, seed)),
                      folderItem (vst3Name + "/Contents/Resources/") };

            // No entry is listed for Presets/, so that folder exists only through the file paths.
            for (size_t i = 0; i < presets; ++i)
                items.push_back (fileItem (vst3Name + "/Contents/Resources/Presets/preset" + std::to_string (i) + ".vstpreset", presetText (i)));

            items.push_back (fileItem (vst3Name + "/Contents/Resources/moduleinfo.json", "{\"Version\": \"" + version + "\"}"));
            break;

        case Format::clap:
            // presets has no effect here: the single file is 2 * libraryBytes = 2097152 bytes.
            items = { fileItem (clapName, compressibleBytes (2 * libraryBytes, seed)) };
            break;

        case Format::lv2:
            // Only the top folder is listed; the library is stored without deflate, and presets/
            // is implied by its files.
            items = { folderItem (lv2Name + "/"),
                      fileItem (lv2Name + "/lib" + libraryName, compressibleBytes (libraryBytes, seed), false),
                      fileItem (lv2Name + "/ui.ttl", "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n# " + version + "\n"),
                      fileItem (lv2Name + "/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n# " + version + "\n"),
                      fileItem (lv2Name + "/dsp.ttl", compressibleBytes (5000, seed + 1)) };

            for (size_t i = 0; i < presets; ++i)
                items.push_back (fileItem (lv2Name + "/presets/preset" + std::to_string (i) + ".ttl", presetText (i)));

            break;
    }

    return items;
}

// Replaces the first path component with "bundle" and drops a trailing slash. vst3Name +
// "/Contents/" becomes "bundle/Contents", and a name with no slash, like clapName, becomes
// "bundle".
std::string stagedPathOf (const ZipItem& item)
{
    auto slash = item.name.find ('/');
    auto rest = slash == std::string::npos ? std::string() : item.name.substr (slash);

    if (! rest.empty() && rest.back() == '/')
        rest.pop_back();

    return "bundle" + rest;
}

installer::Result install (const juce::File& bundle, const std::string& zip)
{
    // The archive is passed as a pointer and length into zip's own buffer.
    return installer::installBundle (bundle, zip.data(), zip.size());
}

std::string describe (const installer::Result& r)
{
    // An ok result with an empty error gives "ok|". Any error text is appended even when ok is
    // true.
    return std::string (r.ok ? "ok" : "failed") + "|" + r.error.toStdString();
}

TreeSnapshot makeOldBundle (const juce::File& bundle, const juce::File& outside)
{
    // writeTree creates Contents/ before the symlink is placed in it. The returned snapshot is
    // taken after the link exists.
    writeTree (bundle, { { "Contents/x86_64-linux/" + libraryName, "old library" },
                         { "Contents/Resources/moduleinfo.json", "{\"Version\": \"" + olderVersion + "\"}" },
                         { "Contents/Resources/extra-from-3.1.txt", "extra" } });
    writeTree (outside, { { "precious.txt", "do not touch" } });
    check (::symlink (outside.getFullPathName().toRawUTF8(),
                      bundle.getChildFile ("Contents/link-out").getFullPathName().toRawUTF8())
               == 0,
           "symlink to the outside folder");
    return snapshot (bundle);
}

// folder and outside are built from temp in the initialiser list, so temp must stay declared
// before them.
Destination::Destination (const std::string& bundleName, const std::string& oldZip)
    : folder (temp / "dest"),
      bundle (folder.getChildFile (juce::String (bundleName))),
      outside (temp / "outside")
{
    writeTree (outside, { { "precious.txt", "do not touch" } });
    // outsideTree is taken before any install, so later comparisons show whether a run reached
    // outside.
    outsideTree = snapshot (outside);

    if (! oldZip.empty())
    {
        auto installed = install (bundle, oldZip);
        check (installed.ok, "install the old bundle: " + installed.error.toStdString());

        // A CLAP bundle is a file, so it gets no link. A folder bundle gets link-out at its top
        // level, unlike makeOldBundle's Contents/link-out.
        if (bundle.isDirectory())
            check (::symlink (outside.getFullPathName().toRawUTF8(), bundle.getChildFile ("link-out").getFullPathName().toRawUTF8()) == 0,
                   "link out of the old bundle");
    }

    // With an empty oldZip this snapshots a path where nothing exists.
    oldTree = snapshot (bundle);
}

bool hasStagingFolder (const juce::File& folder)
{
    // The marker may appear anywhere in a hidden name, not only at its start.
    for (auto& name : hiddenNames (folder))
        if (name.find (".qf-staging-") != std::string::npos)
            return true;

    return false;
}

void chownTree (const juce::File& root, uid_t uid, gid_t gid)
{
    auto path = root.getFullPathName().toStdString();
    // lchown changes a link itself, not its target. lstat keeps a link to a folder from counting
    // as a folder, so the recursion never leaves root through a link.
    check (::lchown (path.c_str(), uid, gid) == 0, "chown " + path);

    struct stat info = {};
    check (::lstat (path.c_str(), &info) == 0, "lstat " + path);

    if (! S_ISDIR (info.st_mode))
        return;

    auto names = namesIn (path);
    check (names.has_value(), "list " + path);

    for (auto& name : *names)
        chownTree (root.getChildFile (juce::String (name)), uid, gid);
}

bool killedAtStep (const std::function<void()>& fn,
                   const std::function<bool (installer::steps::Step, std::string_view)>& killHere)
{
    // Everything below pid == 0 runs only in the child, so the hook it sets never reaches the
    // parent.
    auto pid = ::fork();
    check (pid >= 0, "fork");

    if (pid == 0)
    {
        installer::steps::setStepHook ([&] (installer::steps::Step step, std::string_view detail) {
            if (killHere (step, detail))
                ::raise (SIGKILL);
        });

        // _exit skips atexit handlers and the static destructors of the forked copy. A child that
        // returns normally or dies of any other signal gives false.
        fn();
        ::_exit (0);
    }

    int status = 0;
    check (::waitpid (pid, &status, 0) == pid, "wait for the child");
    return WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;
}

std::string whichTree (const TreeSnapshot& now, const std::vector<std::pair<std::string, TreeSnapshot>>& named)
{
    // Emptiness is tested first, so "gone" wins even when an empty snapshot is in the list. Among
    // equal trees, the first in list order wins.
    if (now.empty())
        return "gone";

    for (auto& [name, tree] : named)
        if (now == tree)
            return name;

    return "other";
}

//==============================================================================
FaultCount::~FaultCount()
{
    auto* path = std::getenv ("QF_FAULT_LOG");

    // An unset or empty QF_FAULT_LOG means nothing is written.
    if (path == nullptr || *path == 0)
        return;

    auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test, current_test_info is null and the name becomes "unknown".
    auto name = test == nullptr ? std::string ("unknown") : std::string (test->test_suite_name()) + "." + test->name();
    auto line = "faults " + name + " " + std::to_string (count) + "\n";

    // One write with O_APPEND: lines of tests that run side by side do not mix.
    auto fd = ::open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    auto written = fd >= 0 ? ::write (fd, line.data(), line.size()) : -1;
    auto closed = fd >= 0 && ::close (fd) == 0;

    // A short write and a failed close both count as failures.
    if (written != (ssize_t) line.size() || ! closed)
        ADD_FAILURE() << "cannot append to QF_FAULT_LOG " << path << ": " << std::strerror (errno);
}

const char* getDiskCallName (installer::posix::DiskCall call) noexcept
{
    switch (call)
    {
        case installer::posix::DiskCall::write: return "write";
        case installer::posix::DiskCall::sync: return "sync";
        case installer::posix::DiskCall::remove: return "remove";
    }

    // Reached only for a value outside the three enumerators.
    return "?";
}

std::vector<Point> recordPoints (const std::function<void()>& fn)
{
    std::vector<Point> points;
    std::mutex lock;   // the fsyncs come from several threads

    installer::steps::setStepHook ([&] (installer::steps::Step step, std::string_view detail) {
        std::lock_guard<std::mutex> held (lock);
        points.push_back ({ installer::steps::getStepName (step), std::string (detail) });
    });

    // Returns 0 here as killedAtPoint's hook does, so both runs see the same hook result and pass
    // the same points.
    DiskFaults faults ([&] (installer::posix::DiskCall call) {
        std::lock_guard<std::mutex> held (lock);
        points.push_back ({ getDiskCallName (call), {} });
        return 0;
    });

    fn();
    // Only the step hook is reset here; the fault hook is reset by the destructor of faults as the
    // function returns.
    installer::steps::setStepHook ({});
    return points;
}

// index counts steps and disk calls together, in recordPoints' order, so a test can record once
// and then kill at each index.
std::optional<std::string> killedAtPoint (const std::function<void()>& fn, size_t index)
{
    int report[2];
    check (::pipe (report) == 0, "pipe to the child");
    auto pid = ::fork();
    check (pid >= 0, "fork");

    if (pid == 0)
    {
        ::close (report[0]);
        // seen is atomic because the fsync threads can call dieAt together. The post-increment
        // gives each call its own number, so only one call matches index.
        std::atomic<size_t> seen { 0 };

        // Tells the parent where it is, then dies there; the fsync threads may get here too.
        auto dieAt = [&] (const char* kind) {
            if (seen++ != index)
                return;

            auto length = std::strlen (kind);

            // Exit code 3 marks a failed report; the parent then sees a normal exit with status 3,
            // and its final check fails.
            if (::write (report[1], kind, length) != (ssize_t) length)
                ::_exit (3);

            ::raise (SIGKILL);
        };

        installer::steps::setStepHook ([&] (installer::steps::Step step, std::string_view) { dieAt (installer::steps::getStepName (step)); });
        installer::posix::setFaultHook ([&] (installer::posix::DiskCall call) { dieAt (getDiskCallName (call)); return 0; });
        fn();
        ::_exit (0);
    }

    ::close (report[1]);
    std::string kind;
    char buffer[256];

    // Reads until end of file, which comes when the child exits or dies, because the parent has
    // closed its own write end. EINTR retries the read.
    for (;;)
    {
        auto n = ::read (report[0], buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        kind.append (buffer, (size_t) n);
    }

    ::close (report[0]);
    int status = 0;
    check (::waitpid (pid, &status, 0) == pid, "wait for the child");

    // A SIGKILL with an empty report does not count as reaching index; it falls through to the
    // check below, which then fails.
    if (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL && ! kind.empty())
        return kind;

    check (WIFEXITED (status) && WEXITSTATUS (status) == 0, "child ran to its end (status " + std::to_string (status) + ")");
    return std::nullopt;
}

std::vector<std::string> strayEntries (const juce::File& folder, const std::string& name)
{
    std::vector<std::string> strays;

    // A folder that cannot be listed yields no entries. Visible names are reported bare, and finds
    // inside hidden entries as full paths.
    for (auto& child : namesIn (folder.getFullPathName().toStdString()).value_or (std::vector<std::string>()))
    {
        if (child.front() != '.')
        {
            if (child != name)
                strays.push_back (child);

            continue;
        }

        auto hidden = folder.getChildFile (juce::String (child));

        // The search descends without following links, so a link to another folder is not scanned.
        for (auto& pattern : { "*.vst3", "*.clap", "*.lv2" })
            for (auto& found : hidden.findChildFiles (juce::File::findFilesAndDirectories, true, pattern, juce::File::FollowSymlinks::no))
                strays.push_back (found.getFullPathName().toStdString());
    }

    return strays;
}

//==============================================================================
StepLog::StepLog()
{
    // Captures this, so the hook must be reset before the object goes; the destructor does that.
    installer::steps::setStepHook ([this] (installer::steps::Step step, std::string_view detail) {
        steps.emplace_back (step, std::string (detail));
    });
}

StepLog::~StepLog()
{
    installer::steps::setStepHook ({});
}

int StepLog::find (installer::steps::Step step, const std::string& detail) const
{
    // An empty detail matches any detail, so this cannot search specifically for an entry whose
    // detail is empty.
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].first == step && (detail.empty() || steps[i].second == detail))
            return (int) i;

    return -1;
}

int StepLog::findLast (installer::steps::Step step) const
{
    // Counts down as int; an empty log starts at -1 and returns -1 at once.
    for (auto i = (int) steps.size() - 1; i >= 0; --i)
        if (steps[(size_t) i].first == step)
            return i;

    return -1;
}

std::string StepLog::toString() const
{
    std::string text;

    // One line per entry: the step's name, then a space and the detail when there is one.
    for (auto& [step, detail] : steps)
        text += std::string (installer::steps::getStepName (step)) + (detail.empty() ? "" : " " + detail) + "\n";

    return text;
}

std::string inPrivateMounts (const std::function<std::string()>& fn)
{
    auto outcome = runInChild ([&]() -> std::string {
        // unshare gives the child its own mount namespace. Marking / as recursively private stops
        // mounts made inside from spreading back. Either call failing gives "skip".
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip";

        return fn();
    });

    // runInChild must return a value; a child that dies or gives no answer fails the check here.
    check (outcome.has_value(), "the child ended without an answer");
    return *outcome;
}

void writeForeignTree (const juce::File& elsewhere)
{
    writeTree (elsewhere, { { "folder/theirs.txt", "theirs" }, { "file.txt", "theirs" } });
}

bool mountForeign (ForeignMount kind, const juce::File& mountPoint, const juce::File& elsewhere)
{
    const auto target = mountPoint.getFullPathName().toStdString();

    if (kind == ForeignMount::tmpfs)
    {
        // The tmpfs is limited to 1 MB. theirs.txt is written after mounting, so it lands on the
        // tmpfs.
        if (::mount ("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0)
            return false;

        writeFile (mountPoint.getChildFile ("theirs.txt"), "theirs");
        return true;
    }

    // For fileBound, mountPoint must be a file, because a bind mount of a file needs a file
    // target. The other kinds need a folder.
    const auto source = elsewhere.getChildFile (kind == ForeignMount::fileBound ? "file.txt" : "folder");
    return ::mount (source.getFullPathName().toRawUTF8(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

//==============================================================================
LockHolder::LockHolder (const juce::File& folder, std::chrono::seconds holdLimit)
{
    // The pipe makes the constructor wait until the child reports, so the lock is already held
    // when the constructor returns.
    int ready[2];
    check (::pipe (ready) == 0, "pipe");
    pid = ::fork();
    check (pid >= 0, "fork");

    if (pid == 0)
    {
        ::close (ready[0]);
        auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // 'n' covers both a failed open and a failed flock. The child then exits 1, and the
        // parent's check fails.
        char answer = fd >= 0 && ::flock (fd, LOCK_EX) == 0 ? 'y' : 'n';

        if (::write (ready[1], &answer, 1) != 1 || answer != 'y')
            ::_exit (1);

        // At _exit the child's descriptors close, which drops the flock after holdLimit even if
        // release is never called.
        std::this_thread::sleep_for (holdLimit);
        ::_exit (0);
    }

    ::close (ready[1]);
    char answer = 0;
    auto n = ::read (ready[0], &answer, 1);
    ::close (ready[0]);
    check (n == 1 && answer == 'y', "take the lock in another process");
}

void LockHolder::release()
{
    // SIGKILL ends the child at once, freeing the lock with its descriptors. waitpid reaps it, and
    // pid -1 makes later calls, including the destructor's, do nothing.
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }
}

}   // namespace engine_fixtures
