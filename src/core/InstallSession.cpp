/*
 * Runs the installer's work for each plugin format: it finds the home folder and format folders,
 * repairs killed runs, probes what is installed, and installs or removes selected bundles. Call
 * loadSettings first, then repairFolders, then probe and run. Each repair or run uses one lock
 * deadline for all formats.
 */
#include "core/InstallSession.h"

#include "core/BundlePaths.h"
#include "core/HomeFolder.h"
#include "core/InstallEngine.h"

namespace installer
{

InstallSession::InstallSession (juce::String name, juce::String version)
    : productName (std::move (name)), productVersion (std::move (version))
{
}

void InstallSession::loadSettings()
{
    juce::File homeFolder;
    // The failure is kept so that run returns it for every selected format.
    home = lookUpHomeFolder (homeFolder);

    if (! home.ok)
    {
        startupNotice = home.error + ": nothing can be installed";
        // Returning here leaves the format folders and settings folder empty.
        return;
    }

    settingsFolder = installer::getSettingsFolder (homeFolder);
    const auto settings = loadOrCreateSettings (settingsFolder, getDefaultFolders (homeFolder));
    formatFolders = settings.folders;
    startupNotice = settings.notice;
}

void InstallSession::repairFolders()
{
    // The deadline is shared: if the first folder uses up all of lockPatience, each later folder
    // gets just one try.
    const auto giveUpAt = lockDeadlineFromNow();
    juce::StringArray failures;

    for (auto& format : pluginFormats)
        if (auto repaired = repairBundleFolder (getBundle (format), giveUpAt); ! repaired.ok)
            failures.add (juce::String (format.name) + ": " + repaired.error);

    if (failures.isEmpty())
        return;

    const auto repairNotice = "Interrupted runs not repaired: " + failures.joinIntoString ("; ");
    startupNotice = startupNotice.isEmpty() ? repairNotice : startupNotice + "; " + repairNotice;
}

juce::File InstallSession::getBundle (const PluginFormat& format) const
{
    const auto& folder = formatFolders[(size_t) format.id];

    // A format without a folder has an empty bundle path.
    if (folder == juce::File())
        return {};

    return getBundlePath (folder, productName, format.extension);
}

InstallState InstallSession::probe (const PluginFormat& format)
{
    return probeInstallState (getBundle (format), format.hasModuleInfo, productVersion, &moduleInfoCache);
}

//==============================================================================
bool InstallSession::Report::anyFailed() const noexcept
{
    // Unselected formats hold no value and never count as failures.
    for (auto& result : results)
        if (result.has_value() && ! result->ok)
            return true;

    return false;
}

InstallSession::Report InstallSession::run (const Selection& selected, bool uninstall)
{
    Report report;
    juce::StringArray failures;
    const auto giveUpAt = lockDeadlineFromNow();

    for (auto& format : pluginFormats)
    {
        const auto index = (size_t) format.id;

        if (! selected[index])
            continue;

        // A missing home folder fails each selected format with the same reason, without touching
        // the disk.
        auto result = ! home.ok   ? home
                      : uninstall ? uninstallBundle (getBundle (format), giveUpAt)
                                  : installBundle (getBundle (format), format.getArchiveData(), format.getArchiveSize(), giveUpAt);

        if (! result.ok)
            failures.add (juce::String (format.name) + ": " + result.error);

        // Only selected indices are set. The others stay empty.
        report.results[index] = std::move (result);
    }

    report.failureText = failures.joinIntoString ("; ");
    return report;
}

}   // namespace installer
