#pragma once

#include <juce_core/juce_core.h>

namespace installer
{

struct HomeFolderLookup
{
    juce::File folder;      // empty when there is no usable home folder
    juce::String problem;   // why not, for the user; empty when folder is usable
};

/** The user's home folder: HOME when it holds an absolute path, otherwise the home folder of
    the password-database entry of the real user id.

    JUCE's own lookup takes HOME="" as the root folder and a relative HOME as a path relative to
    the working directory; both would put the user's plug-ins in odd places. A path that is not
    valid UTF-8 is refused too: JUCE would misread it and split it in the wrong places.
*/
HomeFolderLookup lookUpHomeFolder();

/** lookUpHomeFolder().folder */
juce::File getHomeFolder();

} // namespace installer
