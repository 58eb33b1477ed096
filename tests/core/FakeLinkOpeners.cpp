/*
 * Sets up a temporary bin folder of shell-script link openers, makes it the whole PATH through a
 * ScopedEnv, and reads back what each script wrote to files named "<name>.<kind>" in the temp
 * folder. Each script appends its name to a shared call log. It then records its descriptors,
 * environment, parent's stat line and arguments, touches "recorded", may poll for the gate file,
 * touches "done" and exits. Callers poll the marker files through waitFor before they parse the
 * records.
 */
#include "FakeLinkOpeners.h"

#include "ChildProcesses.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace testing_support
{

namespace
{
    // Polls every 5 ms for up to 10 s. At the deadline it checks once more, so a condition that
    // became true during the last sleep still counts.
    bool waitFor (const std::function<bool()>& condition)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (! condition())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return condition();

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }

    // The state and start time of a process, from the text of its /proc/<pid>/stat.
    struct ProcessStat
    {
        // Field 1 of the stat line, the text before its first space.
        std::string pid;
        // First character of the state field, e.g. 'Z' for a zombie.
        char state = 0;
        // Together with pid this names one process even after its number is reused.
        std::string startTime;
    };

    std::optional<ProcessStat> parseStat (const std::string& text)
    {
        // The command name in parentheses may itself hold spaces or ')', so the fields are found
        // after the last ')'. In "12 (sh) S 1 …", close is 6 and the fields start at 8, with 'S'.
        auto close = text.rfind (')');

        if (close == std::string::npos || close + 2 >= text.size())
            return std::nullopt;

        std::vector<std::string> fields;   // from the state on: field 3 of proc(5) is index 0

        for (size_t pos = close + 2; pos < text.size();)
        {
            auto end = text.find_first_of (" \n", pos);
            fields.push_back (text.substr (pos, end == std::string::npos ? std::string::npos : end - pos));
            pos = end == std::string::npos ? text.size() : end + 1;
        }

        // Fewer than 20 fields means the start time at index 19 is missing.
        if (fields.size() < 20 || fields[0].empty())
            return std::nullopt;

        return ProcessStat { text.substr (0, text.find (' ')), fields[0][0], fields[19] };
    }

    // Single quotes make the shell take the path literally. A quote inside the path could not be
    // written this way, so it throws instead.
    std::string shellQuoted (const juce::File& file)
    {
        auto path = file.getFullPathName().toStdString();

        if (path.find ('\'') != std::string::npos)
            throw std::runtime_error ("a quote in the temporary path: " + path);

        return "'" + path + "'";
    }
}   // namespace

FakeLinkOpeners::FakeLinkOpeners() : FakeLinkOpeners (std::vector<Program> { { "xdg-open", 0 } })
{
}

FakeLinkOpeners::FakeLinkOpeners (const std::vector<Program>& programs)
{
    makeFolder (bin);

    for (auto& program : programs)
    {
        auto script = bin.getChildFile (juce::String (program.name));
        // "recorded" is touched only after every record is written, so waitUntilRecorded implies
        // complete records. $PPID's stat identifies the starter. The gate loop runs at most 2000 ×
        // 0.01 s, about 20 s, then goes on even if the gate stays shut.
        writeFile (script,
                   "#!/bin/sh\n"
                   "printf '%s\\n' '"
                       + program.name + "' >> " + shellQuoted (callLog) + "\n"
                                                                          // ls lists its own descriptors: those it was given, and the folder it reads.
                                                                          "/bin/ls -l /proc/self/fd > "
                       + shellQuoted (recordOf (program.name, "fds")) + "\n"
                                                                        "/bin/cat /proc/$$/environ > "
                       + shellQuoted (recordOf (program.name, "env")) + "\n"
                                                                        "/bin/cat /proc/$PPID/stat > "
                       + shellQuoted (recordOf (program.name, "starter")) + "\n"
                                                                            "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > "
                       + shellQuoted (recordOf (program.name, "args")) + "\n"
                                                                         "/bin/touch "
                       + shellQuoted (recordOf (program.name, "recorded")) + "\n"
                       + (program.waitsForGate ? "i=0\n"
                                                 "while [ ! -e "
                                                     + shellQuoted (gate) + " ] && [ $i -lt 2000 ]; do\n"
                                                                            "    /bin/sleep 0.01; i=$((i + 1))\n"
                                                                            "done\n"
                                               : std::string())
                       + "/bin/touch " + shellQuoted (recordOf (program.name, "done")) + "\n"
                                                                                         "exit "
                       + std::to_string (program.exitStatus) + "\n");

        // Without the execute bit, a lookup through PATH could not run the script.
        check (::chmod (script.getFullPathName().toRawUTF8(), 0755) == 0, "make the fake " + program.name + " executable");
    }

    // PATH holds only bin for as long as this object keeps path.
    path = std::make_unique<ScopedEnv> ("PATH", bin.getFullPathName().toRawUTF8());
}

void FakeLinkOpeners::addUnstartableProgram (const std::string& name) const
{
    auto script = bin.getChildFile (juce::String (name));
    // The shebang names an interpreter that is never created, so starting the script fails.
    writeFile (script, "#!" + (temp / "no-such-interpreter").getFullPathName().toStdString() + "\n");
    check (::chmod (script.getFullPathName().toRawUTF8(), 0755) == 0, "make the unstartable " + name + " executable");
}

juce::File FakeLinkOpeners::recordOf (const std::string& name, const char* kind) const
{
    // For example, recordOf ("xdg-open", "fds") is temp/xdg-open.fds.
    return temp.get().getChildFile (juce::String (name) + "." + kind);
}

bool FakeLinkOpeners::waitUntilRecorded (const std::string& name) const
{
    auto recorded = recordOf (name, "recorded");
    return waitFor ([&] { return recorded.exists(); });
}

void FakeLinkOpeners::openGate() const
{
    writeFile (gate, "open\n");

    // Waiting scripts test only for the file's existence, not its contents.
    if (! gate.exists())
        throw std::runtime_error ("cannot open the gate");
}

int FakeLinkOpeners::starterPid (const std::string& name) const
{
    auto starter = parseStat (readFile (recordOf (name, "starter")));
    // -1 when the starter record cannot be parsed.
    return starter ? std::stoi (starter->pid) : -1;
}

bool FakeLinkOpeners::waitUntilDone (const std::string& name) const
{
    auto done = recordOf (name, "done");
    return waitFor ([&] { return done.exists(); });
}

bool FakeLinkOpeners::waitForStarterToEnd (const std::string& name) const
{
    // Waiting for "done" first ensures the starter record has been written.
    if (! waitUntilDone (name))
        return false;

    // The recorded start time tells the original starter apart from a later process that reuses
    // its pid.
    auto starter = parseStat (readFile (recordOf (name, "starter")));

    if (! starter)
        return false;

    return waitFor ([&] {
        auto now = parseStat (readFile (juce::File ("/proc/" + juce::String (starter->pid) + "/stat")));

        // Gone, finished, or its number already taken by a newer process.
        return ! now || now->state == 'Z' || now->startTime != starter->startTime;
    });
}

std::vector<std::string> FakeLinkOpeners::arguments (const std::string& name) const
{
    auto text = readFile (recordOf (name, "args"));
    // The first line holds $#, and the NUL-terminated arguments follow it.
    auto newline = text.find ('\n');
    std::vector<std::string> args;

    if (newline == std::string::npos)
        return args;

    args.push_back (text.substr (0, newline));   // the count first

    for (auto& arg : splitAtNul (text.substr (newline + 1)))
        args.push_back (arg);

    return args;
}

std::map<int, std::string> FakeLinkOpeners::descriptors (const std::string& name) const
{
    std::map<int, std::string> result;
    auto text = readFile (recordOf (name, "fds"));
    const std::string arrow = " -> ";

    for (size_t pos = 0; pos < text.size();)
    {
        auto end = text.find ('\n', pos);
        auto line = text.substr (pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;

        auto at = line.find (arrow);

        if (at == std::string::npos)
            continue;   // "total 0"

        // The descriptor number is the last word before " -> ". In "… 10:00 3 -> /dev/null" it is
        // 3.
        auto numberStart = line.rfind (' ', at - 1) + 1;
        auto target = line.substr (at + arrow.size());
        auto number = std::stoi (line.substr (numberStart, at - numberStart));

        // ls's own handle on the folder it lists.
        auto own = target.rfind ("/proc/", 0) == 0 && target.size() > 9
                   && target.compare (target.size() - 3, 3, "/fd") == 0
                   && target.find_first_not_of ("0123456789", 6) == target.size() - 3;

        if (! own)
            result[number] = target;
    }

    return result;
}

std::vector<std::string> FakeLinkOpeners::environment (const std::string& name) const
{
    return splitAtNul (readFile (recordOf (name, "env")));
}

std::vector<std::string> FakeLinkOpeners::calls() const
{
    std::vector<std::string> names;
    // One name per line. Empty lines are dropped, so a missing or empty log gives no calls.
    auto lines = juce::StringArray::fromLines (juce::String (readFile (callLog)));
    lines.removeEmptyStrings();

    for (auto& line : lines)
        names.push_back (line.toStdString());

    return names;
}

}   // namespace testing_support
