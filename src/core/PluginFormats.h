#pragma once

#include <array>
#include <cstddef>

namespace installer
{

/** The plug-in formats this installer carries, in the order of their tiles. */
enum class FormatId : size_t
{
    vst3,
    clap,
    lv2
};

//==============================================================================
/** Everything that differs between the formats, one row each. */
struct PluginFormat final
{
    FormatId id;
    const char* name;   // "VST3": the tile's name and caption, and the start of its failure line
    const char* extension;   // ".vst3": the bundle is <product name><extension>
    const char* settingsAttribute;   // "VST3_Path": the attribute of its folder in the settings file
    const char* defaultFolder;   // ".vst3": its folder under the home folder
    const char* const* archive;   // where BinaryData keeps the embedded zip's address
    int archiveSize;
    bool hasModuleInfo;   // the bundle's Contents/Resources/moduleinfo.json holds its version

    /** The embedded zip; read only once an install runs, never while static objects are built. */
    const char* getArchiveData() const noexcept { return *archive; }
    size_t getArchiveSize() const noexcept { return (size_t) archiveSize; }
};

inline constexpr size_t numFormats = 3;

/** One row per format, in FormatId order. It is constant-initialised, so static objects of other
    files (the installer's name lists) may read it while they are being built. */
extern const std::array<PluginFormat, numFormats> pluginFormats;

inline const PluginFormat& getFormat (FormatId id) noexcept { return pluginFormats[(size_t) id]; }

}   // namespace installer
