#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace installer
{

struct InstallState
{
    bool bundleExists = false;   // a file or folder (or a link to one) is at the bundle path
    juce::String installedVersion;   // an installed VST3 bundle's version as shown (readModuleInfoVersion); else empty
    bool needsUpdate = false;   // installedVersion is known and sorts before the carried version
    juce::String stateName;   // "NOT INSTALLED", "INSTALLED" or "NEEDS UPDATE"
    juce::String stateText;   // stateName, after "v<installedVersion> " when that is known
};

/** Largest module-info file that is read; the shipped one is about 1 KiB. */
constexpr size_t maxModuleInfoSize = 64 * 1024;

/** Deepest bracket and brace nesting accepted in a module-info file. */
constexpr int maxModuleInfoNesting = 64;

/** Most characters of a version that are shown. */
constexpr size_t maxShownVersionLength = 32;

/** The "Version" string at the top level of a VST3 module-info file as it is shown: its escapes
    decoded, cleaned for one line by text::cleanedForDisplay and cut to maxShownVersionLength
    characters. "" when the file is missing, not a regular file, larger than maxModuleInfoSize,
    not UTF-8, has no usable "Version" by moduleinfo::topLevelVersion (ModuleInfoReader.h) with
    maxModuleInfoNesting, or nothing of it is left to show. */
juce::String readModuleInfoVersion (const juce::File& moduleInfo);

/** readModuleInfoVersion on a module-info file's bytes, with the same checks and cap. */
juce::String parseModuleInfoVersion (std::string_view bytes);

/** Remembers the module-info file last read and its version. The probe runs at every paint,
    so a file that kept its identity (device, inode, size, change time) is not parsed again. */
class ModuleInfoCache final
{
public:
    ModuleInfoCache() = default;

    /** readModuleInfoVersion, parsing only when the file changed since the last call. */
    juce::String readVersion (const juce::File& moduleInfo);

    /** How often a file was actually read and parsed. */
    int getNumReads() const noexcept { return numReads; }

private:
    struct Identity
    {
        juce::String path;
        unsigned long long device = 0, inode = 0;
        long long size = 0, changeSeconds = 0, changeNanoseconds = 0;

        bool operator== (const Identity& other) const noexcept;
    };

    static std::optional<Identity> identify (const juce::File&);

    std::optional<Identity> lastIdentity;
    juce::String lastVersion;
    int numReads = 0;

    JUCE_DECLARE_NON_COPYABLE (ModuleInfoCache)
};

/** What lies at one format's bundle path. Only a bundle that has module information (VST3) is
    asked for its version (its "Contents/Resources/moduleinfo.json"); an installed version that
    sorts before productVersion (natural order, case ignored) needs an update. Reads only; keeps
    nothing. */
InstallState probeInstallState (const juce::File& bundle, bool hasModuleInfo, const juce::String& productVersion,
                                ModuleInfoCache* cache = nullptr);

}   // namespace installer
