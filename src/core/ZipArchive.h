#pragma once

#include "core/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace installer
{

/** One entry of a zip archive's central directory. */
struct ZipEntryInfo
{
    std::string name;   // as stored; folders end with '/'
    uint16_t method = 0;   // 0 stored, 8 deflated
    uint16_t flags = 0;
    uint16_t dosTime = 0, dosDate = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0, size = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t externalAttributes = 0;
    int64_t unixTime = -1;   // modification time (UTC) from an extended-timestamp field, if any

    bool isFolder() const noexcept { return ! name.empty() && name.back() == '/'; }
    bool isEncrypted() const noexcept { return (flags & 1) != 0; }
    bool isSymbolicLink() const noexcept { return ((externalAttributes >> 28) & 0xF) == 0xA; }
};

/** Reads the central directory of a zip archive held in memory (Zip64 included), and finds
    the data of each entry. Reads only inside the given bytes. */
class ZipArchive final
{
public:
    /** Reads the central directory; fails with "Damaged archive" when it cannot. */
    Result open (const void* data, size_t size);

    const std::vector<ZipEntryInfo>& getEntries() const noexcept { return entries; }

    /** The compressed bytes of an entry, or nullptr when its local header is damaged. */
    const uint8_t* findEntryData (const ZipEntryInfo& entry) const noexcept;

private:
    const uint8_t* bytes = nullptr;
    size_t numBytes = 0;
    std::vector<ZipEntryInfo> entries;

    JUCE_LEAK_DETECTOR (ZipArchive)
};

}   // namespace installer
