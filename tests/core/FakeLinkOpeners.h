#pragma once

#include "TestFolders.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support
{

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

}   // namespace testing_support
