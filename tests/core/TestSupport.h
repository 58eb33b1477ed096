#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support
{

/** A fresh folder under the temporary folder, removed with everything in it afterwards. */
class TempFolder final
{
public:
    TempFolder();
    ~TempFolder();

    const juce::File& get() const noexcept   { return folder; }
    juce::File operator/ (const char* child) const   { return folder.getChildFile (child); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

/** Sets (or with nullptr unsets) an environment variable for the lifetime of the object. */
class ScopedEnv final
{
public:
    ScopedEnv (const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnv)
};

/** A fresh folder as HOME while the object lives. */
struct TemporaryHome final
{
    TemporaryHome() = default;

    juce::File operator/ (const char* child) const              { return folder.getChildFile (child); }
    juce::File operator/ (const juce::String& child) const      { return folder.getChildFile (child); }

    TempFolder temp;
    const juce::File folder = temp.get();
    ScopedEnv home { "HOME", folder.getFullPathName().toRawUTF8() };

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};

/** folder / (product name + extension): where the installer puts that format's bundle. */
juce::File productBundle (const juce::File& folder, const char* extension);

/** Builds zip archives in memory, with control over every field the engine looks at. */
struct ZipItem
{
    std::string name;
    std::string data;
    bool deflate = true;
    uint32_t unixMode = 0100755;        // stored modes must never reach the disk
    uint16_t dosTime = (13 << 11) | (45 << 5) | (30 / 2);             // 13:45:30
    uint16_t dosDate = ((2021 - 1980) << 9) | (6 << 5) | 15;          // 2021-06-15
    uint16_t flags = 0;
    uint16_t method = 0xFFFF;           // 0xFFFF: from deflate; anything else is written as is
    std::optional<uint32_t> crcOverride;
};

std::string makeZip (const std::vector<ZipItem>& items);

/** Folder item helper: "name/" with no data. */
ZipItem folderItem (const std::string& name);

/** A file tree as (relative path -> description) for exact comparisons. Folders map to "dir",
    files to "file:<mode>:<content>", links to "link:<target>", anything else (named pipes,
    sockets) to "special:<st_mode>" without being opened. */
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot (const juce::File& root);

/** Writes files (path -> content) under root, creating folders; throws when a step fails. */
void writeTree (const juce::File& root, const std::map<std::string, std::string>& files);

/** The snapshot an archive made of these items unpacks to at its bundle path, with the modes
    the engine gives (0644 files, 0755 folders with umask 022). */
TreeSnapshot expectedTree (const std::vector<ZipItem>& items, const std::string& bundleName);

/** Names in a folder that start with '.' (hidden leftovers). */
std::vector<std::string> hiddenNames (const juce::File& folder);

/** A forked child that runs a function and sends back the string it returns. */
struct Child
{
    int pid = -1;
    int readFd = -1;
};

Child startChild (const std::function<std::string()>& fn);

/** Waits for the child; its string, or nullopt when it did not exit normally. */
std::optional<std::string> finishChild (Child& child);

/** startChild then finishChild. */
std::optional<std::string> runInChild (const std::function<std::string()>& fn);

/** Deterministic bytes that deflate to about a quarter of their size. */
std::string compressibleBytes (size_t size, uint32_t seed);

/** Stand-in link openers in a folder that is the whole PATH while the object lives, so no real
    browser can start. Each one appends its name to a shared call log, records its argument count
    and each argument (NUL-terminated), the descriptors it was started with, its environment and
    the process that started it, leaves a "done" marker and exits with the status it was given.
    They are shell scripts using only absolute paths: they run in whatever environment the
    launcher hands them. */
struct FakeLinkOpeners
{
    struct Program
    {
        std::string name;
        int exitStatus = 0;
        bool waitsForGate = false;   // after recording, waits up to 20 s for openGate()
    };

    /** One xdg-open that succeeds. */
    FakeLinkOpeners();
    explicit FakeLinkOpeners (const std::vector<Program>& programs);

    /** Writes a program under bin that cannot be executed (its interpreter does not exist). */
    void addUnstartableProgram (const std::string& name) const;

    /** Waits up to 10 s for the program to have recorded everything. */
    bool waitUntilRecorded (const std::string& name = "xdg-open") const;

    /** Waits up to 10 s for the program to be about to exit. */
    bool waitUntilDone (const std::string& name = "xdg-open") const;

    /** Lets programs that wait for the gate go on. */
    void openGate() const;

    /** The process that started the program (once it has recorded), or -1. */
    int starterPid (const std::string& name = "xdg-open") const;

    /** Waits up to 10 s for the process that started the program to end (or become a zombie
        of some other parent): after that, no further program of the chain can start. */
    bool waitForStarterToEnd (const std::string& name = "xdg-open") const;

    /** The argument count, then each argument, of the program's last run. */
    std::vector<std::string> arguments (const std::string& name = "xdg-open") const;

    /** The descriptors the program was started with: number -> what it refers to. */
    std::map<int, std::string> descriptors (const std::string& name = "xdg-open") const;

    /** The program's environment as it was started with it. */
    std::vector<std::string> environment (const std::string& name = "xdg-open") const;

    /** The names of the programs that ran, in order. */
    std::vector<std::string> calls() const;

    juce::File recordOf (const std::string& name, const char* kind) const;

    TempFolder temp;
    juce::File bin = temp / "bin";
    juce::File callLog = temp / "calls";
    juce::File gate = temp / "gate";
    std::unique_ptr<ScopedEnv> path;
};

/** The entries of a NUL-separated list such as /proc/<pid>/environ. */
std::vector<std::string> splitAtNul (const std::string& text);

/** The file's bytes; empty when it cannot be read (callers also probe files that may vanish). */
std::string readFile (const juce::File& file);

/** Creates or replaces a file; throws std::runtime_error when any step fails. */
void writeFile (const juce::File& file, const std::string& content);

} // namespace testing_support
