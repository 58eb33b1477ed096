#include "BenchArchives.h"

#if QF_BENCH_HAVE_PAYLOAD
 #include <BinaryData.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace bench
{

namespace
{
    const char* const product = "CorvaneReverb3";

   #if ! QF_BENCH_HAVE_PAYLOAD
    // Bytes that deflate about 4:1, like the plug-in's shared objects.
    void writeCompressible (const juce::File& file, size_t size, uint32_t seed)
    {
        static const char* const words[] = { "mov", "rax", "rbx", "call", "jmp", "push", "pop", "lea",
                                             "xor", "add", "sub", "cmp", "ret", "nop", "test", "and" };
        std::string out;
        out.reserve (size + 16);
        uint32_t state = seed * 2654435761u + 1;

        while (out.size() < size)
        {
            state = state * 1664525u + 1013904223u;
            out += words[(state >> 24) & 15];
            out += (char) ('0' + ((state >> 8) & 7));
            out += ' ';
        }

        out.resize (size);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (out.data(), out.size());
    }

    void makeArchive (const juce::File& stage, const juce::String& bundleName, const juce::File& zip)
    {
        auto command = "cd '" + stage.getFullPathName() + "' && zip -q -r '" + zip.getFullPathName() + "' '" + bundleName + "'";

        if (std::system (command.toRawUTF8()) != 0)
        {
            std::fprintf (stderr, "zip failed: %s\n", command.toRawUTF8());
            std::exit (1);
        }
    }

    void makeStandInArchives (const juce::File& stage, const juce::File& folder)
    {
        auto vst3 = stage.getChildFile (juce::String (product) + ".vst3");
        writeCompressible (vst3.getChildFile ("Contents/x86_64-linux/CorvaneReverb3.so"), 28 * 1000 * 1000, 1);
        vst3.getChildFile ("Contents/Resources/moduleinfo.json").replaceWithText ("{ \"Version\": \"3.2.1\", }");
        auto clap = stage.getChildFile (juce::String (product) + ".clap");
        writeCompressible (clap, 28 * 1000 * 1000, 2);
        auto lv2 = stage.getChildFile (juce::String (product) + ".lv2");
        writeCompressible (lv2.getChildFile ("libCorvaneReverb3.so"), 28 * 1000 * 1000, 3);

        for (auto* ttl : { "manifest.ttl", "dsp.ttl", "ui.ttl" })
            writeCompressible (lv2.getChildFile (ttl), 4000, 4);

        for (auto* ext : { ".vst3", ".clap", ".lv2" })
            makeArchive (stage, juce::String (product) + ext, folder.getChildFile (juce::String (ext).substring (1) + ".zip"));

        stage.deleteRecursively();
    }
   #endif
} // namespace

Archives::Archives (const juce::File& workFolder, bool withFiles)
{
    auto folder = workFolder.getChildFile ("archives");
    folder.createDirectory();

   #if QF_BENCH_HAVE_PAYLOAD
    source = "embedded payload (BinaryData)";
    struct Entry { const char* ext; const char* data; int size; };

    for (auto& e : { Entry { ".vst3", BinaryData::vst3_zip, BinaryData::vst3_zipSize },
                     Entry { ".clap", BinaryData::clap_zip, BinaryData::clap_zipSize },
                     Entry { ".lv2", BinaryData::lv2_zip, BinaryData::lv2_zipSize } })
    {
        Archive a;
        a.bundleName = juce::String (product) + e.ext;
        a.folderName = e.ext;
        a.data = e.data;
        a.size = (size_t) e.size;
        a.file = folder.getChildFile (juce::String (e.ext).substring (1) + ".zip");

        if (withFiles)
            a.file.replaceWithData (e.data, a.size);
        list.push_back (a);
    }
   #else
    source = "generated stand-in archives (about 28 MB per format, zipped with Info-ZIP zip)";
    juce::ignoreUnused (withFiles);     // unzip's copies are made anyway
    auto stage = workFolder.getChildFile ("stage");

    // Made in a child process, so none of the generator's memory shows in our figures.
    if (auto pid = ::fork(); pid == 0)
    {
        makeStandInArchives (stage, folder);
        ::_exit (0);
    }
    else
    {
        int status = 0;

        if (pid < 0 || ::waitpid (pid, &status, 0) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            std::fprintf (stderr, "could not make the stand-in archives\n");
            std::exit (1);
        }
    }

    for (auto* ext : { ".vst3", ".clap", ".lv2" })
    {
        Archive a;
        a.bundleName = juce::String (product) + ext;
        a.folderName = ext;
        a.file = folder.getChildFile (juce::String (ext).substring (1) + ".zip");

        // A read-only file mapping behaves like data embedded in the executable.
        mappings.push_back (std::make_unique<juce::MemoryMappedFile> (a.file, juce::MemoryMappedFile::readOnly));
        a.data = mappings.back()->getData();
        a.size = mappings.back()->getSize();
        list.push_back (a);
    }
   #endif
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
            return kib * 1024;
        }
    }

    return 0;
}

} // namespace bench
