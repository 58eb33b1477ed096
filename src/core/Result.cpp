#include "core/Result.h"

#include <cstring>

namespace installer
{

Result Result::fromErrno (int errorNumber)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r (errorNumber, buffer, sizeof (buffer));
    return failure (juce::String::fromUTF8 (text != nullptr ? text : "Unknown error"));
}

}   // namespace installer
