#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

// The three archives the benchmarks install: the installer's embedded payload.
namespace bench
{

struct Archive
{
    juce::String bundleName;   // "<product>.vst3", ...
    juce::String folderName;   // ".vst3", ...
    const void* data = nullptr;
    size_t size = 0;
    juce::File file;   // the same bytes on disk, for unzip (when asked for)
};

class Archives final
{
public:
    /** withFiles: also put the archives on disk for unzip (this reads embedded ones once). */
    Archives (const juce::File& workFolder, bool withFiles);

    std::vector<Archive> list;
    juce::String source;   // where they came from, for the report
    size_t largest() const;

private:
    JUCE_DECLARE_NON_COPYABLE (Archives)
};

/** A fresh folder under the temporary folder, removed afterwards. */
class WorkFolder final
{
public:
    WorkFolder();
    ~WorkFolder();
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (WorkFolder)
};

/** A "VmXXX:" figure of /proc/self/status in bytes. */
size_t procStatusBytes (const char* key);

}   // namespace bench
