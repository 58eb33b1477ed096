/*
 * Implements the shared test fixtures: temporary folders and environment variables that are
 * restored on destruction, tree snapshots compared as strings, in-memory zip archives, forked
 * children whose result comes back through a pipe, and fake link-opener scripts that record how
 * they were started. snapshot and expectedTree produce the same text form, so an unpacked bundle
 * can be compared with its zip items using ==. FakeLinkOpeners makes its script folder the whole
 * PATH. Each script leaves record files in the temporary folder, and the query methods read those
 * files back, polling for up to ten seconds while a script may still be running.
 */
#include "TestSupport.h"

#include <ProductConstants.h>

#include <zlib.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{

namespace
{
    // Sets every folder under path to 0700 so a recursive delete can empty folders that a test
    // made read-only or unlistable; files keep their modes. lstat does not follow links, so a link
    // to a folder outside the tree is never changed.
    void chmodTreeWritable (const std::string& path)
    {
        struct stat info {};

        if (::lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return;

        ::chmod (path.c_str(), 0700);

        // The chmod above runs first so that a folder without read or search permission can still
        // be opened here.
        if (DIR* d = ::opendir (path.c_str()))
        {
            while (auto* e = ::readdir (d))
                if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                    chmodTreeWritable (path + "/" + e->d_name);

            ::closedir (d);
        }
    }

    // Little-endian: put16 keeps the low 16 bits, so 0x1234 appends 0x34 then 0x12; put32 writes
    // the low half, then the high half.
    void put16 (std::string& s, uint32_t v) { s += (char) (v & 0xFF); s += (char) ((v >> 8) & 0xFF); }
    void put32 (std::string& s, uint32_t v) { put16 (s, v & 0xFFFF); put16 (s, v >> 16); }

    // Level 1 with negative window bits produces raw deflate with no zlib wrapper, the form a zip
    // entry holds. deflateBound sizes the output so one Z_FINISH call can complete, and the string
    // is then cut to total_out.
    std::string rawDeflate (const std::string& data)
    {
        z_stream z {};
        deflateInit2 (&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::string out;
        out.resize (deflateBound (&z, (uLong) data.size()));
        z.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (data.data()));
        z.avail_in = (uInt) data.size();
        z.next_out = reinterpret_cast<Bytef*> (out.data());
        z.avail_out = (uInt) out.size();
        deflate (&z, Z_FINISH);
        out.resize (z.total_out);
        deflateEnd (&z);
        return out;
    }

    // The root gets the key "". Modes are written in decimal, so a 0755 folder becomes "dir:493"
    // and a 0644 file holding "hi" becomes "file:420:hi". A path that vanishes before lstat is
    // left out.
    void walk (const std::string& root, const std::string& relative, TreeSnapshot& result)
    {
        auto full = relative.empty() ? root : root + "/" + relative;
        struct stat info {};

        if (::lstat (full.c_str(), &info) != 0)
            return;

        if (S_ISLNK (info.st_mode))
        {
            char target[4096] = {};
            // readlink does not terminate the text and returns -1 on failure; that case gives an
            // empty target.
            auto n = ::readlink (full.c_str(), target, sizeof (target) - 1);
            result[relative] = "link:" + std::string (target, n > 0 ? (size_t) n : 0);
        }
        else if (S_ISDIR (info.st_mode))
        {
            result[relative] = "dir:" + std::to_string (info.st_mode & 07777);

            if (DIR* d = ::opendir (full.c_str()))
            {
                // Names are gathered and the handle is closed before descending, so only one
                // folder handle is open at a time; the map sorts the keys anyway.
                std::vector<std::string> names;

                while (auto* e = ::readdir (d))
                    if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                        names.emplace_back (e->d_name);

                ::closedir (d);

                for (auto& n : names)
                    walk (root, relative.empty() ? n : relative + "/" + n, result);
            }
        }
        else if (S_ISREG (info.st_mode))
        {
            // A file that cannot be opened, such as one with mode 000, is recorded with empty
            // content: "file:0:".
            result[relative] = "file:" + std::to_string (info.st_mode & 07777) + ":"
                                + readFile (juce::File (juce::String (full)));
        }
        else
        {
            // Named pipes and the like: opening one to read could wait forever for a writer.
            result[relative] = "special:" + std::to_string (info.st_mode);
        }
    }
} // namespace

// mkdtemp replaces the six X's in pattern in place and creates the folder with mode 0700; a
// failure aborts the whole run.
TempFolder::TempFolder()
{
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "/qf-core-XXXXXX";
    std::string pattern = base.toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        std::abort();

    folder = juce::File (juce::String (pattern));
}

TempFolder::~TempFolder()
{
    chmodTreeWritable (folder.getFullPathName().toStdString());
    folder.deleteRecursively (false);
}

// The old value is copied into a std::string because a later setenv may overwrite what getenv
// returned. Nested changes to one variable restore correctly only if the objects end in reverse
// order.
ScopedEnv::ScopedEnv (const char* n, const char* value) : name (n)
{
    if (const char* old = std::getenv (n))
        previous = old;

    if (value != nullptr)
        ::setenv (n, value, 1);
    else
        ::unsetenv (n);
}

ScopedEnv::~ScopedEnv()
{
    if (previous)
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

juce::File productBundle (const juce::File& folder, const char* extension)
{
    return folder.getChildFile (juce::String (product::name) + extension);
}

// The name must not be empty; "a" and "a/" give the same stored, empty entry with mode 040755.
ZipItem folderItem (const std::string& name)
{
    ZipItem item;
    item.name = name.back() == '/' ? name : name + "/";
    item.deflate = false;
    item.unixMode = 040755;
    return item;
}

// offset is taken before each local header so that its directory entry can point back to it. The
// CRC and the uncompressed size come from item.data, while the compressed size comes from the
// stored bytes.
std::string makeZip (const std::vector<ZipItem>& items)
{
    std::string archive, directory;

    for (auto& item : items)
    {
        auto crc = (uint32_t) crc32 (0L, reinterpret_cast<const Bytef*> (item.data.data()), (uInt) item.data.size());
        auto stored = item.deflate ? rawDeflate (item.data) : item.data;
        // 0xFFFF means follow deflate (8 or 0). Any other method, like crcOverride, is written as
        // given, even when it disagrees with the bytes.
        uint16_t method = item.method != 0xFFFF ? item.method : (item.deflate ? 8 : 0);

        if (item.crcOverride)
            crc = *item.crcOverride;

        auto offset = (uint32_t) archive.size();

        put32 (archive, 0x04034b50);
        put16 (archive, 20);
        put16 (archive, item.flags);
        put16 (archive, method);
        put16 (archive, item.dosTime);
        put16 (archive, item.dosDate);
        put32 (archive, crc);
        put32 (archive, (uint32_t) stored.size());
        put32 (archive, (uint32_t) item.data.size());
        put16 (archive, (uint32_t) item.name.size());
        put16 (archive, 0);
        archive += item.name;
        archive += stored;

        put32 (directory, 0x02014b50);
        put16 (directory, (3 << 8) | 20);     // made by Unix
        put16 (directory, 20);
        put16 (directory, item.flags);
        put16 (directory, method);
        put16 (directory, item.dosTime);
        put16 (directory, item.dosDate);
        put32 (directory, crc);
        put32 (directory, (uint32_t) stored.size());
        put32 (directory, (uint32_t) item.data.size());
        put16 (directory, (uint32_t) item.name.size());
        put16 (directory, 0);
        put16 (directory, 0);
        put16 (directory, 0);
        put16 (directory, 0);
        // The Unix mode goes in the upper 16 bits of the external attributes.
        put32 (directory, item.unixMode << 16);
        put32 (directory, offset);
        directory += item.name;
    }

    auto directoryOffset = (uint32_t) archive.size();
    archive += directory;
    put32 (archive, 0x06054b50);
    put16 (archive, 0);
    put16 (archive, 0);
    put16 (archive, (uint32_t) items.size());
    put16 (archive, (uint32_t) items.size());
    put32 (archive, (uint32_t) directory.size());
    put32 (archive, directoryOffset);
    put16 (archive, 0);
    return archive;
}

TreeSnapshot snapshot (const juce::File& root)
{
    TreeSnapshot result;
    walk (root.getFullPathName().toStdString(), {}, result);
    return result;
}

// createDirectory also makes missing ancestors and succeeds when the folder already exists; keys
// are relative paths such as "a/b.txt".
void writeTree (const juce::File& root, const std::map<std::string, std::string>& files)
{
    for (auto& [path, content] : files)
    {
        auto file = root.getChildFile (juce::String (path));

        if (! file.getParentDirectory().createDirectory())
            throw std::runtime_error ("cannot create the folder of " + file.getFullPathName().toStdString());

        writeFile (file, content);
    }
}

// Example: the item "App/x/y.so" holding "d", with bundleName "App", adds "App" and "App/x" as
// folders. Re-rooting then gives "" and "x" as "dir:493" and "x/y.so" as "file:420:d". "Apple/z"
// is dropped, because the prefix includes the slash.
TreeSnapshot expectedTree (const std::vector<ZipItem>& items, const std::string& bundleName)
{
    TreeSnapshot result;

    auto addFolders = [&] (const std::string& path)
    {
        // Records each proper ancestor: for "a/b/c", the keys "a" and "a/b".
        for (size_t slash = path.find ('/'); slash != std::string::npos; slash = path.find ('/', slash + 1))
            result[path.substr (0, slash)] = "dir:" + std::to_string (0755);
    };

    for (auto& item : items)
    {
        auto name = item.name;
        bool folder = name.back() == '/';

        if (folder)
            name.pop_back();

        addFolders (name);
        result[name] = folder ? "dir:" + std::to_string (0755)
                              : "file:" + std::to_string (0644) + ":" + item.data;
    }

    // Re-root at the bundle: the snapshot of the bundle path itself has the key "".
    TreeSnapshot rooted;

    for (auto& [path, value] : result)
    {
        if (path == bundleName)
            rooted[""] = value;
        else if (path.rfind (bundleName + "/", 0) == 0)
            rooted[path.substr (bundleName.size() + 1)] = value;
    }

    return rooted;
}

// Names come in readdir order, unsorted; a folder that cannot be opened gives an empty list.
std::vector<std::string> hiddenNames (const juce::File& folder)
{
    std::vector<std::string> names;

    if (DIR* d = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (auto* e = ::readdir (d))
            if (e->d_name[0] == '.' && std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                names.emplace_back (e->d_name);

        ::closedir (d);
    }

    return names;
}

// The child writes fn's result into the pipe and leaves through _exit, which skips the exit
// handlers and destructors it inherited. The parent closes its write end so that finishChild sees
// end of file once the child is gone. Each startChild needs a finishChild to reap the child and
// close readFd.
Child startChild (const std::function<std::string()>& fn)
{
    int fds[2];

    if (::pipe (fds) != 0)
        std::abort();

    auto pid = ::fork();

    if (pid == 0)
    {
        ::close (fds[0]);
        auto text = fn();
        auto* p = text.data();
        auto left = text.size();

        while (left > 0)
        {
            auto n = ::write (fds[1], p, left);

            if (n <= 0)
                break;

            p += n;
            left -= (size_t) n;
        }

        ::_exit (0);
    }

    ::close (fds[1]);
    return { pid, fds[0] };
}

// Reads to end of file before waitpid; a child blocked on a full pipe would otherwise never exit,
// and the wait would hang. Returns nullopt when the child was killed by a signal or exited with a
// nonzero status.
std::optional<std::string> finishChild (Child& child)
{
    std::string text;
    char buffer[4096];

    for (;;)
    {
        auto n = ::read (child.readFd, buffer, sizeof (buffer));

        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    ::close (child.readFd);
    int status = 0;
    ::waitpid (child.pid, &status, 0);

    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return std::nullopt;

    return text;
}

std::optional<std::string> runInChild (const std::function<std::string()>& fn)
{
    auto child = startChild (fn);
    return finishChild (child);
}

// The same size and seed always give the same bytes. Each step of the generator picks a word from
// bits 24-27 and a digit from '0' to '7' from bits 8-10, for example "call5 ". The reserve covers
// the last token's overshoot, which resize then trims.
std::string compressibleBytes (size_t size, uint32_t seed)
{
    // Words drawn from a small vocabulary: about 4:1 under deflate, like a shared object.
    static const char* const words[] = { "mov", "rax", "rbx", "call", "jmp", "push", "pop", "lea",
                                         "xor", "add", "sub", "cmp", "ret", "nop", "test", "and" };
    std::string out;
    out.reserve (size + 16);
    uint32_t state = seed * 2654435761u + 1;

    while (out.size() < size)
    {
        state = state * 1664525u + 1013904223u;
        out += words[(state >> 24) & 15];
        out += (char) ('0' + ((state >> 8) & 7));
        out += ' ';
    }

    out.resize (size);
    return out;
}

// O_CLOEXEC keeps the descriptor from being inherited by programs started meanwhile, where it
// would appear in the recorded descriptor lists. A missing file gives "".
std::string readFile (const juce::File& file)
{
    std::string content;
    auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return content;

    char buffer[65536];

    for (;;)
    {
        auto n = ::read (fd, buffer, sizeof (buffer));

        if (n <= 0)
            break;

        content.append (buffer, (size_t) n);
    }

    ::close (fd);
    return content;
}

// An existing file is truncated but keeps its mode; a new one gets 0644 less the umask. Writes
// interrupted by EINTR are retried.
void writeFile (const juce::File& file, const std::string& content)
{
    // A fixture that was not written would make the test check something else: fail loudly.
    auto fail = [&] (const char* step)
    {
        throw std::runtime_error (std::string ("cannot ") + step + " " + file.getFullPathName().toStdString()
                                   + ": " + std::strerror (errno));
    };

    auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        fail ("open");

    auto* p = content.data();
    auto left = content.size();

    while (left > 0)
    {
        auto n = ::write (fd, p, left);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            ::close (fd);
            fail ("write");
        }

        p += n;
        left -= (size_t) n;
    }

    if (::close (fd) != 0)
        fail ("close");
}

//==============================================================================
namespace
{
    // Polls every 5 ms for up to ten seconds; a final check after the deadline still counts a
    // condition that turned true during the last sleep.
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
        // state is the one-letter process state, 'Z' for a zombie; startTime tells a process apart
        // from a later one that reuses its pid.
        std::string pid;
        char state = 0;
        std::string startTime;
    };

    // The command name in parentheses may hold spaces or ')', so splitting starts after the last
    // ')'. In "42 (sh) S 1 ...", the ')' is at index 6 and fields begin at index 8 with "S";
    // fields[19] is field 22, the start time.
    std::optional<ProcessStat> parseStat (const std::string& text)
    {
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

        if (fields.size() < 20 || fields[0].empty())
            return std::nullopt;

        return ProcessStat { text.substr (0, text.find (' ')), fields[0][0], fields[19] };
    }

    // Single quotes stop all shell expansion; a path that itself contains a quote cannot be
    // wrapped this way, so it throws.
    std::string shellQuoted (const juce::File& file)
    {
        auto path = file.getFullPathName().toStdString();

        if (path.find ('\'') != std::string::npos)
            throw std::runtime_error ("a quote in the temporary path: " + path);

        return "'" + path + "'";
    }
} // namespace

FakeLinkOpeners::FakeLinkOpeners() : FakeLinkOpeners (std::vector<Program> { { "xdg-open", 0 } })
{
}

// bin becomes the whole PATH, so only the fakes are found by name; the scripts run ls, cat, touch
// and sleep by absolute path for that reason. Each run appends its name to callLog, records its
// descriptors, environment, its parent's stat (the starter) and its arguments, then touches
// "recorded". It may wait at the gate before touching "done" and exiting with exitStatus.
FakeLinkOpeners::FakeLinkOpeners (const std::vector<Program>& programs)
{
    if (! bin.createDirectory())
        throw std::runtime_error ("cannot create " + bin.getFullPathName().toStdString());

    for (auto& program : programs)
    {
        auto script = bin.getChildFile (juce::String (program.name));
        // The gate loop gives up after 2000 sleeps of 0.01 s, about twenty seconds. The args
        // record is the count on one line, then each argument ended by a NUL.
        writeFile (script,
                   "#!/bin/sh\n"
                   "printf '%s\\n' '" + program.name + "' >> " + shellQuoted (callLog) + "\n"
                   // ls lists its own descriptors: those it was given, and the folder it reads.
                   "/bin/ls -l /proc/self/fd > " + shellQuoted (recordOf (program.name, "fds")) + "\n"
                   "/bin/cat /proc/$$/environ > " + shellQuoted (recordOf (program.name, "env")) + "\n"
                   "/bin/cat /proc/$PPID/stat > " + shellQuoted (recordOf (program.name, "starter")) + "\n"
                   "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > "
                       + shellQuoted (recordOf (program.name, "args")) + "\n"
                   "/bin/touch " + shellQuoted (recordOf (program.name, "recorded")) + "\n"
                   + (program.waitsForGate ? "i=0\n"
                                             "while [ ! -e " + shellQuoted (gate) + " ] && [ $i -lt 2000 ]; do\n"
                                             "    /bin/sleep 0.01; i=$((i + 1))\n"
                                             "done\n"
                                           : std::string())
                   + "/bin/touch " + shellQuoted (recordOf (program.name, "done")) + "\n"
                   "exit " + std::to_string (program.exitStatus) + "\n");

        // writeFile creates the script as 0644; without execute permission the fake could not be
        // started by name.
        if (::chmod (script.getFullPathName().toRawUTF8(), 0755) != 0)
            throw std::runtime_error ("cannot make the fake " + program.name + " executable");
    }

    path = std::make_unique<ScopedEnv> ("PATH", bin.getFullPathName().toRawUTF8());
}

// The file names an interpreter that does not exist, so starting it fails even though PATH finds
// it.
void FakeLinkOpeners::addUnstartableProgram (const std::string& name) const
{
    auto script = bin.getChildFile (juce::String (name));
    writeFile (script, "#!" + (temp / "no-such-interpreter").getFullPathName().toStdString() + "\n");

    if (readFile (script).empty() || ::chmod (script.getFullPathName().toRawUTF8(), 0755) != 0)
        throw std::runtime_error ("cannot write the unstartable " + name);
}

juce::File FakeLinkOpeners::recordOf (const std::string& name, const char* kind) const
{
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

    if (! gate.exists())
        throw std::runtime_error ("cannot open the gate");
}

// Returns -1 when the starter record is missing or cannot be parsed.
int FakeLinkOpeners::starterPid (const std::string& name) const
{
    auto starter = parseStat (readFile (recordOf (name, "starter")));
    return starter ? std::stoi (starter->pid) : -1;
}

bool FakeLinkOpeners::waitUntilDone (const std::string& name) const
{
    auto done = recordOf (name, "done");
    return waitFor ([&] { return done.exists(); });
}

// Waits for "done" first, because the starter record is written before it. It then polls until the
// starter is gone, a zombie, or shows a different start time, so a reused pid is not mistaken for
// the starter.
bool FakeLinkOpeners::waitForStarterToEnd (const std::string& name) const
{
    if (! waitUntilDone (name))
        return false;

    auto starter = parseStat (readFile (recordOf (name, "starter")));

    if (! starter)
        return false;

    return waitFor ([&]
    {
        auto now = parseStat (readFile (juce::File ("/proc/" + juce::String (starter->pid) + "/stat")));

        // Gone, finished, or its number already taken by a newer process.
        return ! now || now->state == 'Z' || now->startTime != starter->startTime;
    });
}

// A run with "a" and "b c" recorded "2\na\0b c\0", which gives {"2", "a", "b c"}; no arguments
// gives {"0"}, and a missing record gives {}.
std::vector<std::string> FakeLinkOpeners::arguments (const std::string& name) const
{
    auto text = readFile (recordOf (name, "args"));
    auto newline = text.find ('\n');
    std::vector<std::string> args;

    if (newline == std::string::npos)
        return args;

    args.push_back (text.substr (0, newline));   // the count first

    for (auto& arg : splitAtNul (text.substr (newline + 1)))
        args.push_back (arg);

    return args;
}

// In a line such as "... 3 -> /dev/null", the number is the word just before " -> "; lines without
// an arrow are skipped.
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

        auto numberStart = line.rfind (' ', at - 1) + 1;
        auto target = line.substr (at + arrow.size());
        auto number = std::stoi (line.substr (numberStart, at - numberStart));

        // ls's own handle on the folder it lists.
        auto own = target.rfind ("/proc/", 0) == 0 && target.size() > 9
                    && target.compare (target.size() - 3, 3, "/fd") == 0
                    && target.find_first_not_of ("0123456789", 6) == target.size() - 3;

        // For "/proc/4321/fd" the digits run from index 6 to index 10, which is size - 3, so it is
        // left out.
        if (! own)
            result[number] = target;
    }

    return result;
}

std::vector<std::string> FakeLinkOpeners::environment (const std::string& name) const
{
    return splitAtNul (readFile (recordOf (name, "env")));
}

// One name per run, in the order the runs appended them.
std::vector<std::string> FakeLinkOpeners::calls() const
{
    std::vector<std::string> names;
    auto lines = juce::StringArray::fromLines (juce::String (readFile (callLog)));
    lines.removeEmptyStrings();

    for (auto& line : lines)
        names.push_back (line.toStdString());

    return names;
}

// A final NUL adds no empty entry, but two NULs in a row do: "a\0\0b\0" gives {"a", "", "b"}, and
// "" gives {}.
std::vector<std::string> splitAtNul (const std::string& text)
{
    std::vector<std::string> entries;

    for (size_t pos = 0; pos < text.size();)
    {
        auto end = text.find ('\0', pos);

        if (end == std::string::npos)
            end = text.size();

        entries.push_back (text.substr (pos, end - pos));
        pos = end + 1;
    }

    return entries;
}

} // namespace testing_support
