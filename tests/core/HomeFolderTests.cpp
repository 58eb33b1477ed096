/*
 * Checks how installer::lookUpHomeFolder turns HOME into a folder. Byte strings that are not valid
 * UTF-8 leave the folder empty and set an error, while a well-formed UTF-8 path comes back with
 * the same bytes. A user with no password entry and no usable HOME gets an error instead of a
 * fallback folder. That case runs in a child process, so dropping the user and group ids does not
 * change the test process.
 */
#include "TestSupport.h"

#include "core/HomeFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testing_support;

//==============================================================================
TEST (HomeFolder, PathsThatAreNotUtf8AreRefusedNotMisread)
{
    for (const char* value : { "/home/caf\xe9", "/home/\xc3\x28x", "/home/\xed\xa0\x80" })
    {
        ScopedEnv home ("HOME", value);
        juce::File folder;
        const auto lookup = installer::lookUpHomeFolder (folder);
        EXPECT_EQ (folder, juce::File()) << value;
        EXPECT_TRUE (lookup.error.contains ("not a valid UTF-8 path")) << lookup.error;
        // The plain getter must give the same empty result, so code that never looks at the error
        // still cannot get a misread path.
        EXPECT_EQ (installer::getHomeFolder(), juce::File());
    }

    // The same prefix with a well-formed multi-byte sequence must be accepted, so the refusals
    // above come from the encoding check and not from non-ASCII bytes as such.
    ScopedEnv home ("HOME", "/home/caf\xc3\xa9");
    juce::File folder;
    const auto lookup = installer::lookUpHomeFolder (folder);
    EXPECT_EQ (folder.getFullPathName(), juce::String::fromUTF8 ("/home/caf\xc3\xa9"));
    EXPECT_TRUE (lookup.ok);
    EXPECT_TRUE (lookup.error.isEmpty());
}

TEST (HomeFolder, NoHomeAtAllIsSaidNotReplacedByTheRoot)
{
    // A user with no password entry and no usable HOME: only a child can become one.
    const auto outcome = runInChild ([] {
        if (::setgid (54321) != 0 || ::setuid (54321) != 0)
            return std::string ("could not drop to a user without a password entry");

        // The three ways HOME can be unusable: unset, empty, and relative. Each must end in the
        // "no home folder" error and never in some folder chosen in its place.
        for (const char* value : { (const char*) nullptr, "", "relative" })
        {
            if (value == nullptr)
                ::unsetenv ("HOME");
            else
                ::setenv ("HOME", value, 1);

            juce::File folder;
            const auto lookup = installer::lookUpHomeFolder (folder);

            if (folder != juce::File() || ! lookup.error.contains ("no home folder"))
                return "HOME=" + std::string (value != nullptr ? value : "(unset)") + " gave '"
                       + folder.getFullPathName().toStdString() + "', '" + lookup.error.toStdString() + "'";
        }

        return std::string ("ok");
    });

    // The child has already run by this point. Without root its setgid fails and it returns that
    // message, so only a root run has a result worth checking.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to become a user without a password entry";

    ASSERT_TRUE (outcome.has_value());
    EXPECT_EQ (*outcome, "ok");
}
