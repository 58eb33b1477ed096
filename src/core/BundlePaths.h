#pragma once

#include "core/SettingsFile.h"

namespace installer
{

/** home / "Music/Quillfen": the settings folder, a fixed path under the home folder. */
juce::File getSettingsFolder (const juce::File& home);

/** The default destination folders under a home folder: each format's defaultFolder. */
FolderArray getDefaultFolders (const juce::File& home);

/** destination folder / (productName + extension), e.g. ~/.clap/<product>.clap */
juce::File getBundlePath (const juce::File& destinationFolder, const juce::String& productName,
                          const juce::String& extension);

}   // namespace installer
