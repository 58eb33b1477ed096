#include "EngineFixtures.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace engine_fixtures
{

using namespace testing_support;

ZipItem fileItem (const std::string& name, std::string data, bool deflate)
{
    ZipItem item;
    item.name = name;
    item.data = std::move (data);
    item.deflate = deflate;
    return item;
}

std::vector<ZipItem> vst3Items (const std::string& version, size_t libSize, uint32_t seed)
{
    return { folderItem (vst3Name + "/"),
             folderItem (vst3Name + "/Contents/"),
             folderItem (vst3Name + "/Contents/x86_64-linux/"),
             fileItem (vst3Name + "/Contents/x86_64-linux/" + libraryName, compressibleBytes (libSize, seed)),
             folderItem (vst3Name + "/Contents/Resources/"),
             fileItem (vst3Name + "/Contents/Resources/moduleinfo.json", "{\"Version\": \"" + version + "\"}") };
}

std::vector<ZipItem> clapItems (uint32_t seed)
{
    return { fileItem (clapName, compressibleBytes (150000, seed)) };
}

std::vector<ZipItem> lv2Items()
{
    return { fileItem (lv2Name + "/lib" + libraryName, compressibleBytes (120000, 3), false),
             fileItem (lv2Name + "/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"),
             fileItem (lv2Name + "/sub/deeper/empty.ttl", "") };
}

std::vector<ZipItem> largeVst3Items (uint32_t seed, size_t files)
{
    auto items = vst3Items (product::version, 1000, seed);

    for (size_t i = 0; i < files; ++i)
        items.push_back (fileItem (vst3Name + "/Contents/Resources/data/part" + std::to_string (i) + ".bin",
                                   compressibleBytes (64 * 1024, seed * 1000 + (uint32_t) i)));

    return items;
}

juce::File vst3In (const juce::File& folder)
{
    return folder.getChildFile (juce::String (vst3Name));
}

installer::Result install (const juce::File& bundle, const std::string& zip)
{
    return installer::installBundle (bundle, zip.data(), zip.size());
}

std::string describe (const installer::Result& r)
{
    return std::string (r.ok ? "ok" : "failed") + "|" + r.error.toStdString();
}

TreeSnapshot makeOldBundle (const juce::File& bundle, const juce::File& outside)
{
    writeTree (bundle, { { "Contents/x86_64-linux/" + libraryName, "old library" },
                         { "Contents/Resources/moduleinfo.json", "{\"Version\": \"" + olderVersion + "\"}" },
                         { "Contents/Resources/extra-from-3.1.txt", "extra" } });
    writeTree (outside, { { "precious.txt", "do not touch" } });
    check (::symlink (outside.getFullPathName().toRawUTF8(),
                      bundle.getChildFile ("Contents/link-out").getFullPathName().toRawUTF8())
               == 0,
           "symlink to the outside folder");
    return snapshot (bundle);
}

bool hasStagingFolder (const juce::File& folder)
{
    for (auto& name : hiddenNames (folder))
        if (name.find (".qf-staging-") != std::string::npos)
            return true;

    return false;
}

void chownTree (const juce::File& root, uid_t uid, gid_t gid)
{
    auto path = root.getFullPathName().toStdString();
    check (::lchown (path.c_str(), uid, gid) == 0, "chown " + path);

    struct stat info = {};
    check (::lstat (path.c_str(), &info) == 0, "lstat " + path);

    if (! S_ISDIR (info.st_mode))
        return;

    auto names = namesIn (path);
    check (names.has_value(), "list " + path);

    for (auto& name : *names)
        chownTree (root.getChildFile (juce::String (name)), uid, gid);
}

bool killedAtStep (const std::function<void()>& fn,
                   const std::function<bool (installer::steps::Step, std::string_view)>& killHere)
{
    auto pid = ::fork();
    check (pid >= 0, "fork");

    if (pid == 0)
    {
        installer::steps::setStepHook ([&] (installer::steps::Step step, std::string_view detail) {
            if (killHere (step, detail))
                ::raise (SIGKILL);
        });

        fn();
        ::_exit (0);
    }

    int status = 0;
    check (::waitpid (pid, &status, 0) == pid, "wait for the child");
    return WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;
}

std::string whichTree (const TreeSnapshot& now, const std::vector<std::pair<std::string, TreeSnapshot>>& named)
{
    if (now.empty())
        return "gone";

    for (auto& [name, tree] : named)
        if (now == tree)
            return name;

    return "other";
}

//==============================================================================
StepLog::StepLog()
{
    installer::steps::setStepHook ([this] (installer::steps::Step step, std::string_view detail) {
        steps.emplace_back (step, std::string (detail));
    });
}

StepLog::~StepLog()
{
    installer::steps::setStepHook ({});
}

int StepLog::find (installer::steps::Step step, const std::string& detail) const
{
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].first == step && (detail.empty() || steps[i].second == detail))
            return (int) i;

    return -1;
}

int StepLog::findLast (installer::steps::Step step) const
{
    for (auto i = (int) steps.size() - 1; i >= 0; --i)
        if (steps[(size_t) i].first == step)
            return i;

    return -1;
}

std::string StepLog::toString() const
{
    std::string text;

    for (auto& [step, detail] : steps)
        text += std::string (installer::steps::getStepName (step)) + (detail.empty() ? "" : " " + detail) + "\n";

    return text;
}

}   // namespace engine_fixtures
