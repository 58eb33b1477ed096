/*
 * Writes zip archives into a string for tests and predicts the tree that unpacking one should
 * leave. makeZip emits a local header and the data for each item and collects the matching central
 * directory entries in a second buffer; that buffer and the end record are appended last. Both
 * header kinds take their common fields from putSharedFields, so they cannot disagree.
 * expectedTree renders items in the snapshot text form, re-rooted at a bundle, and
 * compressibleBytes supplies repeatable data that deflates well.
 */
#include "ZipWriter.h"

#include <zlib.h>

#include <stdexcept>

namespace testing_support
{

namespace
{
    // Little-endian: put16 keeps the low 16 bits, so 0x1234 appends 0x34 then 0x12.
    void put16 (std::string& s, uint32_t v)
    {
        s += (char) (v & 0xFF);
        s += (char) ((v >> 8) & 0xFF);
    }
    void put32 (std::string& s, uint32_t v)
    {
        put16 (s, v & 0xFFFF);
        put16 (s, v >> 16);
    }

    // Level 1 with negative window bits produces raw deflate without the zlib wrapper, as a zip
    // entry stores it. deflateBound lets one Z_FINISH call complete; any other outcome throws.
    std::string rawDeflate (const std::string& data)
    {
        z_stream z {};

        if (deflateInit2 (&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error ("deflateInit2 failed");

        std::string out;
        out.resize (deflateBound (&z, (uLong) data.size()));
        z.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (data.data()));
        z.avail_in = (uInt) data.size();
        z.next_out = reinterpret_cast<Bytef*> (out.data());
        z.avail_out = (uInt) out.size();
        auto status = deflate (&z, Z_FINISH);
        out.resize (z.total_out);
        deflateEnd (&z);

        if (status != Z_STREAM_END)
            throw std::runtime_error ("deflate did not finish");

        return out;
    }

    // The fields from "general purpose flags" to "file name length", which the local header and
    // the central directory entry share.
    void putSharedFields (std::string& s, const ZipItem& item, uint16_t method, uint32_t crc, size_t storedSize)
    {
        put16 (s, item.flags);
        put16 (s, method);
        put16 (s, item.dosTime);
        put16 (s, item.dosDate);
        put32 (s, crc);
        put32 (s, (uint32_t) storedSize);
        put32 (s, (uint32_t) item.data.size());
        put16 (s, (uint32_t) item.name.size());
    }
}   // namespace

// The name must not be empty; a missing slash is added, and the entry is stored, empty, with mode
// 040755.
ZipItem folderItem (const std::string& name)
{
    ZipItem item;
    item.name = name.back() == '/' ? name : name + "/";
    item.deflate = false;
    item.unixMode = 040755;
    return item;
}

std::string makeZip (const std::vector<ZipItem>& items)
{
    std::string archive, directory;

    for (auto& item : items)
    {
        auto crc = (uint32_t) crc32 (0L, reinterpret_cast<const Bytef*> (item.data.data()), (uInt) item.data.size());
        auto stored = item.deflate ? rawDeflate (item.data) : item.data;
        // 0xFFFF follows deflate (8 or 0). Any other value is written as given, like crcOverride,
        // so a test can build entries that disagree with their bytes.
        uint16_t method = item.method != 0xFFFF ? item.method : (item.deflate ? 8 : 0);

        if (item.crcOverride)
            crc = *item.crcOverride;

        // Taken before the local header so that the directory entry can point back at it.
        auto offset = (uint32_t) archive.size();

        put32 (archive, 0x04034b50);
        put16 (archive, 20);
        putSharedFields (archive, item, method, crc, stored.size());
        put16 (archive, 0);
        archive += item.name;
        archive += stored;

        put32 (directory, 0x02014b50);
        put16 (directory, (3 << 8) | 20);   // made by Unix
        put16 (directory, 20);
        putSharedFields (directory, item, method, crc, stored.size());
        put16 (directory, 0);
        put16 (directory, 0);
        put16 (directory, 0);
        put16 (directory, 0);
        // The Unix mode goes in the upper 16 bits of the external attributes.
        put32 (directory, item.unixMode << 16);
        put32 (directory, offset);
        directory += item.name;
    }

    // End record: two zero disk numbers, the entry count twice, the directory's size and offset,
    // and no comment.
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

// Folders get 0755 and files 0644. "App/x/y.so" under bundle "App" yields "" and "x" as "dir:493"
// and "x/y.so" as "file:420:" plus its data; paths outside "App/" are dropped.
TreeSnapshot expectedTree (const std::vector<ZipItem>& items, const std::string& bundleName)
{
    TreeSnapshot result;

    auto addFolders = [&] (const std::string& path) {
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

std::string compressibleBytes (size_t size, uint32_t seed)
{
    // Words drawn from a small vocabulary: about 4:1 under deflate, like a shared object.
    static const char* const words[] = { "mov", "rax", "rbx", "call", "jmp", "push", "pop", "lea",
                                         "xor", "add", "sub", "cmp", "ret", "nop", "test", "and" };
    std::string out;
    out.reserve (size + 16);
    // The same size and seed give the same bytes. Each token is one of 16 words, a digit from 0 to
    // 7 and a space, and resize trims the last overshoot.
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

}   // namespace testing_support
