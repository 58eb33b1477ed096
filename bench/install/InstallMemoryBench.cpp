// Peak resident memory while all three archives are installed, against the idle figure plus
// twice the largest archive (the goal). Figures only.
#include "BenchArchives.h"

#include "core/InstallEngine.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace
{
// A just-linked executable (or just-written archive) still has dirty pages, which the
// kernel will not drop from the resident set; write them back first, as on a user's disk.
void writeBack (const char* path)
{
    auto fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::fdatasync (fd);
        ::close (fd);
    }
}
}   // namespace

int main()
{
    bench::WorkFolder work;
    bench::Archives archives (work.get(), false);
    auto home = work.get().getChildFile ("home");
    writeBack ("/proc/self/exe");

    for (auto& a : archives.list)
        writeBack (a.file.getFullPathName().toRawUTF8());

    // Idle: everything loaded, nothing installed yet. Then restart the peak from here.
    auto idle = bench::procStatusBytes ("VmRSS:");
    std::ofstream ("/proc/self/clear_refs") << "5";
    auto peakBefore = bench::procStatusBytes ("VmHWM:");

    for (auto& a : archives.list)
    {
        auto result = installer::installBundle (home.getChildFile (a.folderName).getChildFile (a.bundleName), a.data, a.size);

        if (! result.ok)
        {
            std::fprintf (stderr, "install of %s failed: %s\n", a.bundleName.toRawUTF8(), result.error.toRawUTF8());
            return 1;
        }
    }

    auto peak = bench::procStatusBytes ("VmHWM:");
    auto goal = idle + 2 * archives.largest();
    auto mib = [] (size_t bytes) { return (double) bytes / (1024.0 * 1024.0); };

    std::printf ("archives: %s\n", archives.source.toRawUTF8());
    std::printf ("idle resident            %8.1f MiB\n", mib (idle));
    std::printf ("largest archive          %8.1f MiB\n", mib (archives.largest()));
    std::printf ("peak during install of 3 %8.1f MiB  (peak counter reset at idle to %.1f MiB)\n",
                 mib (peak), mib (peakBefore));
    std::printf ("goal: under idle + 2 x largest = %.1f MiB -> %s by %.1f MiB\n",
                 mib (goal), peak < goal ? "met" : "missed", mib (peak < goal ? goal - peak : peak - goal));
    return 0;
}
