// The staged VST3 and LV2 bundles in JUCE's plug-in hosts (no display needed), and the VST3
// bundle's moduleinfo.json checked against what the module's factory really reports.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"   // the SDK's own headers
#include "pluginterfaces/base/ipluginbase.h"
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace
{
constexpr const char* kLv2Uri = "https://quillfen.com/plugins/corvane-reverb3";

juce::File bundlesDir()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("CORVANE_BUNDLES_DIR", CORVANE_STAGED_BUNDLES));
}

juce::File vst3Module()
{
    return bundlesDir().getChildFile ("CorvaneReverb3.vst3/Contents/x86_64-linux/CorvaneReverb3.so");
}

enum class Format { vst3, lv2 };

std::string formatName (Format f)
{
    return f == Format::vst3 ? "VST3" : "LV2";
}

// The format outlives the instance it created (members are destroyed in reverse order).
struct Hosted
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

Hosted load (Format f, double rate, int blockSize)
{
    Hosted hosted;
    juce::OwnedArray<juce::PluginDescription> found;

    if (f == Format::vst3)
    {
        hosted.format = std::make_unique<juce::VST3PluginFormat>();
        hosted.format->findAllTypesForFile (found, bundlesDir().getChildFile ("CorvaneReverb3.vst3").getFullPathName());
    }
    else
    {
        hosted.format = std::make_unique<juce::LV2PluginFormat>();
        hosted.format->searchPathsForPlugins (juce::FileSearchPath (bundlesDir().getFullPathName()), true, false);
        hosted.format->findAllTypesForFile (found, kLv2Uri);
    }

    if (found.isEmpty())
    {
        hosted.error = "no plug-in found in " + bundlesDir().getFullPathName();
        return hosted;
    }

    hosted.description = std::make_unique<juce::PluginDescription> (*found[0]);
    hosted.instance = hosted.format->createInstanceFromDescription (*hosted.description, rate, blockSize, hosted.error);
    return hosted;
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

using Signal = std::vector<std::vector<float>>;

Signal impulse (std::size_t n)
{
    Signal s (2, std::vector<float> (n, 0.0f));
    s[0][0] = s[1][0] = 1.0f;
    return s;
}

Signal noise (std::size_t n)
{
    Signal s (2, std::vector<float> (n));
    juce::Random random (4321);
    for (auto& channel : s)
        for (auto& x : channel)
            x = random.nextFloat() - 0.5f;
    return s;
}

Signal process (juce::AudioPluginInstance& plugin, const Signal& in, int blockSize)
{
    const auto total = in[0].size();
    Signal out (2, std::vector<float> (total, 0.0f));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (std::size_t start = 0; start < total; start += static_cast<std::size_t> (blockSize))
    {
        const auto n = static_cast<int> (std::min (static_cast<std::size_t> (blockSize), total - start));
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in[static_cast<std::size_t> (c)].data() + start, n);
        plugin.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[static_cast<std::size_t> (c)].data() + start);
    }
    return out;
}

double energy (const Signal& s, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (const auto& channel : s)
        for (std::size_t i = from; i < std::min (to, channel.size()); ++i)
            sum += double { channel[i] } * channel[i];
    return sum;
}

bool allFinite (const Signal& s)
{
    return std::all_of (s.begin(), s.end(), [] (const auto& c)
                        { return std::all_of (c.begin(), c.end(), [] (float x) { return std::isfinite (x); }); });
}

// Plain values; the hosts take normalised ones.
void setParameters (juce::AudioProcessor& plugin, std::map<juce::String, float> plainValues)
{
    const std::map<juce::String, float> maxima { { "Mix", 1.0f }, { "Size", 1.0f }, { "Damping", 1.0f },
                                                 { "Width", 1.0f }, { "Pre-delay", 200.0f } };
    for (const auto& [name, value] : plainValues)
    {
        auto* p = findParameter (plugin, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (value / maxima.at (name));
    }
}

//==================================================================================================
class CorvaneHost : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bundlesDir().isDirectory()) << bundlesDir().getFullPathName() << " is not a folder";
    }

    static constexpr int kBlock = 512;
};

TEST_P (CorvaneHost, LoadsAsAStereoEffectWithItsParametersAndEditor)
{
    auto hosted = load (GetParam(), 48000.0, kBlock);
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& plugin = *hosted.instance;

    EXPECT_EQ (hosted.description->name, "CorvaneReverb3");
    EXPECT_EQ (hosted.description->manufacturerName, "Quillfen");
    EXPECT_FALSE (hosted.description->isInstrument);
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (hosted.description->version, "3.2.1");
    }

    EXPECT_EQ (plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin.hasEditor());

    for (const auto* name : { "Mix", "Size", "Damping", "Width", "Pre-delay" })
        EXPECT_NE (findParameter (plugin, name), nullptr) << name;
}

TEST_P (CorvaneHost, ImpulseGivesADecayingTailAtBothRates)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        auto hosted = load (GetParam(), rate, kBlock);
        ASSERT_NE (hosted.instance, nullptr) << hosted.error;
        auto& plugin = *hosted.instance;

        setParameters (plugin, { { "Mix", 0.5f }, { "Size", 0.5f }, { "Pre-delay", 0.0f } });
        plugin.prepareToPlay (rate, kBlock);
        const auto out = process (plugin, impulse (static_cast<std::size_t> (rate * 3.0)), kBlock);
        plugin.releaseResources();

        ASSERT_TRUE (allFinite (out)) << rate;
        const auto at = [rate] (double t) { return static_cast<std::size_t> (rate * t); };
        const double early = energy (out, at (0.05), at (0.3));
        const double late = energy (out, at (1.5), at (1.75));
        EXPECT_GT (early, 1e-4) << rate;
        EXPECT_GT (late, 0.0) << rate;
        EXPECT_LT (late, early * 0.1) << rate;
    }
}

TEST_P (CorvaneHost, MixZeroPassesTheDrySignal)
{
    auto hosted = load (GetParam(), 48000.0, kBlock);
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& plugin = *hosted.instance;

    setParameters (plugin, { { "Mix", 0.0f }, { "Size", 1.0f } });
    plugin.prepareToPlay (48000.0, kBlock);
    const auto in = noise (48000);
    const auto out = process (plugin, in, kBlock);
    plugin.releaseResources();

    // Allow the host a few blocks to deliver the parameter; after that the output is the input.
    const std::size_t settled = 24000;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = settled; i < in[c].size(); ++i)
            ASSERT_EQ (out[c][i], in[c][i]) << "channel " << c << " sample " << i;
}

TEST_P (CorvaneHost, StateRoundTripRestoresParametersAndSound)
{
    // Hosts hand parameter changes and restored state to a plug-in as it runs, so both instances
    // process a little audio after each change, as they would in a session.
    const auto settle = [] (juce::AudioPluginInstance& plugin)
    {
        plugin.prepareToPlay (44100.0, kBlock);
        process (plugin, Signal (2, std::vector<float> (4 * kBlock, 0.0f)), kBlock);
        plugin.releaseResources();
    };

    auto original = load (GetParam(), 44100.0, kBlock);
    ASSERT_NE (original.instance, nullptr) << original.error;
    setParameters (*original.instance, { { "Mix", 0.8f }, { "Size", 0.9f }, { "Damping", 0.1f },
                                         { "Width", 0.3f }, { "Pre-delay", 42.0f } });
    settle (*original.instance);

    juce::MemoryBlock saved;
    original.instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = load (GetParam(), 44100.0, kBlock);
    ASSERT_NE (restored.instance, nullptr) << restored.error;
    restored.instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    settle (*restored.instance);

    for (const auto* name : { "Mix", "Size", "Damping", "Width", "Pre-delay" })
        EXPECT_NEAR (findParameter (*restored.instance, name)->getValue(),
                     findParameter (*original.instance, name)->getValue(), 1e-4) << name;

    Signal outputs[2];
    Hosted* both[] = { &original, &restored };
    for (std::size_t k = 0; k < 2; ++k)
    {
        auto& plugin = *both[k]->instance;
        plugin.prepareToPlay (44100.0, kBlock);
        outputs[k] = process (plugin, impulse (44100), kBlock);
        plugin.releaseResources();
    }
    ASSERT_TRUE (allFinite (outputs[0]));
    EXPECT_GT (energy (outputs[0], 4410, 44100), 0.0);
    EXPECT_EQ (outputs[0], outputs[1]);
}

INSTANTIATE_TEST_SUITE_P (Formats, CorvaneHost, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const ::testing::TestParamInfo<Format>& f) { return formatName (f.param); });

//==================================================================================================
// What GetPluginFactory reports, read straight from the shipped module.
struct FactoryClass
{
    juce::String cid, category, name;
    bool operator< (const FactoryClass& other) const { return cid < other.cid; }
};

std::vector<FactoryClass> classesFromFactory (juce::String& error)
{
    std::vector<FactoryClass> classes;
    void* handle = dlopen (vst3Module().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = dlerror();
        return classes;
    }

    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));

    if (entry != nullptr && exit != nullptr && getFactory != nullptr && entry (handle))
    {
        if (auto* factory = getFactory())
        {
            for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
            {
                Steinberg::PClassInfo info {};
                if (factory->getClassInfo (i, &info) != Steinberg::kResultOk)
                    continue;
                juce::String cid;
                for (const auto byte : info.cid)
                    cid << juce::String::toHexString (static_cast<int> (static_cast<unsigned char> (byte))).paddedLeft ('0', 2);
                classes.push_back ({ cid.toUpperCase(), info.category, info.name });
            }
            factory->release();
        }
        exit();
    }
    else
    {
        error = "the module does not export a working ModuleEntry/ModuleExit/GetPluginFactory";
    }

    dlclose (handle);
    return classes;
}

class CorvaneModuleInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = bundlesDir().getChildFile ("CorvaneReverb3.vst3/Contents/Resources/moduleinfo.json");
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        text = file.loadFileAsString();
        json = juce::JSON::parse (file);
        ASSERT_TRUE (json.isObject()) << "moduleinfo.json does not parse as a JSON object";
    }

    juce::File file;
    juce::String text;
    juce::var json;
};

TEST_F (CorvaneModuleInfo, CarriesProductVersionAndMakerInTheSdkStyle)
{
    EXPECT_EQ (json["Version"].toString(), "3.2.1");
    EXPECT_EQ (json["Name"].toString(), "CorvaneReverb3");

    const auto factory = json["Factory Info"];
    EXPECT_EQ (factory["Vendor"].toString(), "Quillfen");
    EXPECT_EQ (factory["URL"].toString(), "https://quillfen.com");
    EXPECT_EQ (factory["E-Mail"].toString(), "mailto:support@quillfen.com");
    EXPECT_TRUE (factory["Flags"].isObject());
    EXPECT_TRUE (json["Compatibility"].isArray());

    // Written like the SDK's tool: the last member of objects and arrays is followed by a comma.
    const auto compact = text.removeCharacters (" \t\r\n");
    EXPECT_TRUE (compact.contains (",}"));
    EXPECT_TRUE (compact.contains (",]"));
    EXPECT_TRUE (compact.startsWith ("{\"Name\":"));
}

TEST_F (CorvaneModuleInfo, ClassesAreExactlyThoseTheFactoryReports)
{
    juce::String error;
    auto reported = classesFromFactory (error);
    ASSERT_TRUE (error.isEmpty()) << error;
    ASSERT_EQ (reported.size(), 2u);

    const auto* classes = json["Classes"].getArray();
    ASSERT_NE (classes, nullptr);

    std::vector<FactoryClass> described;
    for (const auto& c : *classes)
    {
        described.push_back ({ c["CID"].toString(), c["Category"].toString(), c["Name"].toString() });
        EXPECT_EQ (c["Version"].toString(), "3.2.1");
        EXPECT_EQ (c["Vendor"].toString(), "Quillfen");
        EXPECT_TRUE (c["Sub Categories"].isArray());
        EXPECT_TRUE (c["Snapshots"].isArray());
        EXPECT_TRUE (c["Class Flags"].isInt() || c["Class Flags"].isInt64());
        EXPECT_EQ (static_cast<int> (c["Cardinality"]), Steinberg::PClassInfo::kManyInstances);
    }

    std::sort (reported.begin(), reported.end());
    std::sort (described.begin(), described.end());
    ASSERT_EQ (described.size(), reported.size());
    for (std::size_t i = 0; i < reported.size(); ++i)
    {
        EXPECT_EQ (described[i].cid, reported[i].cid);
        EXPECT_EQ (described[i].category, reported[i].category);
        EXPECT_EQ (described[i].name, reported[i].name);
    }

    std::set<juce::String> categories;
    for (const auto& c : reported)
        categories.insert (c.category);
    EXPECT_EQ (categories, (std::set<juce::String> { "Audio Module Class", "Component Controller Class" }));
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceLibrary;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
