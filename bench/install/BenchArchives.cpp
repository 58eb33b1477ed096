/*
 * Gathers the installer's three embedded zip payloads into Archive entries that point straight at
 * the BinaryData bytes and, when asked, also writes each one to a file under the work folder for
 * unzip. WorkFolder makes a fresh temporary folder and deletes it with everything in it when
 * destroyed, so those files last only as long as it does. procStatusBytes reads one memory figure
 * of the running process.
 */
#include "BenchArchives.h"

#include <BinaryData.h>
#include <ProductConstants.h>

#include <fstream>
#include <sstream>

namespace bench
{

Archives::Archives (const juce::File& workFolder, bool withFiles)
{
    auto folder = workFolder.getChildFile ("archives");
    folder.createDirectory();

    source = "embedded payload (BinaryData)";
    struct Entry
    {
        const char* ext;
        const char* data;
        int size;
    };

    for (auto& e : { Entry { ".vst3", BinaryData::vst3_zip, BinaryData::vst3_zipSize },
                     Entry { ".clap", BinaryData::clap_zip, BinaryData::clap_zipSize },
                     Entry { ".lv2", BinaryData::lv2_zip, BinaryData::lv2_zipSize } })
    {
        Archive a;
        a.bundleName = juce::String (product::name) + e.ext;
        a.folderName = e.ext;
        a.data = e.data;
        a.size = (size_t) e.size;
        // The extension minus its dot names the file, so .vst3 becomes vst3.zip.
        a.file = folder.getChildFile (juce::String (e.ext).substring (1) + ".zip");

        if (withFiles)
            a.file.replaceWithData (e.data, a.size);
        list.push_back (a);
    }
}

size_t Archives::largest() const
{
    size_t result = 0;

    for (auto& a : list)
        result = std::max (result, a.size);

    return result;
}

WorkFolder::WorkFolder()
{
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("qf-bench-install", "", false);
    folder.createDirectory();
}

WorkFolder::~WorkFolder()
{
    folder.deleteRecursively();
}

size_t procStatusBytes (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
    {
        if (line.rfind (key, 0) == 0)
        {
            std::istringstream fields (line.substr (std::string (key).size()));
            size_t kib = 0;
            fields >> kib;
            // The figure is in kB: "VmRSS:  1234 kB" gives 1263616 bytes; 0 is returned when no
            // line starts with the key.
            return kib * 1024;
        }
    }

    return 0;
}

}   // namespace bench
