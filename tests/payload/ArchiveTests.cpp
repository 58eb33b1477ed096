// The three plug-in archives: entries, order, methods, modes, extra fields, and what
// extracting them creates.

#include <BinaryData.h>
#include <ProductConstants.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace
{
// One entry as parseZip reads it from the central directory, with the extra-field ids of its local
// header added; method -1 is only the default before parsing.
struct RawEntry
{
    // Stored name bytes decoded as UTF-8; folder entries keep their trailing '/'.
    juce::String name;
    int madeBySystem = 0;
    int method = -1;
    int flags = 0;
    // The upper 16 bits of the external attributes, which hold the Unix st_mode when madeBySystem
    // is 3.
    int mode = 0;
    juce::uint32 uncompressedSize = 0;
    std::vector<int> centralExtraIds, localExtraIds;
};

// valid is set only after every counted entry and its local header were found; commentLength stays
// -1 when no end-of-central-directory record exists.
struct RawArchive
{
    bool valid = false;
    int commentLength = -1;
    std::vector<RawEntry> entries;
};

// ZIP fields are little-endian; u32 joins two u16 halves, so bytes 01 00 02 00 give 0x00020001.
int u16 (const juce::uint8* p) { return p[0] | (p[1] << 8); }
juce::uint32 u32 (const juce::uint8* p) { return (juce::uint32) u16 (p) | ((juce::uint32) u16 (p + 2) << 16); }

// Walks the extra block as records of a two-byte id, a two-byte data length and that many bytes,
// so each step is 4 plus the stored length; a tail shorter than four bytes is ignored.
std::vector<int> extraIds (const juce::uint8* p, int length)
{
    std::vector<int> ids;

    for (int pos = 0; pos + 4 <= length; pos += 4 + u16 (p + pos + 2))
        ids.push_back (u16 (p + pos));

    return ids;
}

// Reads the central directory and each entry's local header straight from the bytes,
// so that what the framework's reader hides (modes, methods, extra fields) can be checked.
RawArchive parseZip (const char* data, int size)
{
    RawArchive archive;
    const auto* bytes = reinterpret_cast<const juce::uint8*> (data);

    // The end-of-central-directory record is 22 fixed bytes and may be followed by a comment of up
    // to 65535 bytes, so the search runs backwards over that window and stops at the last
    // signature in the file.
    int eocd = -1;
    for (int i = size - 22; i >= 0 && i >= size - 22 - 65535; --i)
        if (u32 (bytes + i) == 0x06054b50)
        {
            eocd = i;
            break;
        }

    if (eocd < 0)
        return archive;

    // Offsets 10, 16 and 20 of the record hold the total entry count, the central directory's
    // offset from the archive start and the archive comment length.
    const int count = u16 (bytes + eocd + 10);
    auto pos = (int) u32 (bytes + eocd + 16);
    archive.commentLength = u16 (bytes + eocd + 20);

    for (int i = 0; i < count; ++i)
    {
        const auto* h = bytes + pos;
        // A central header is 46 fixed bytes followed by name, extra and comment; a short header
        // or wrong signature returns with valid still false.
        if (pos + 46 > size || u32 (h) != 0x02014b50)
            return archive;

        RawEntry e;
        const int nameLength = u16 (h + 28), extraLength = u16 (h + 30), commentLength = u16 (h + 32);
        // Byte 5 is the high byte of "version made by", the host system.
        e.madeBySystem = h[5];
        e.flags = u16 (h + 8);
        e.method = u16 (h + 10);
        e.uncompressedSize = u32 (h + 24);
        e.mode = (int) (u32 (h + 38) >> 16);
        e.name = juce::String::fromUTF8 (reinterpret_cast<const char*> (h + 46), nameLength);
        e.centralExtraIds = extraIds (h + 46 + nameLength, extraLength);

        // Offset 42 is the local header's offset; in that 30-byte header the name length at 26 and
        // extra length at 28 locate its own extra block, which is separate from the central one.
        const auto* local = bytes + u32 (h + 42);
        if (u32 (local) != 0x04034b50)
            return archive;
        e.localExtraIds = extraIds (local + 30 + u16 (local + 26), u16 (local + 28));

        archive.entries.push_back (e);
        // Skips the variable-length parts to reach the next central header.
        pos += 46 + nameLength + extraLength + commentLength;
    }

    archive.valid = true;
    return archive;
}

struct ExpectedEntry
{
    juce::String name;
    int method;
    int mode;
};

struct ArchiveCase
{
    const char* label;
    const char* data;
    int size;
    std::vector<ExpectedEntry> entries;
};

// Octal st_mode values: 040755 a directory with rwxr-xr-x, 0100755 an executable regular file,
// 0100644 a regular file writable only by its owner.
constexpr int dirMode = 040755, exeMode = 0100755, textMode = 0100644;

// Entries are listed in archive order because the test compares by index; method 0 is stored and 8
// deflated, and every folder entry is stored.
std::vector<ArchiveCase> archiveCases()
{
    const juce::String p (product::name);

    return {
        { "lv2_zip", BinaryData::lv2_zip, BinaryData::lv2_zipSize, { { p + ".lv2/", 0, dirMode }, { p + ".lv2/lib" + p + ".so", 8, exeMode }, { p + ".lv2/ui.ttl", 8, textMode }, { p + ".lv2/manifest.ttl", 8, textMode }, { p + ".lv2/dsp.ttl", 8, textMode } } },
        { "clap_zip", BinaryData::clap_zip, BinaryData::clap_zipSize, { { p + ".clap", 8, exeMode } } },
        { "vst3_zip", BinaryData::vst3_zip, BinaryData::vst3_zipSize, { { p + ".vst3/", 0, dirMode }, { p + ".vst3/Contents/", 0, dirMode }, { p + ".vst3/Contents/x86_64-linux/", 0, dirMode }, { p + ".vst3/Contents/x86_64-linux/" + p + ".so", 8, exeMode }, { p + ".vst3/Contents/Resources/", 0, dirMode }, { p + ".vst3/Contents/Resources/moduleinfo.json", 8, textMode } } },
    };
}

// An x86-64 ELF shared object: what the hosts will dlopen.
bool isX86_64SharedObject (const juce::MemoryBlock& data)
{
    // Checks the ELF magic, class byte 2, then e_type at 16 and e_machine at 18, read
    // little-endian with u16.
    const auto* b = static_cast<const juce::uint8*> (data.getData());
    return data.getSize() > 64 && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F'
           && b[4] == 2 /* 64-bit */ && u16 (b + 16) == 3 /* ET_DYN */ && u16 (b + 18) == 62 /* x86-64 */;
}

// For each comma, skips whitespace after it and reports true as soon as the next character closes
// an object or array; for example "1,\n  }" matches.
bool hasTrailingComma (const juce::String& json)
{
    for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != ',')
            continue;

        auto next = p + 1;
        while (juce::CharacterFunctions::isWhitespace (*next))
            ++next;

        if (*next == '}' || *next == ']')
            return true;
    }

    return false;
}

// The TemporaryFile only supplies an unused path; it is made a directory here and its whole tree
// is removed on destruction, so each loop iteration starts empty.
struct TempFolder
{
    juce::TemporaryFile temp;
    juce::File folder = temp.getFile();
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};
}

TEST (Archives, EntriesMethodsModesAndExtraFields)
{
    for (const auto& c : archiveCases())
    {
        SCOPED_TRACE (c.label);
        const auto archive = parseZip (c.data, c.size);
        ASSERT_TRUE (archive.valid);
        EXPECT_EQ (archive.commentLength, 0);
        ASSERT_EQ (archive.entries.size(), c.entries.size());

        for (size_t i = 0; i < c.entries.size(); ++i)
        {
            const auto& actual = archive.entries[i];
            const auto& expected = c.entries[i];
            SCOPED_TRACE (expected.name);

            EXPECT_EQ (actual.name, expected.name);
            EXPECT_EQ (actual.method, expected.method);
            EXPECT_EQ (actual.mode, expected.mode) << std::oct << actual.mode;
            EXPECT_EQ (actual.madeBySystem, 3);   // Unix
            EXPECT_EQ (actual.flags & 1, 0);   // not encrypted

            // Here the stored entries are the folders, whose size must be zero; deflated entries
            // carry file content.
            if (expected.method == 0)
            {
                EXPECT_EQ (actual.uncompressedSize, 0u);
            }
            else
            {
                EXPECT_GT (actual.uncompressedSize, 0u);
            }

            // Extended timestamp (UT) and Unix owner (ux), in both headers.
            for (const auto* ids : { &actual.centralExtraIds, &actual.localExtraIds })
            {
                EXPECT_NE (std::find (ids->begin(), ids->end(), 0x5455), ids->end());
                EXPECT_NE (std::find (ids->begin(), ids->end(), 0x7875), ids->end());
            }
        }
    }
}

TEST (Archives, ExtractToTheBundleShapeWithWorkingContent)
{
    struct Shape
    {
        const char* label;
        const char* data;
        int size;
        juce::String top;
        bool isFolder;
        juce::String sharedObject;
    };

    const juce::String p (product::name);
    const Shape shapes[] = {
        { "vst3_zip", BinaryData::vst3_zip, BinaryData::vst3_zipSize, p + ".vst3", true, p + ".vst3/Contents/x86_64-linux/" + p + ".so" },
        { "clap_zip", BinaryData::clap_zip, BinaryData::clap_zipSize, p + ".clap", false, p + ".clap" },
        { "lv2_zip", BinaryData::lv2_zip, BinaryData::lv2_zipSize, p + ".lv2", true, p + ".lv2/lib" + p + ".so" },
    };

    // Each archive is extracted into its own empty folder, so the single top-level child counted
    // below can only come from that archive.
    for (const auto& s : shapes)
    {
        SCOPED_TRACE (s.label);
        TempFolder temp;
        // false makes the stream read the embedded bytes where they are instead of copying them.
        juce::MemoryInputStream in (s.data, (size_t) s.size, false);
        juce::ZipFile zip (in);
        ASSERT_TRUE (zip.uncompressTo (temp.folder).wasOk());

        // Exactly one thing at the top: the bundle itself.
        const auto top = temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false);
        ASSERT_EQ (top.size(), 1);
        EXPECT_EQ (top[0].getFileName(), s.top);
        EXPECT_EQ (top[0].isDirectory(), s.isFolder);

        juce::MemoryBlock so;
        // The relative path with '/' separators resolves through the bundle's subfolders to the
        // shared object.
        ASSERT_TRUE (temp.folder.getChildFile (s.sharedObject).loadFileAsData (so));
        EXPECT_TRUE (isX86_64SharedObject (so));
    }
}

TEST (Archives, ModuleInfoDeclaresTheProductVersion)
{
    juce::MemoryInputStream in (BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize, false);
    juce::ZipFile zip (in);
    const auto index = zip.getIndexOfFileName (juce::String (product::name) + ".vst3/Contents/Resources/moduleinfo.json");
    // getIndexOfFileName gives -1 when no entry has that name.
    ASSERT_GE (index, 0);

    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));
    ASSERT_NE (stream, nullptr);
    const auto text = stream->readEntireStreamAsString();

    // The file is written in the VST3 tool's style, with commas after last members.
    EXPECT_TRUE (text.contains ("\"Classes\"") && text.contains ("\"Factory Info\""));
    EXPECT_TRUE (hasTrailingComma (text));

    // The parser must still yield an object from text with trailing commas, since the version is
    // read from it.
    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ (parsed.getProperty ("Version", {}).toString(), product::version);
}
