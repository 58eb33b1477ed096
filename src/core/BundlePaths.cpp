/*
 * Derives fixed paths from a home folder: the settings folder, each format's default destination
 * indexed by its id, and a bundle path inside a destination folder.
 */
#include "core/BundlePaths.h"

namespace installer
{

juce::File getSettingsFolder (const juce::File& home)
{
    return home.getChildFile ("Music/Quillfen");
}

FolderArray getDefaultFolders (const juce::File& home)
{
    FolderArray folders;

    for (auto& format : pluginFormats)
        folders[(size_t) format.id] = home.getChildFile (format.defaultFolder);

    return folders;
}

juce::File getBundlePath (const juce::File& destinationFolder, const juce::String& productName,
                          const juce::String& extension)
{
    return destinationFolder.getChildFile (productName + extension);
}

}   // namespace installer
