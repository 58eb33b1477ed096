#pragma once

#include "TestFolders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Zip archives built in memory, with control over every field the install engine looks at.
namespace testing_support
{

struct ZipItem
{
    std::string name;
    std::string data;
    bool deflate = true;
    uint32_t unixMode = 0100755;   // stored modes must never reach the disk
    uint16_t dosTime = (13 << 11) | (45 << 5) | (30 / 2);   // 13:45:30
    uint16_t dosDate = ((2021 - 1980) << 9) | (6 << 5) | 15;   // 2021-06-15
    uint16_t flags = 0;
    uint16_t method = 0xFFFF;   // 0xFFFF: from deflate; anything else is written as is
    std::optional<uint32_t> crcOverride;
};

std::string makeZip (const std::vector<ZipItem>& items);

/** Folder item helper: "name/" with no data. */
ZipItem folderItem (const std::string& name);

/** The snapshot an archive made of these items unpacks to at its bundle path, with the modes
    the engine gives (0644 files, 0755 folders with umask 022). */
TreeSnapshot expectedTree (const std::vector<ZipItem>& items, const std::string& bundleName);

/** Deterministic bytes that deflate to about a quarter of their size. */
std::string compressibleBytes (size_t size, uint32_t seed);

}   // namespace testing_support
