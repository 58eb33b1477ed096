/*
 * Turns a bundle path into an InstallState: probeInstallState checks that something exists there,
 * reads the VST3 module-info version either directly or through a ModuleInfoCache, and compares
 * that version with the carried one. readModuleInfoVersion does a capped read and hands the bytes
 * to parseModuleInfoVersion. parseModuleInfoVersion strips a byte order mark, requires UTF-8,
 * takes the top-level Version and cleans it for display. ModuleInfoCache keys its remembered
 * version on a stat identity taken both before and after each read.
 */
#include "core/InstallStateProbe.h"

#include "core/ModuleInfoReader.h"
#include "core/PosixFiles.h"
#include "core/TextChecks.h"

#include <sys/stat.h>

namespace installer
{

juce::String readModuleInfoVersion (const juce::File& moduleInfo)
{
    std::string content;

    // Any failure of the capped read gives the empty version, so only a whole, size-checked file
    // reaches the parser.
    if (! posix::readRegularFileCapped (moduleInfo, maxModuleInfoSize, content).ok)
        return {};

    return parseModuleInfoVersion (content);
}

juce::String parseModuleInfoVersion (std::string_view content)
{
    // Repeats the cap for callers that pass bytes directly, so both entry points reject the same
    // sizes.
    if (content.size() > maxModuleInfoSize)
        return {};

    const auto bytes = text::withoutByteOrderMark (content);

    if (! text::isValidUtf8 (bytes))
        return {};

    const auto version = moduleinfo::topLevelVersion (bytes, maxModuleInfoNesting);

    if (! version)
        return {};

    const auto shown = text::cleanedForDisplay (*version, maxShownVersionLength);
    return juce::String::fromUTF8 (shown.data(), (int) shown.size());
}

//==============================================================================
bool ModuleInfoCache::Identity::operator== (const Identity& other) const noexcept
{
    return path == other.path && device == other.device && inode == other.inode && size == other.size
           && changeSeconds == other.changeSeconds && changeNanoseconds == other.changeNanoseconds;
}

std::optional<ModuleInfoCache::Identity> ModuleInfoCache::identify (const juce::File& file)
{
    struct stat info = {};

    // ::stat follows symbolic links, so the identity belongs to the file a link points to; a
    // failed stat means no identity and no caching.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    return Identity { file.getFullPathName(), (unsigned long long) info.st_dev, (unsigned long long) info.st_ino,
                      (long long) info.st_size, (long long) info.st_ctim.tv_sec, (long long) info.st_ctim.tv_nsec };
}

juce::String ModuleInfoCache::readVersion (const juce::File& moduleInfo)
{
    const auto before = identify (moduleInfo);

    // A file that cannot be stat-ed never matches, so it is read on every call.
    if (before && lastIdentity && *before == *lastIdentity)
        return lastVersion;

    ++numReads;
    lastVersion = readModuleInfoVersion (moduleInfo);

    // Remembered only when the file stood still while it was read.
    const auto after = identify (moduleInfo);
    // Example: a write between the two stats changes the size or ctime, so lastIdentity is cleared
    // and the next call reads again, even though this call still returns what it parsed.
    lastIdentity = (before && after && *before == *after) ? after : std::nullopt;
    return lastVersion;
}

//==============================================================================
InstallState probeInstallState (const juce::File& bundle, bool hasModuleInfo, const juce::String& productVersion,
                                ModuleInfoCache* cache)
{
    InstallState state;
    state.bundleExists = bundle.exists();

    if (! state.bundleExists)
    {
        state.stateName = state.stateText = "NOT INSTALLED";
        return state;
    }

    if (hasModuleInfo)
    {
        const auto moduleInfo = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
        state.installedVersion = cache != nullptr ? cache->readVersion (moduleInfo) : readModuleInfoVersion (moduleInfo);
    }

    // An unknown version never asks for an update. Natural order: installed "1.10" against carried
    // "1.9" sorts after it, so the state is INSTALLED.
    state.needsUpdate = state.installedVersion.isNotEmpty()
                        && state.installedVersion.compareNatural (productVersion, false) < 0;

    state.stateName = state.needsUpdate ? "NEEDS UPDATE" : "INSTALLED";
    // Example: installed 1.2.0 against a newer carried version gives "v1.2.0 NEEDS UPDATE"; with
    // no version the text is just "INSTALLED".
    state.stateText = (state.installedVersion.isNotEmpty() ? "v" + state.installedVersion + " " : juce::String())
                      + state.stateName;
    return state;
}

}   // namespace installer
