/*
 * Parses a zip archive's central directory straight from a buffer the caller owns. open finds the
 * end record by scanning backwards, follows it (or its Zip64 records) to the directory, and
 * decodes each fixed 46-byte entry header and its name, extra and comment parts into a
 * ZipEntryInfo. Each read is checked against numBytes first, written as subtractions so that sums
 * cannot wrap. Only the pointer and size are kept, so the buffer must outlive later findEntryData
 * calls, which locate an entry's compressed bytes through its local header.
 */
#include "core/ZipArchive.h"

namespace installer
{

namespace
{
    // Little-endian reads, the byte order of every multi-byte zip field; the caller must already
    // have checked that the bytes exist.
    uint16_t read16 (const uint8_t* p) noexcept { return (uint16_t) (p[0] | (p[1] << 8)); }
    uint32_t read32 (const uint8_t* p) noexcept { return (uint32_t) read16 (p) | ((uint32_t) read16 (p + 2) << 16); }
    uint64_t read64 (const uint8_t* p) noexcept { return (uint64_t) read32 (p) | ((uint64_t) read32 (p + 4) << 32); }

    constexpr uint32_t endOfDirectorySignature = 0x06054b50;
    constexpr uint32_t zip64LocatorSignature = 0x07064b50;
    constexpr uint32_t zip64EndSignature = 0x06064b50;
    constexpr uint32_t directoryEntrySignature = 0x02014b50;
    constexpr uint32_t localHeaderSignature = 0x04034b50;

    Result damaged() { return Result::failure ("Damaged archive"); }

    // The extended-timestamp field (0x5455) holds the true modification time in UTC; the DOS
    // date and time only hold the zipping machine's local time.
    void applyTimestampExtra (ZipEntryInfo& entry, const uint8_t* extra, size_t extraSize)
    {
        // Walks the extra field as id, length, data records. A record that runs past the end stops
        // the walk without error, leaving unixTime as it was.
        for (size_t pos = 0; pos + 4 <= extraSize;)
        {
            auto id = read16 (extra + pos);
            size_t length = read16 (extra + pos + 2);
            pos += 4;

            if (pos + length > extraSize)
                return;

            // Bit 0 of the flag byte says a 4-byte modification time follows; it goes through
            // int32_t, so it is sign-extended into the 64-bit field.
            if (id == 0x5455 && length >= 5 && (extra[pos] & 1) != 0)
                entry.unixTime = (int32_t) read32 (extra + pos + 1);

            pos += length;
        }
    }

    // Replaces the 32-bit fields that overflowed with the values of the Zip64 extra field.
    bool applyZip64Extra (ZipEntryInfo& entry, const uint8_t* extra, size_t extraSize)
    {
        // 0xFFFFFFFF in a 32-bit field means its true value is in the Zip64 record. That record
        // stores only such fields, in the order size, compressed size, offset, so each is taken
        // only when needed.
        bool needSize = entry.size == 0xFFFFFFFFu;
        bool needCompressed = entry.compressedSize == 0xFFFFFFFFu;
        bool needOffset = entry.localHeaderOffset == 0xFFFFFFFFu;

        if (! (needSize || needCompressed || needOffset))
            return true;

        for (size_t pos = 0; pos + 4 <= extraSize;)
        {
            auto id = read16 (extra + pos);
            size_t length = read16 (extra + pos + 2);
            pos += 4;

            // Unlike the timestamp walk, a broken record fails here, and so does a missing 0x0001
            // record when some field needs it.
            if (pos + length > extraSize)
                return false;

            if (id == 0x0001)
            {
                const uint8_t* p = extra + pos;
                const uint8_t* end = p + length;

                auto take = [&] (uint64_t& field) {
                    if (p + 8 > end)
                        return false;

                    field = read64 (p);
                    p += 8;
                    return true;
                };

                return (! needSize || take (entry.size))
                       && (! needCompressed || take (entry.compressedSize))
                       && (! needOffset || take (entry.localHeaderOffset));
            }

            pos += length;
        }

        return false;
    }
}   // namespace

Result ZipArchive::open (const void* data, size_t size)
{
    bytes = static_cast<const uint8_t*> (data);
    numBytes = size;
    // Reset first, so a failed open leaves no entries from an earlier archive.
    entries.clear();

    if (bytes == nullptr || numBytes < 22)
        return damaged();

    // The end record sits in the last 22 + 65535 bytes (its comment is at most 65535 long).
    size_t endRecord = numBytes;
    // Example: with numBytes 100, lowest is 0 and the scan starts at 78, the last offset where a
    // 22-byte record fits.
    auto lowest = numBytes > 22 + 65535 ? numBytes - (22 + 65535) : 0;

    for (size_t pos = numBytes - 22 + 1; pos-- > lowest;)
    {
        // The match nearest the end wins, but only if its comment length (at offset 20) keeps the
        // record inside the buffer.
        if (read32 (bytes + pos) == endOfDirectorySignature
            && pos + 22 + read16 (bytes + pos + 20) <= numBytes)
        {
            endRecord = pos;
            break;
        }
    }

    if (endRecord == numBytes)
        return damaged();

    uint64_t count = read16 (bytes + endRecord + 10);
    uint64_t directorySize = read32 (bytes + endRecord + 12);
    uint64_t directoryOffset = read32 (bytes + endRecord + 16);

    // Any saturated field means Zip64: the locator is the 20 bytes just before the end record, and
    // it holds the Zip64 end record's offset at +8.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu)
    {
        if (endRecord < 20 || read32 (bytes + endRecord - 20) != zip64LocatorSignature)
            return damaged();

        auto zip64End = read64 (bytes + endRecord - 20 + 8);

        // The Zip64 end record needs 56 bytes, which covers count, size and offset at 32, 40 and
        // 48.
        if (zip64End > numBytes || numBytes - zip64End < 56 || read32 (bytes + zip64End) != zip64EndSignature)
            return damaged();

        count = read64 (bytes + zip64End + 32);
        directorySize = read64 (bytes + zip64End + 40);
        directoryOffset = read64 (bytes + zip64End + 48);
    }

    // Written as a subtraction so that offset plus size cannot wrap.
    if (directoryOffset > numBytes || directorySize > numBytes - directoryOffset)
        return damaged();

    // Every directory entry takes at least 46 bytes, which bounds a lying count.
    if (count > directorySize / 46)
        return damaged();

    // The reservation is bounded by the check above: a 460-byte directory admits at most 10
    // entries.
    entries.reserve ((size_t) count);
    size_t pos = (size_t) directoryOffset;
    auto directoryEnd = (size_t) (directoryOffset + directorySize);

    for (uint64_t i = 0; i < count; ++i)
    {
        if (directoryEnd - pos < 46 || read32 (bytes + pos) != directoryEntrySignature)
            return damaged();

        const uint8_t* h = bytes + pos;
        size_t nameLength = read16 (h + 28), extraLength = read16 (h + 30), commentLength = read16 (h + 32);

        // The name, extra field and comment must all end before the directory does.
        if (directoryEnd - pos - 46 < nameLength + extraLength + commentLength)
            return damaged();

        ZipEntryInfo entry;
        entry.flags = read16 (h + 8);
        entry.method = read16 (h + 10);
        entry.dosTime = read16 (h + 12);
        entry.dosDate = read16 (h + 14);
        entry.crc32 = read32 (h + 16);
        entry.compressedSize = read32 (h + 20);
        entry.size = read32 (h + 24);
        entry.externalAttributes = read32 (h + 38);
        entry.localHeaderOffset = read32 (h + 42);
        entry.name.assign (reinterpret_cast<const char*> (h + 46), nameLength);

        if (! applyZip64Extra (entry, h + 46 + nameLength, extraLength))
            return damaged();

        // Runs after the Zip64 pass; the two passes read the same extra bytes independently.
        applyTimestampExtra (entry, h + 46 + nameLength, extraLength);

        entries.push_back (std::move (entry));
        pos += 46 + nameLength + extraLength + commentLength;
    }

    return Result::success();
}

const uint8_t* ZipArchive::findEntryData (const ZipEntryInfo& entry) const noexcept
{
    auto offset = entry.localHeaderOffset;

    if (offset > numBytes || numBytes - offset < 30 || read32 (bytes + offset) != localHeaderSignature)
        return nullptr;

    // The local header's own name and extra lengths are used, since they can differ from the
    // directory entry's. Because offset is at most numBytes here, the sum cannot wrap.
    uint64_t dataStart = offset + 30 + read16 (bytes + offset + 26) + read16 (bytes + offset + 28);

    // The whole compressed payload must lie inside the buffer before a pointer to it is returned.
    if (dataStart > numBytes || numBytes - dataStart < entry.compressedSize)
        return nullptr;

    return bytes + dataStart;
}

}   // namespace installer
