#pragma once

#include "core/Result.h"

namespace installer
{

/** Finds the user's home folder: HOME when it holds an absolute path, otherwise the home folder
    of the password-database entry of the real user id. On failure folder is left empty and the
    reason is for the user.

    JUCE's own lookup takes HOME="" as the root folder and a relative HOME as a path relative to
    the working directory; both would put the user's plug-ins in odd places. A path that is not
    valid UTF-8 is refused too: JUCE would misread it and split it in the wrong places.
*/
Result lookUpHomeFolder (juce::File& folder);

/** The home folder lookUpHomeFolder finds, or an empty File. */
juce::File getHomeFolder();

/** The home folder of the named user's password-database entry; an empty File when the user is
    unknown or the entry's folder is not an absolute path. */
juce::File getHomeFolderOfUser (const juce::String& userName);

}   // namespace installer
