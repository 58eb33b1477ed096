#include "core/InstallStateProbe.h"

#include "core/PosixFiles.h"
#include "core/TextChecks.h"

namespace installer
{

juce::String readModuleInfoVersion (const juce::File& moduleInfo)
{
    auto read = posix::readRegularFileCapped (moduleInfo, maxModuleInfoSize);

    if (read.status != posix::CappedRead::Status::ok)
        return {};

    auto bytes = text::withoutByteOrderMark (read.bytes);

    if (! text::isValidUtf8 (bytes) || ! text::jsonNestingWithin (bytes, maxModuleInfoNesting))
        return {};

    auto parsed = juce::JSON::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
        return {};

    auto version = object->getProperty ("Version");

    // Objects and arrays would print as an address or nothing useful.
    if (version.isString() || version.isInt() || version.isInt64() || version.isDouble())
        return version.toString();

    return {};
}

InstallState probeInstallState (const juce::File& bundle, bool isVst3, const juce::String& productVersion)
{
    InstallState state;
    state.bundleExists = bundle.exists();

    if (! state.bundleExists)
    {
        state.stateText = "NOT INSTALLED";
        return state;
    }

    if (isVst3)
        state.installedVersion = readModuleInfoVersion (bundle.getChildFile ("Contents/Resources/moduleinfo.json"));

    state.needsUpdate = state.installedVersion.isNotEmpty()
                         && state.installedVersion.compareNatural (productVersion, false) < 0;

    state.stateText = (state.installedVersion.isNotEmpty() ? "v" + state.installedVersion + " " : juce::String())
                       + (state.needsUpdate ? "NEEDS UPDATE" : "INSTALLED");
    return state;
}

} // namespace installer
