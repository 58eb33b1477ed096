#pragma once

#include <juce_core/juce_core.h>

namespace installer
{

/** The user's home folder: HOME when it holds an absolute path, otherwise the home folder of
    the password-database entry of the real user id. An empty File when neither is available.

    JUCE's own lookup takes HOME="" as the root folder and a relative HOME as a path relative to
    the working directory; both would put the user's plug-ins in odd places.
*/
juce::File getHomeFolder();

} // namespace installer
