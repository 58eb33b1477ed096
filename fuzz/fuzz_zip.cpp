// The install engine's archive path: zip bytes in, through the central directory, the local
// headers, inflate, CRC-32 and the entry checks, into a destination folder on disk. What must
// hold, whatever the bytes:
//   - nothing is read outside the given bytes (ASan sees the fuzzer's exactly sized buffer, and
//     the directory is read again from a copy of exact size);
//   - an install succeeds only when every entry lies inside the bundle: its name starts with the
//     bundle's name and has no empty, "." or ".." part and no leading '/';
//   - afterwards the destination holds exactly the archive's bundle, each file with the size and
//     CRC-32 its entry gives, and nothing else; a failed install leaves no file behind, and
//     nothing appears outside the destination folder.
// The scratch folder is on tmpfs when the runner gives one (TMPDIR), so the syncs cost nothing.

#include "FuzzSupport.h"

#include "core/InstallEngine.h"
#include "core/InstallSteps.h"
#include "core/PluginFormats.h"
#include "core/ZipArchive.h"

#include <ProductConstants.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <string_view>

namespace
{
std::string scratch;
std::string base;   // everything an install may touch lies under here
std::string destination;   // base + "/a/b/dest": deep, so an entry climbing out lands in base
std::vector<std::string> stepPaths;   // paths the engine reported making inside its staging folder

std::vector<std::string> splitPath (const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;

    for (;;)
    {
        const auto end = path.find ('/', start);
        parts.push_back (path.substr (start, end == std::string::npos ? std::string::npos : end - start));

        if (end == std::string::npos)
            return parts;

        start = end + 1;
    }
}

// An entry that stays inside the bundle, judged from its name alone.
bool isInsideBundle (const std::string& name, const std::string& bundleName)
{
    if (name.empty() || name.front() == '/' || name.find ('\0') != std::string::npos)
        return false;

    auto path = name;

    if (path.back() == '/')
        path.pop_back();

    const auto parts = splitPath (path);

    for (auto& part : parts)
        if (part.empty() || part == "." || part == "..")
            return false;

    return parts.front() == bundleName;
}

bool sameEntries (const std::vector<installer::ZipEntryInfo>& a, const std::vector<installer::ZipEntryInfo>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].method != b[i].method || a[i].flags != b[i].flags
            || a[i].crc32 != b[i].crc32 || a[i].compressedSize != b[i].compressedSize || a[i].size != b[i].size
            || a[i].localHeaderOffset != b[i].localHeaderOffset || a[i].externalAttributes != b[i].externalAttributes
            || a[i].unixTime != b[i].unixTime)
            return false;

    return true;
}

// The directory as read from these bytes; every entry's data, when found, lies inside them.
installer::ZipArchive openChecked (const uint8_t* data, size_t size, bool& opened)
{
    installer::ZipArchive archive;
    opened = archive.open (data, size).ok;

    if (opened)
    {
        for (auto& entry : archive.getEntries())
        {
            if (const auto* found = archive.findEntryData (entry))
            {
                QF_FUZZ_CHECK (found >= data && found <= data + size);
                QF_FUZZ_CHECK (entry.compressedSize <= (uint64_t) (data + size - found));
            }
        }
    }

    return archive;
}

uint32_t crcOfFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::string content ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return (uint32_t)::crc32_z (::crc32 (0L, nullptr, 0), reinterpret_cast<const Bytef*> (content.data()), content.size());
}

void checkInstall (const uint8_t* data, size_t size, const installer::ZipArchive& archive, const std::string& bundleName)
{
    stepPaths.clear();
    const auto result = installer::installBundle (juce::File (juce::String (destination)).getChildFile (juce::String (bundleName)),
                                                  data, size);

    // The engine only ever made things inside its staging folder.
    for (auto& path : stepPaths)
        QF_FUZZ_CHECK (isInsideBundle (path, "bundle"));

    const auto tree = qf_fuzz::listTree (base);

    if (! result.ok)
    {
        // Refused or failed: at most the destination folder itself is left, and it is empty.
        QF_FUZZ_CHECK (result.error.isNotEmpty());

        for (auto& item : tree)
            QF_FUZZ_CHECK (item.kind == 'd' && (item.path == "a" || item.path == "a/b" || item.path == "a/b/dest"));

        return;
    }

    // Installed: every entry passed the checks...
    QF_FUZZ_CHECK (! archive.getEntries().empty());

    std::set<qf_fuzz::TreeItem> expected { { "a", 'd', 0 }, { "a/b", 'd', 0 }, { "a/b/dest", 'd', 0 } };
    std::map<std::string, uint32_t> crcs;

    for (auto& entry : archive.getEntries())
    {
        QF_FUZZ_CHECK (isInsideBundle (entry.name, bundleName));
        QF_FUZZ_CHECK (! entry.isSymbolicLink() && ! entry.isEncrypted());

        auto path = entry.name;

        if (entry.isFolder())
            path.pop_back();

        const auto parts = splitPath (path);
        std::string folder = "a/b/dest";

        for (size_t i = 0; i + 1 < parts.size(); ++i)
            expected.insert ({ folder += "/" + parts[i], 'd', 0 });

        if (entry.isFolder())
        {
            expected.insert ({ "a/b/dest/" + path, 'd', 0 });
        }
        else
        {
            expected.insert ({ "a/b/dest/" + path, 'f', (long long) entry.size });
            crcs["a/b/dest/" + path] = entry.crc32;
        }
    }

    // ...and the destination holds the bundle and nothing else, each file as its entry says.
    QF_FUZZ_CHECK (tree == std::vector<qf_fuzz::TreeItem> (expected.begin(), expected.end()));

    for (auto& [path, crc] : crcs)
        QF_FUZZ_CHECK (crcOfFile (base + "/" + path) == crc);
}
}   // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    scratch = qf_fuzz::enterScratchFolder (argc, argv);
    base = scratch + "/installs";
    destination = base + "/a/b/dest";
    QF_FUZZ_CHECK (::mkdir (base.c_str(), 0700) == 0);

    installer::steps::setStepHook ([] (installer::steps::Step step, std::string_view detail) {
        using installer::steps::Step;

        if (step == Step::folderMade || step == Step::fileCreated)
            stepPaths.emplace_back (detail);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    bool opened = false;
    const auto archive = openChecked (data, size, opened);

    // The same directory from a copy in a buffer of its own, exactly as long.
    auto copy = std::make_unique<uint8_t[]> (size);

    if (size > 0)
        std::memcpy (copy.get(), data, size);

    bool copyOpened = false;
    const auto fromCopy = openChecked (copy.get(), size, copyOpened);
    QF_FUZZ_CHECK (opened == copyOpened);
    QF_FUZZ_CHECK (sameEntries (archive.getEntries(), fromCopy.getEntries()));

    if (! opened)
        return 0;

    // One install per bundle name, each into a fresh destination: the archive is either the
    // bundle of that name or refused.
    for (auto& format : installer::pluginFormats)
    {
        checkInstall (data, size, archive, std::string (product::name) + format.extension);
        qf_fuzz::removeTree (base + "/a");
    }

    // Nothing anywhere else in the scratch folder (HOME, working directory).
    const auto left = qf_fuzz::listTree (scratch);
    QF_FUZZ_CHECK (left.size() == 1 && left.front().path == "installs");
    return 0;
}
