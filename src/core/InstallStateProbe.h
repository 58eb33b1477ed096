#pragma once

#include <juce_core/juce_core.h>

namespace installer
{

struct InstallState
{
    bool bundleExists = false;      // a file or folder (or a link to one) is at the bundle path
    juce::String installedVersion;  // "Version" of an installed VST3 bundle's module info; else empty
    bool needsUpdate = false;       // installedVersion is known and sorts before the carried version
    juce::String stateText;         // "NOT INSTALLED", "INSTALLED", "v3.1.0 NEEDS UPDATE", ...
};

/** Largest module-info file that is read; the shipped one is about 1 KiB. */
constexpr size_t maxModuleInfoSize = 1024 * 1024;

/** Deepest bracket and brace nesting accepted in a module-info file. */
constexpr int maxModuleInfoNesting = 64;

/** The "Version" value at the top level of a VST3 module-info file, as text; "" when the file is
    missing, not a regular file, larger than maxModuleInfoSize, not UTF-8, nested deeper than
    maxModuleInfoNesting, not JSON, not an object at the top, or has no usable "Version".
    Trailing commas are accepted. */
juce::String readModuleInfoVersion (const juce::File& moduleInfo);

/** What lies at one format's bundle path. Only a VST3 bundle is asked for its version (its
    "Contents/Resources/moduleinfo.json"); an installed version that sorts before productVersion
    (natural order, case ignored) needs an update. Reads only; keeps nothing. */
InstallState probeInstallState (const juce::File& bundle, bool isVst3, const juce::String& productVersion);

} // namespace installer
