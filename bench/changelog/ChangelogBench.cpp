// Opening the change log: from a click on "CHANGES" (panel construction, parse, first layout)
// to the first paint of the screen with the panel on it, for the embedded change log and for
// one 100 times longer (or `copies` times), printed as medians (with min and max) and as a
// ratio.
//
// The embedded log is opened through the real click on a 600 x 600 main screen. Both logs are
// also opened by the same steps the main screen takes, done here on a main screen as parent,
// so that the ratio compares like with like. Each round starts from a new main screen that has
// been painted once, as it would be on screen before the click. No display is needed.
// Usage: bench_changelog [rounds [copies]]

#include "MainComponent.h"

#include <BinaryData.h>
#include <ProductConstants.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsBetween (Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli> (end - start).count();
}

//==============================================================================
struct Samples
{
    std::vector<double> values;

    void add (double v) { values.push_back (v); }
    double min() const { return *std::min_element (values.begin(), values.end()); }
    double max() const { return *std::max_element (values.begin(), values.end()); }

    double median() const
    {
        auto sorted = values;
        std::sort (sorted.begin(), sorted.end());
        const auto n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    }
};

// Time spent in each step of one opening, and the whole of it.
struct Opening
{
    Samples build, place, paint, total;
};

//==============================================================================
// A throw-away HOME: the main screen reads and writes its settings there.
struct TemporaryHome
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("bench_changelog_home", {}, false);
    juce::String previous = juce::SystemStats::getEnvironmentVariable ("HOME", {});

    TemporaryHome()
    {
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }
};

juce::Button& buttonNamed (MainComponent& mc, const juce::String& name)
{
    for (auto* child : mc.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getName() == name)
            return *button;

    throw std::runtime_error (("no button " + name).toStdString());
}

void paintScreen (MainComponent& mc, juce::Image& image)
{
    juce::Graphics g (image);
    mc.paintEntireComponent (g, true);
}

// A main screen as it is before the click: built and painted once.
std::unique_ptr<MainComponent> makePaintedScreen (juce::Image& image)
{
    auto mc = std::make_unique<MainComponent>();
    paintScreen (*mc, image);
    return mc;
}

//==============================================================================
// The embedded log's sections `times` over under its one title line, as UTF-8 bytes the way
// the embedded one is stored.
juce::MemoryBlock makeLongChangelog (int times)
{
    const auto text = juce::String::createStringFromData (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
    const auto title = text.upToFirstOccurrenceOf ("\n", false, false);
    const auto sections = text.fromFirstOccurrenceOf ("\n", false, false).trim();

    juce::MemoryOutputStream out;
    out << title << "\n\n";

    for (int i = 0; i < times; ++i)
        out << sections << "\n\n";

    return out.getMemoryBlock();
}

// The real click, timed in two steps: the click (construction, parse, first layout) and
// the paint of the whole screen.
void openByClick (Opening& figures, juce::Image& image)
{
    auto mc = makePaintedScreen (image);
    auto& button = buttonNamed (*mc, "CHANGES");

    const auto t0 = Clock::now();
    mc->buttonClicked (&button);
    const auto t1 = Clock::now();
    paintScreen (*mc, image);
    const auto t2 = Clock::now();

    if (mc->getChangelogPanel() == nullptr || mc->getChangelogPanel()->getParentComponent() != mc.get())
        throw std::runtime_error ("CHANGES opened no change log");

    figures.build.add (millisecondsBetween (t0, t1));   // construction and layout together
    figures.paint.add (millisecondsBetween (t1, t2));
    figures.total.add (millisecondsBetween (t0, t2));
}

// The main screen's opening steps, done here with a text of our choosing.
size_t openOnHost (Opening& figures, juce::Image& image, const void* markdown, size_t size)
{
    auto mc = makePaintedScreen (image);
    std::unique_ptr<panel_changelog> panel;

    const auto t0 = Clock::now();
    const auto text = juce::String::createStringFromData (markdown, (int) size);
    panel = std::make_unique<panel_changelog> (text, product::name);
    const auto t1 = Clock::now();
    mc->addAndMakeVisible (*panel, -1);
    panel->unit = mc->getUnit();
    panel->setBounds (mc->getBounds());
    panel->setAlwaysOnTop (true);
    const auto t2 = Clock::now();
    paintScreen (*mc, image);
    const auto t3 = Clock::now();

    figures.build.add (millisecondsBetween (t0, t1));
    figures.place.add (millisecondsBetween (t1, t2));
    figures.paint.add (millisecondsBetween (t2, t3));
    figures.total.add (millisecondsBetween (t0, t3));

    const auto blocks = panel->getBlocks().size();
    panel = nullptr;   // before the screen it sits on
    return blocks;
}

//==============================================================================
void printRow (const char* label, const Samples& s)
{
    std::printf ("    %-30s %9.3f ms   (min %9.3f, max %9.3f)\n", label, s.median(), s.min(), s.max());
}

void printRatio (const char* label, const Samples& longer, const Samples& embedded)
{
    std::printf ("    %-30s %9.1f x\n", label, longer.median() / embedded.median());
}
}

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 31;
    const int copies = argc > 2 ? std::max (1, std::atoi (argv[2])) : 100;   // how much longer the long log is

    // As the installer does at start: the embedded faces need no scan of the system's fonts.
    setenv ("JUCE_FONT_PATH", "/dev/null", 0);

    TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    const auto longText = makeLongChangelog (copies);
    juce::Image image (juce::Image::RGB, 600, 600, true);

    Opening click, hostEmbedded, hostLong, coldClick;
    size_t embeddedBlocks = 0, longBlocks = 0;

    try
    {
        // The first opening in the process pays one-off costs (glyphs, the viewport's look);
        // it is shown on its own and left out of the rounds.
        openByClick (coldClick, image);
        Opening warmUp;
        openOnHost (warmUp, image, BinaryData::CHANGELOG_md, (size_t) BinaryData::CHANGELOG_mdSize);
        openOnHost (warmUp, image, longText.getData(), longText.getSize());

        for (int i = 0; i < rounds; ++i)
        {
            // Interleaved, so that a slow moment of the machine hits all three alike.
            openByClick (click, image);
            embeddedBlocks = openOnHost (hostEmbedded, image, BinaryData::CHANGELOG_md, (size_t) BinaryData::CHANGELOG_mdSize);
            longBlocks = openOnHost (hostLong, image, longText.getData(), longText.getSize());
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }

    std::printf ("change log: click on CHANGES to the first paint of the 600 x 600 screen, %d rounds\n", rounds);
    std::printf ("  embedded: %d bytes, %zu blocks; long: %zu bytes, %zu blocks (%d copies)\n\n",
                 BinaryData::CHANGELOG_mdSize, embeddedBlocks, longText.getSize(), longBlocks, copies);

    std::printf ("  embedded, real click\n");
    printRow ("click (build, parse, lay out)", click.build);
    printRow ("paint", click.paint);
    printRow ("total", click.total);
    std::printf ("    %-30s %9.3f ms   (not in the rounds)\n\n", "first click in the process", coldClick.total.values.front());

    std::printf ("  embedded, same steps on a host\n");
    printRow ("construct + parse", hostEmbedded.build);
    printRow ("add + lay out", hostEmbedded.place);
    printRow ("paint", hostEmbedded.paint);
    printRow ("total", hostEmbedded.total);
    std::printf ("\n");

    std::printf ("  long (x%d), same steps on a host\n", copies);
    printRow ("construct + parse", hostLong.build);
    printRow ("add + lay out", hostLong.place);
    printRow ("paint", hostLong.paint);
    printRow ("total", hostLong.total);
    std::printf ("\n");

    std::printf ("  long / embedded (medians, same steps)\n");
    printRatio ("construct + parse", hostLong.build, hostEmbedded.build);
    printRatio ("add + lay out", hostLong.place, hostEmbedded.place);
    printRatio ("paint", hostLong.paint, hostEmbedded.paint);
    printRatio ("total", hostLong.total, hostEmbedded.total);
    std::printf ("\n");

    const auto frame = 1000.0 / 60.0;
    const auto ratio = hostLong.total.median() / hostEmbedded.total.median();
    std::printf ("  embedded, real click   %9.3f ms  (goal: within one 60 Hz frame, %.1f ms)  %s\n",
                 click.total.median(), frame, click.total.median() <= frame ? "met" : "NOT MET");
    std::printf ("  long / embedded        %9.1f x    (goal: at most %d x, no faster than the text grows)  %s\n",
                 ratio, copies, ratio <= (double) copies ? "met" : "NOT MET");
    return 0;
}
