#include "core/BundlePaths.h"

namespace installer
{

juce::File getSettingsFolder (const juce::File& home)
{
    return home.getChildFile ("Music/Quillfen");
}

FolderArray getDefaultFolders (const juce::File& home)
{
    return { home.getChildFile (".vst3"), home.getChildFile (".clap"), home.getChildFile (".lv2") };
}

juce::File getBundlePath (const juce::File& destinationFolder, const juce::String& productName,
                          const juce::String& extension)
{
    return destinationFolder.getChildFile (productName + extension);
}

} // namespace installer
