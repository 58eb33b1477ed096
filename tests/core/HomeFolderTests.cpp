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
        const auto lookup = installer::lookUpHomeFolder();
        EXPECT_EQ (lookup.folder, juce::File()) << value;
        EXPECT_TRUE (lookup.problem.contains ("not a valid UTF-8 path")) << lookup.problem;
        EXPECT_EQ (installer::getHomeFolder(), juce::File());
    }

    ScopedEnv home ("HOME", "/home/caf\xc3\xa9");
    const auto lookup = installer::lookUpHomeFolder();
    EXPECT_EQ (lookup.folder.getFullPathName(), juce::String::fromUTF8 ("/home/caf\xc3\xa9"));
    EXPECT_TRUE (lookup.problem.isEmpty());
}

TEST (HomeFolder, NoHomeAtAllIsSaidNotReplacedByTheRoot)
{
    // A user with no password entry and no usable HOME: only a child can become one.
    const auto outcome = runInChild ([]
    {
        if (::setgid (54321) != 0 || ::setuid (54321) != 0)
            return std::string ("could not drop to a user without a password entry");

        for (const char* value : { (const char*) nullptr, "", "relative" })
        {
            if (value == nullptr)
                ::unsetenv ("HOME");
            else
                ::setenv ("HOME", value, 1);

            const auto lookup = installer::lookUpHomeFolder();

            if (lookup.folder != juce::File() || ! lookup.problem.contains ("no home folder"))
                return "HOME=" + std::string (value != nullptr ? value : "(unset)") + " gave '"
                     + lookup.folder.getFullPathName().toStdString() + "', '" + lookup.problem.toStdString() + "'";
        }

        return std::string ("ok");
    });

    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to become a user without a password entry";

    ASSERT_TRUE (outcome.has_value());
    EXPECT_EQ (*outcome, "ok");
}
