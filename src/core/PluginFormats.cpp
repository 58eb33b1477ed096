/*
 * Defines one constant row per plug-in format and checks at compile time that each row sits at the
 * index of its FormatId.
 */
#include "core/PluginFormats.h"

#include <BinaryData.h>

namespace installer
{

// Each row holds the address of BinaryData's pointer rather than the pointer itself, so the table
// needs no other file's data while it is built; only the VST3 row sets hasModuleInfo.
constexpr std::array<PluginFormat, numFormats> pluginFormats { {
    { FormatId::vst3, "VST3", ".vst3", "VST3_Path", ".vst3", &BinaryData::vst3_zip, BinaryData::vst3_zipSize, true },
    { FormatId::clap, "CLAP", ".clap", "CLAP_Path", ".clap", &BinaryData::clap_zip, BinaryData::clap_zipSize, false },
    { FormatId::lv2, "LV2", ".lv2", "LV2_Path", ".lv2", &BinaryData::lv2_zip, BinaryData::lv2_zipSize, false },
} };

// getFormat indexes this array by FormatId, so a reordered row would silently return the wrong
// format; this check stops the build instead.
static_assert (pluginFormats[(size_t) FormatId::vst3].id == FormatId::vst3
                   && pluginFormats[(size_t) FormatId::clap].id == FormatId::clap
                   && pluginFormats[(size_t) FormatId::lv2].id == FormatId::lv2,
               "rows in FormatId order");

}   // namespace installer
