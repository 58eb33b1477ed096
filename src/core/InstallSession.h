#pragma once

#include "core/InstallStateProbe.h"
#include "core/PluginFormats.h"
#include "core/Result.h"
#include "core/SettingsFile.h"

#include <array>
#include <optional>

namespace installer
{

//==============================================================================
/** One run of the installer, without its window: where the bundles go (home folder, default
    folders, settings file), what lies there now, and installing or removing a selection of
    formats. The main screen shows what this says and passes the clicks on.
*/
class InstallSession final
{
public:
    /** Bundles are named productName + extension; an installed version that sorts before
        productVersion needs an update. */
    InstallSession (juce::String productName, juce::String productVersion);

    /** The settings step, once at start: finds the home folder, takes the default folders under
        it and reads the settings file, or writes it when it is missing (loadOrCreateSettings).
        Without a usable home folder no folder is made up: every folder stays empty, the notice
        says why and every install fails with that reason. */
    void loadSettings();

    /** Once at start, after loadSettings and before the first probe: finishes what killed runs
        left in each format's folder (repairBundleFolder), with one lock wait for all folders as
        for an install. Repairs that failed are added to the start-up notice. */
    void repairFolders();

    const juce::File& getSettingsFolder() const noexcept { return settingsFolder; }
    const FolderArray& getFormatFolders() const noexcept { return formatFolders; }

    /** One line for the status line at start: why the settings file was not followed, or why
        nothing can be installed. Empty when there is nothing to say. */
    const juce::String& getStartupNotice() const noexcept { return startupNotice; }

    /** The format's bundle path, or an empty File when the format has no folder. */
    juce::File getBundle (const PluginFormat& format) const;

    /** What lies at the format's bundle path now. Called at every paint: a module-info file that
        did not change since the last call is not parsed again. */
    InstallState probe (const PluginFormat& format);

    const ModuleInfoCache& getModuleInfoCache() const noexcept { return moduleInfoCache; }

    //==============================================================================
    using Selection = std::array<bool, numFormats>;

    struct Report
    {
        std::array<std::optional<Result>, numFormats> results;   // per format; none when not selected
        juce::String failureText;   // "CLAP: <reason>; LV2: <reason>"

        bool anyFailed() const noexcept;
    };

    /** Installs each selected format from its embedded archive, or with uninstall removes its
        bundle, one after the other in table order. A failure does not stop the others. Waiting
        for other installers' locks takes at most lockPatience for the whole run. */
    Report run (const Selection& selected, bool uninstall);

private:
    juce::String productName, productVersion;
    juce::File settingsFolder;
    FolderArray formatFolders;
    juce::String startupNotice;
    Result home;   // a failure says why there is no home folder to install into
    ModuleInfoCache moduleInfoCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallSession)
};

}   // namespace installer
