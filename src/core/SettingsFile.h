#pragma once

#include "core/PluginFormats.h"
#include "core/Result.h"

#include <array>
#include <string_view>
#include <vector>

namespace installer
{

/** Destination folders, one per row of pluginFormats, in its order. */
using FolderArray = std::array<juce::File, numFormats>;

enum class SettingsOutcome
{
    loaded,   // the file was read; its paths replaced the defaults they name
    notWellFormed,   // the file exists but was refused (unreadable, not a regular file, too large,
    // not UTF-8, not well-formed XML); defaults kept, file untouched
    written,   // the file was missing and has been written with the defaults
    notWritten   // the file was missing and could not be written; defaults kept
};

struct SettingsResult
{
    SettingsOutcome outcome = SettingsOutcome::notWritten;
    FolderArray folders;
    Result file;   // a failure says why the file was refused or not written

    /** One line for the main screen's status line when the user should know that the settings
        file was not followed, e.g. "Settings file not read (not UTF-8): using the default
        folders". Empty when there is nothing to say, also when the file was missing. */
    juce::String notice;
};

/** Largest settings file that is read; real ones are well under 1 KiB. */
constexpr size_t maxSettingsFileSize = 64 * 1024;

/** Deepest element nesting accepted in a settings file; real ones have one element. */
constexpr int maxSettingsNesting = 16;

/** settingsFolder / "ToolcrateSettings.txt" */
juce::File getSettingsFile (const juce::File& settingsFolder);

/** The exact bytes of a settings file naming these folders: what juce::XmlElement::writeTo
    writes with a default TextFormat (declaration, CR LF line ends, attributes wrapped after 60
    characters). */
juce::String createSettingsText (const FolderArray& folders);

/** Turns a path from the settings file into a folder: "~" and "~/..." lie under
    getHomeFolder(), "~name/..." under that user's home, "/..." is absolute. Anything else, a
    "~" whose home is unknown, and empty text give an empty File: a relative path would depend
    on the working directory. */
juce::File resolveSettingsPath (const juce::String& path);

/** What loadOrCreateSettings makes of an existing settings file's bytes, with the same checks,
    but without touching the disk: loaded (the absolute folders it names, defaults for the rest,
    and a notice naming the paths that were not absolute) or notWellFormed (the defaults, and why
    the bytes were refused). The folders the bytes named are appended to namedFolders when given,
    in format order, for the caller to create. */
SettingsResult readSettingsBytes (std::string_view bytes, const FolderArray& defaults,
                                  std::vector<juce::File>* namedFolders = nullptr);

/** The whole settings step. When anything is at the settings file's name it is read, following
    a link; what is not a readable regular file (a folder, a device, a pipe, a link that leads
    nowhere or in a loop) is refused with the reason. A regular file is read with expat (at
    most maxSettingsFileSize bytes, strict UTF-8 whatever the declaration says, no DOCTYPE, so only
    the predefined entities and character references, nesting at most maxSettingsNesting, nothing
    but comments, processing instructions and white space after the outer element, whose name
    does not matter). Each non-empty path attribute of the outer element that resolves to an
    absolute path replaces that format's default, and named folders that do not exist are created
    (the result of that is ignored); the others keep the default and are named in the notice. Otherwise the defaults are written, but only into an existing settings folder and
    never over anything: a temporary file in the same folder, every write checked, flushed and
    its size verified, then renamed into place; on failure nothing is left behind. First, the
    temporary files that killed writes left in the settings folder are removed: regular files
    of ours named as this writes them (".ToolcrateSettings.txt.tmp-<pid>-<hex>") whose process
    no longer runs. */
SettingsResult loadOrCreateSettings (const juce::File& settingsFolder, const FolderArray& defaults);

}   // namespace installer
