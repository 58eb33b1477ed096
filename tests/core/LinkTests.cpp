#include "TestSupport.h"

#include "core/LinkLauncher.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace
{
    // A stand-in xdg-open, first on PATH, that writes its argument count and each argument
    // (NUL-terminated) to a record file, then leaves a "done" marker.
    struct FakeXdgOpen
    {
        TempFolder temp;
        juce::File bin = temp / "bin";
        juce::File record = temp / "record";
        juce::File done = temp / "done";
        std::unique_ptr<ScopedEnv> path;

        FakeXdgOpen()
        {
            bin.createDirectory();
            auto script = bin.getChildFile ("xdg-open");
            writeFile (script,
                       "#!/bin/sh\n"
                       "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
                       + record.getFullPathName().toStdString() + "'\n"
                       "touch '" + done.getFullPathName().toStdString() + "'\n");
            ::chmod (script.getFullPathName().toRawUTF8(), 0755);

            auto oldPath = std::string (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin");
            path = std::make_unique<ScopedEnv> ("PATH", (bin.getFullPathName().toStdString() + ":" + oldPath).c_str());
        }

        bool waitUntilDone() const
        {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

            while (! done.exists() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            return done.exists();
        }

        std::vector<std::string> arguments() const
        {
            auto text = readFile (record);
            auto newline = text.find ('\n');
            std::vector<std::string> args;

            if (newline == std::string::npos)
                return args;

            args.push_back (text.substr (0, newline));   // the count first

            for (size_t pos = newline + 1; pos < text.size();)
            {
                auto end = text.find ('\0', pos);
                args.push_back (text.substr (pos, end - pos));
                pos = end + 1;
            }

            return args;
        }
    };

    // Children of this process that have exited but were never waited for.
    int countZombieChildren()
    {
        int zombies = 0;
        auto self = std::to_string (::getpid());

        if (DIR* proc = ::opendir ("/proc"))
        {
            while (auto* e = ::readdir (proc))
            {
                auto stat = readFile (juce::File ("/proc/" + juce::String (e->d_name) + "/stat"));
                auto close = stat.rfind (')');

                if (close == std::string::npos || close + 4 >= stat.size())
                    continue;

                // "... ) S PPID ..."
                auto state = stat[close + 2];
                auto rest = stat.substr (close + 4);
                auto ppid = rest.substr (0, rest.find (' '));

                if (ppid == self && state == 'Z')
                    ++zombies;
            }

            ::closedir (proc);
        }

        return zombies;
    }

    // Runs the message loop once for the given time (it cannot be restarted in one process).
    void runMessageLoopFor (int milliseconds)
    {
        juce::Timer::callAfterDelay (milliseconds, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
} // namespace

TEST (LinkLauncher, AddressIsOneArgumentAndNothingIsInterpretedAndTheChildIsReaped)
{
    FakeXdgOpen fake;
    auto marker = fake.temp / "touched";
    auto address = juce::String ("https://example.com/a b/$(touch ") + marker.getFullPathName()
                    + ")/`touch " + marker.getFullPathName() + "`/\"quoted\"/'single';x|y&z";
    juce::URL url (address);
    ASSERT_EQ (url.toString (true), address);

    ASSERT_TRUE (installer::openLink (url));
    ASSERT_TRUE (fake.waitUntilDone());

    auto args = fake.arguments();
    ASSERT_EQ (args.size(), 2u);
    EXPECT_EQ (args[0], "1");
    EXPECT_EQ (args[1], address.toStdString());
    EXPECT_FALSE (marker.exists());

    // The timer on the message thread reaps the finished child without being asked.
    runMessageLoopFor (1000);
    EXPECT_EQ (countZombieChildren(), 0);
    EXPECT_EQ (installer::getNumPendingLinkProcesses(), 0);
}

TEST (LinkLauncher, RefusesOptionLikeAddressesAndAMissingXdgOpen)
{
    {
        FakeXdgOpen fake;
        EXPECT_FALSE (installer::openLink (juce::URL ("--help")));
        EXPECT_FALSE (installer::openLink (juce::URL()));
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_FALSE (fake.done.exists());
    }

    TempFolder empty;
    ScopedEnv path ("PATH", empty.get().getFullPathName().toRawUTF8());
    EXPECT_FALSE (installer::openLink (juce::URL ("https://example.com/")));
}

TEST (LinkLauncher, QueryPartReachesXdgOpenAsTheUrlWritesIt)
{
    FakeXdgOpen fake;
    juce::URL url ("mailto:help@example.com?subject=Hello there&body=a\"b");
    ASSERT_TRUE (installer::openLink (url));
    ASSERT_TRUE (fake.waitUntilDone());

    auto args = fake.arguments();
    ASSERT_EQ (args.size(), 2u);
    EXPECT_EQ (args[0], "1");
    EXPECT_EQ (args[1], url.toString (true).toStdString());
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
