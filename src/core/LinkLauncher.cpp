#include "core/LinkLauncher.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace installer
{

namespace
{
    // Holds the started children until they exit; ChildProcess reaps in isRunning().
    class LinkProcessReaper final : private juce::Timer,
                                    public juce::DeletedAtShutdown
    {
    public:
        LinkProcessReaper() = default;

        ~LinkProcessReaper() override
        {
            stopTimer();
            sweep();
            clearSingletonInstance();
        }

        void adopt (std::unique_ptr<juce::ChildProcess> process)
        {
            children.push_back (std::move (process));

            if (! isTimerRunning())
                startTimer (250);
        }

        int sweep()
        {
            children.erase (std::remove_if (children.begin(), children.end(),
                                            [] (auto& child) { return ! child->isRunning(); }),
                            children.end());
            return (int) children.size();
        }

        JUCE_DECLARE_SINGLETON (LinkProcessReaper, false)

    private:
        std::vector<std::unique_ptr<juce::ChildProcess>> children;

        void timerCallback() override
        {
            if (sweep() == 0)
                stopTimer();
        }

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkProcessReaper)
    };

    JUCE_IMPLEMENT_SINGLETON (LinkProcessReaper)

    juce::String findInPath (const char* program)
    {
        const char* path = std::getenv ("PATH");
        auto folders = juce::StringArray::fromTokens (juce::String::fromUTF8 (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"),
                                                      ":", {});

        for (auto& folder : folders)
        {
            if (! folder.startsWithChar ('/'))
                continue;   // a relative PATH entry would depend on the working directory

            auto candidate = juce::File (folder).getChildFile (program).getFullPathName();
            struct stat info {};

            if (::stat (candidate.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
                 && ::access (candidate.toRawUTF8(), X_OK) == 0)
                return candidate;
        }

        return {};
    }

    bool onMessageThread()
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        return messageManager != nullptr && messageManager->isThisTheMessageThread();
    }
} // namespace

bool openLink (const juce::URL& address)
{
    if (! onMessageThread())
    {
        jassertfalse;   // the reaper's timer needs the message thread
        return false;
    }

    auto text = address.toString (true);

    if (text.isEmpty() || text.startsWithChar ('-'))
        return false;

    auto program = findInPath ("xdg-open");

    if (program.isEmpty())
        return false;

    auto* reaper = LinkProcessReaper::getInstance();
    reaper->sweep();

    auto process = std::make_unique<juce::ChildProcess>();

    // An argument vector, not a command line: nothing in the address reaches a shell.
    if (! process->start (juce::StringArray { program, text }, 0))
        return false;

    reaper->adopt (std::move (process));
    return true;
}

int getNumPendingLinkProcesses()
{
    if (! onMessageThread())
        return 0;

    if (auto* reaper = LinkProcessReaper::getInstanceWithoutCreating())
        return reaper->sweep();

    return 0;
}

} // namespace installer
