#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Temporary folders and files for tests: every fixture step that fails throws, so a test never
// goes on checking something other than what it set up.
namespace testing_support
{

/** Throws std::runtime_error naming the step and errno when a fixture step failed. */
void check (bool succeeded, const std::string& step);

/** A fresh folder under the temporary folder, removed with everything in it afterwards. */
class TempFolder final
{
public:
    TempFolder();
    ~TempFolder();

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const char* child) const { return folder.getChildFile (child); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

/** Sets (or with nullptr unsets) an environment variable for the lifetime of the object. */
class ScopedEnv final
{
public:
    ScopedEnv (const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnv)
};

/** A fresh folder as HOME while the object lives. */
struct TemporaryHome final
{
    TemporaryHome() = default;

    juce::File operator/ (const char* child) const { return folder.getChildFile (child); }
    juce::File operator/ (const juce::String& child) const { return folder.getChildFile (child); }

    TempFolder temp;
    const juce::File folder = temp.get();
    ScopedEnv home { "HOME", folder.getFullPathName().toRawUTF8() };

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};

/** folder / (product name + extension): where the installer puts that format's bundle. */
juce::File productBundle (const juce::File& folder, const char* extension);

/** The names in a folder, without "." and ".."; nullopt when it cannot be listed. */
std::optional<std::vector<std::string>> namesIn (const std::string& folder);

/** Creates the folder and any missing parents; throws when it cannot. */
void makeFolder (const juce::File& folder);

/** A file tree as (relative path -> description) for exact comparisons. Folders map to
    "dir:<mode>", files to "file:<mode>:<content>", links to "link:<target>", anything else
    (named pipes, sockets) to "special:<st_mode>" without being opened. */
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot (const juce::File& root);

/** Writes files (path -> content) under root, creating folders; throws when a step fails. */
void writeTree (const juce::File& root, const std::map<std::string, std::string>& files);

/** Names in a folder that start with '.' (hidden leftovers). */
std::vector<std::string> hiddenNames (const juce::File& folder);

/** The file's bytes; empty when it cannot be read (callers also probe files that may vanish). */
std::string readFile (const juce::File& file);

/** Creates or replaces a file; throws std::runtime_error when any step fails. */
void writeFile (const juce::File& file, const std::string& content);

}   // namespace testing_support
