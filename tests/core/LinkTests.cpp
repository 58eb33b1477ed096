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
    FakeLinkOpeners fake;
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
        FakeLinkOpeners fake;
        EXPECT_FALSE (installer::openLink (juce::URL ("--help")));
        EXPECT_FALSE (installer::openLink (juce::URL()));
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_FALSE (fake.recordOf ("xdg-open", "done").exists());
    }

    TempFolder empty;
    ScopedEnv path ("PATH", empty.get().getFullPathName().toRawUTF8());
    EXPECT_FALSE (installer::openLink (juce::URL ("https://example.com/")));
}

TEST (LinkLauncher, QueryPartReachesXdgOpenAsTheUrlWritesIt)
{
    FakeLinkOpeners fake;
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
