// The staged VST3 and LV2 bundles in JUCE's plug-in hosts, and the VST3 bundle's moduleinfo.json
// checked against what the module's factory really reports. The plug-ins' JUCE opens the display
// when it loads, so the process runs with an X server of its own (qf_x_test_main).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"   // the SDK's own headers
#include "pluginterfaces/base/ipluginbase.h"
#pragma GCC diagnostic pop

#include "ParameterFixtures.h"
#include "SignalFixtures.h"
#include "StateFixtures.h"

#include <ProductConstants.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using corvane_test::Signal;

// Loads the staged plug-in through JUCE's VST3 and LV2 hosting, drives parameters and audio
// through it, and checks its sound, its exposed parameters and its saved state in both formats.
// load builds a Hosted that owns the format, the description and the instance. process feeds a
// Signal through in blocks, and setParameters and setValues turn plain values into normalised
// ones. splitHostState and joinHostState take each host's saved state apart around the plug-in's
// own bytes and put it back, so tests can offer edited or damaged bytes. The last fixture dlopens
// the module and compares its factory's classes with moduleinfo.json.
constexpr const char* lv2Uri = CORVANE_LV2_URI;
const juce::String productName (product::name);

juce::File bundlesDir()
{
    // The environment variable overrides the build-time staged folder, so the same test binary can
    // check bundles placed elsewhere.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("CORVANE_BUNDLES_DIR", CORVANE_STAGED_BUNDLES));
}

juce::File vst3Module()
{
    // Only the x86_64 Linux binary inside the bundle is looked for; the factory test dlopens this
    // path directly, outside JUCE's hosting.
    return bundlesDir().getChildFile (productName + ".vst3/Contents/x86_64-linux/" + productName + ".so");
}

enum class Format
{
    vst3,
    lv2
};

std::string formatName (Format f)
{
    return f == Format::vst3 ? "VST3" : "LV2";
}

// gtest finds this PrintTo by argument-dependent lookup and uses it to show a Format by name in
// test output instead of as raw bytes.
void PrintTo (Format f, std::ostream* os)
{
    *os << formatName (f);
}

// The format outlives the instance it created (members are destroyed in reverse order).
struct Hosted
{
    // Set by load before any search, so it is present even when nothing was found.
    std::unique_ptr<juce::AudioPluginFormat> format;
    // A copy of the first match, made because the search results are destroyed when load returns;
    // null when nothing was found.
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // Holds either load's own "no plug-in found" message or whatever createInstanceFromDescription
    // reports.
    juce::String error;
};

// Callers test instance for null rather than error, since every failure path leaves instance null.
// VST3 scans the bundle path itself, while LV2 first registers the bundles folder as a search path
// and then asks for the plug-in by its URI.
Hosted load (Format f, double rate, int blockSize)
{
    Hosted hosted;
    juce::OwnedArray<juce::PluginDescription> found;

    if (f == Format::vst3)
    {
        hosted.format = std::make_unique<juce::VST3PluginFormat>();
        hosted.format->findAllTypesForFile (found, bundlesDir().getChildFile (productName + ".vst3").getFullPathName());
    }
    else
    {
        hosted.format = std::make_unique<juce::LV2PluginFormat>();
        // Arguments are recursive = true and asynchronous-only plug-ins disallowed, so bundles in
        // subfolders of the folder are found too.
        hosted.format->searchPathsForPlugins (juce::FileSearchPath (bundlesDir().getFullPathName()), true, false);
        // For LV2 the identifier passed as a "file" is the plug-in URI, which must be among those
        // the search just registered.
        hosted.format->findAllTypesForFile (found, lv2Uri);
    }

    if (found.isEmpty())
    {
        hosted.error = "no plug-in found in " + bundlesDir().getFullPathName();
        return hosted;
    }

    hosted.description = std::make_unique<juce::PluginDescription> (*found[0]);
    // On failure the format writes its reason into error and returns a null instance.
    hosted.instance = hosted.format->createInstanceFromDescription (*hosted.description, rate, blockSize, hosted.error);
    return hosted;
}

// Compares each name as returned under a 100-character limit; the first parameter with that name
// wins, and null means none has it.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Always works on two channels and takes the length from channel 0, so in must hold at least two
// channels as long as the first. Blocks are blockSize long except the last, which is the
// remainder: 1000 samples at 512 give blocks of 512 and 488. The plug-in must already be prepared.
Signal process (juce::AudioPluginInstance& plugin, const Signal& in, int blockSize)
{
    const auto total = in[0].size();
    Signal out (2, std::vector<float> (total, 0.0f));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (std::size_t start = 0; start < total; start += static_cast<std::size_t> (blockSize))
    {
        const auto n = static_cast<int> (std::min (static_cast<std::size_t> (blockSize), total - start));
        // avoidReallocating = true lets the short final block shrink the buffer without freeing
        // memory; old contents need not be kept because they are overwritten next.
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in[static_cast<std::size_t> (c)].data() + start, n);
        // Processing is in place: the same buffer carries input in and output out, with an empty
        // MIDI buffer every block.
        plugin.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[static_cast<std::size_t> (c)].data() + start);
    }
    return out;
}

// Plain values; the hosts take normalised ones.
void setParameters (juce::AudioProcessor& plugin, std::map<juce::String, float> plainValues)
{
    std::map<juce::String, float> maxima;
    for (std::size_t i = 0; i < std::size (corvane_test::parameterNames); ++i)
        maxima[corvane_test::parameterNames[i]] = static_cast<float> (corvane_test::parameterMaxima[i]);

    for (const auto& [name, value] : plainValues)
    {
        auto* p = findParameter (plugin, name);
        // ASSERT_NE inside a void helper returns only from this helper; the calling test carries
        // on but is marked failed.
        ASSERT_NE (p, nullptr) << name;
        // maxima.at throws for a name that is not in the shared table; setValueNotifyingHost also
        // informs listeners, as a host-driven change would.
        p->setValueNotifyingHost (value / maxima.at (name));
    }
}

//==============================================================================
// The plug-in's own state bytes inside what each JUCE host saves, and the way back in. The VST3
// host keeps the component's state as base64 in its own XML, and JUCE's VST3 client puts a private
// trailer after the plug-in's bytes there; the LV2 host keeps a Turtle preset whose StateString
// literal is the base64 of the plug-in's bytes.
constexpr const char* juceTrailerMagic = "JUCEPrivateData";
// The search looks for the end of a prefixed StateString predicate, a space and the opening quote
// of its literal.
constexpr const char* lv2StateKey = ":StateString> \"";

// Builds the value from p[7] down to p[0], so p[0] ends up least significant; the caller must
// guarantee eight readable bytes.
std::uint64_t readLittleEndian64 (const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Copies every byte of the block; an empty block gives empty Bytes.
corvane_test::Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const unsigned char*> (block.getData());
    return corvane_test::Bytes (p, p + block.getSize());
}

// A saved host state taken apart: the plug-in's bytes and what the host and client put around them.
struct HostStateParts
{
    corvane_test::Bytes pluginBytes;
    corvane_test::Bytes juceTrailer;   // VST3: u64 0, private data, u64 its size, "JUCEPrivateData"
    juce::String turtleBefore, turtleAfter;   // LV2: the preset around the StateString literal
};

// Empty `error` on success; otherwise it says which step failed.
HostStateParts splitHostState (Format f, const juce::MemoryBlock& hostState, juce::String& error)
{
    HostStateParts parts;
    const auto fail = [&error, &parts] (const char* why) {
        error = why;
        parts = {};
        return parts;
    };
    juce::MemoryBlock inner;

    if (f == Format::vst3)
    {
        // getXmlFromBinary expects the header that copyXmlToBinary writes, which is how
        // joinHostState rebuilds the state.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
        if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
            return fail ("the VST3 host state is not its XML");
        const auto* component = xml->getChildByName ("IComponent");
        if (component == nullptr || ! inner.fromBase64Encoding (component->getAllSubText()))
            return fail ("the VST3 host state has no readable IComponent");

        auto bytes = toBytes (inner);
        const auto magicSize = std::strlen (juceTrailerMagic);
        // The trailer is at least a zero marker, a size field and the magic, 16 bytes plus the
        // magic, so shorter data cannot carry it.
        if (bytes.size() < magicSize + 16
            || std::memcmp (bytes.data() + bytes.size() - magicSize, juceTrailerMagic, magicSize) != 0)
            return fail ("the component state lacks JUCE's trailer");
        // The eight bytes just before the magic hold the private data's length.
        const auto privateSize = readLittleEndian64 (bytes.data() + bytes.size() - magicSize - 8);
        // The limit is what lies between the zero marker and the size field, so the subtraction
        // below cannot wrap around.
        if (privateSize > bytes.size() - magicSize - 16)
            return fail ("JUCE's trailer gives an impossible size");
        // Traced: 100 bytes with the 15-byte magic and privateSize 20 give 100 - 15 - 16 - 20 = 49
        // plug-in bytes, with the zero marker at offset 49.
        const auto pluginSize = bytes.size() - magicSize - 16 - static_cast<std::size_t> (privateSize);
        // The zero marker check rejects a tail that ends in the magic but does not follow JUCE's
        // layout.
        if (readLittleEndian64 (bytes.data() + pluginSize) != 0)
            return fail ("JUCE's trailer does not start with its zero marker");

        const auto split = bytes.begin() + static_cast<std::ptrdiff_t> (pluginSize);
        parts.pluginBytes.assign (bytes.begin(), split);
        // The trailer keeps its zero marker, so joinHostState can append it unchanged after new
        // plug-in bytes.
        parts.juceTrailer.assign (split, bytes.end());
        return parts;
    }

    // Any format other than VST3 is LV2 here, and its saved state is read as text.
    const auto turtle = hostState.toString();
    const auto start = turtle.indexOf (lv2StateKey);
    if (start < 0)
        return fail ("the LV2 host state has no StateString");
    const auto textStart = start + static_cast<int> (std::strlen (lv2StateKey));
    // The literal ends at the next double quote after its start; base64 text never contains one.
    const auto textEnd = turtle.indexOfChar (textStart, '"');
    if (textEnd < 0 || ! inner.fromBase64Encoding (turtle.substring (textStart, textEnd)))
        return fail ("the LV2 StateString is not JUCE's base64");

    parts.pluginBytes = toBytes (inner);
    // turtleBefore ends with the opening quote and turtleAfter starts at the closing one, so
    // joining places the new base64 exactly between them.
    parts.turtleBefore = turtle.substring (0, textStart);
    parts.turtleAfter = turtle.substring (textEnd);
    return parts;
}

// Reverses splitHostState. VST3 rebuilds the XML with a single IComponent child holding the
// plug-in bytes followed by the kept trailer; LV2 splices fresh base64 between the kept Turtle
// pieces.
juce::MemoryBlock joinHostState (Format f, const HostStateParts& parts)
{
    juce::MemoryBlock result;

    if (f == Format::vst3)
    {
        juce::MemoryBlock inner (parts.pluginBytes.data(), parts.pluginBytes.size());
        inner.append (parts.juceTrailer.data(), parts.juceTrailer.size());
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (inner.toBase64Encoding());
        // copyXmlToBinary adds the binary header that splitHostState reads back through
        // getXmlFromBinary.
        juce::AudioProcessor::copyXmlToBinary (xml, result);
        return result;
    }

    const juce::MemoryBlock inner (parts.pluginBytes.data(), parts.pluginBytes.size());
    const auto turtle = parts.turtleBefore + inner.toBase64Encoding() + parts.turtleAfter;
    // Appends the UTF-8 bytes of the text without a terminating zero byte.
    result.append (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    return result;
}

corvane_test::Bytes pluginBytesFromHostState (Format f, const juce::MemoryBlock& hostState, juce::String& error)
{
    // Drops the trailer and the Turtle pieces; on failure it returns empty bytes and error says
    // which step failed.
    return splitHostState (f, hostState, error).pluginBytes;
}

// `hostState` is one the same host saved; the result carries `pluginBytes` in place of its own,
// as a project file edited (or damaged) outside the host would.
juce::MemoryBlock hostStateCarrying (Format f, const juce::MemoryBlock& hostState,
                                     const corvane_test::Bytes& pluginBytes, juce::String& error)
{
    auto parts = splitHostState (f, hostState, error);
    // On a failed split an empty block comes back and error is left set for the caller.
    if (error.isNotEmpty())
        return {};
    parts.pluginBytes = pluginBytes;
    return joinHostState (f, parts);
}

// Hosts hand parameter changes and restored state to a plug-in as it runs, so a little audio goes
// through after each change, as it would in a session.
void runBriefly (juce::AudioPluginInstance& plugin, int blockSize)
{
    // Always prepares at 44.1 kHz whatever rate the instance was created at, then runs four blocks
    // of silence before releasing.
    plugin.prepareToPlay (44100.0, blockSize);
    process (plugin, Signal (2, std::vector<float> (static_cast<std::size_t> (4 * blockSize), 0.0f)), blockSize);
    plugin.releaseResources();
}

// Values are paired with parameter names by index, so v must be no longer than the name table;
// each entry is a plain value and goes through setParameters.
void setValues (juce::AudioProcessor& plugin, const corvane_test::Values& v)
{
    std::map<juce::String, float> plainValues;
    for (std::size_t i = 0; i < v.size(); ++i)
        plainValues[corvane_test::parameterNames[i]] = static_cast<float> (v[i]);
    setParameters (plugin, plainValues);
}

// Normalised, as the host sees them.
std::vector<float> hostValues (juce::AudioProcessor& plugin)
{
    // Names the plug-in does not expose are skipped without error, so a result shorter than the
    // table shows missing parameters; order follows the shared name table.
    std::vector<float> values;
    for (const auto* name : corvane_test::parameterNames)
        if (auto* p = findParameter (plugin, name))
            values.push_back (p->getValue());
    return values;
}

corvane_test::Bytes savedPluginBytes (Format f, juce::AudioPluginInstance& plugin, juce::String& error)
{
    juce::MemoryBlock saved;
    // The whole host state is saved, and only the plug-in's own part is returned; error is set
    // when that part cannot be taken out.
    plugin.getStateInformation (saved);
    return pluginBytesFromHostState (f, saved, error);
}

// A whole session with one damaged state; the empty string when the plug-in kept its settings.
// Runs in a child process, so a state that crashes the host or the plug-in fails only its own case.
std::string offerDamagedState (Format f, const corvane_test::Bytes& damaged)
{
    constexpr int block = 512;
    auto hosted = load (f, 44100.0, block);
    if (hosted.instance == nullptr)
        return "cannot load: " + hosted.error.toStdString();
    auto& plugin = *hosted.instance;

    setValues (plugin, corvane_test::targetValues);
    runBriefly (plugin, block);
    const auto before = hostValues (plugin);
    if (before.size() != corvane_test::targetValues.size())
        return "the plug-in lacks some of its parameters";

    juce::String error;
    const auto own = savedPluginBytes (f, plugin, error);
    if (error.isNotEmpty())
        return error.toStdString();
    // The starting state must be exactly known, so any later change can only come from the damaged
    // offer.
    if (own != corvane_test::encodeState (corvane_test::targetValues))
        return "the target's own state is not the expected bytes";

    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto offered = hostStateCarrying (f, hostState, damaged, error);
    if (error.isNotEmpty())
        return error.toStdString();
    // Checks the wrapping itself, so a failure is never blamed on the plug-in when the bytes were
    // altered on their way into the host state.
    if (pluginBytesFromHostState (f, offered, error) != damaged || error.isNotEmpty())
        return "the damaged bytes did not survive wrapping for the host: " + error.toStdString();

    plugin.setStateInformation (offered.getData(), static_cast<int> (offered.getSize()));
    runBriefly (plugin, block);

    const auto after = hostValues (plugin);
    // Exact float comparison: any change in a normalised value, however small, counts as a change.
    if (after != before)
    {
        std::string message = "parameters changed:";
        for (std::size_t i = 0; i < std::min (before.size(), after.size()); ++i)
            message += " " + std::to_string (before[i]) + "->" + std::to_string (after[i]);
        return message;
    }
    // Saving again must give the same bytes, so a refused state leaves no hidden change behind.
    if (savedPluginBytes (f, plugin, error) != own || error.isNotEmpty())
        return "the plug-in saves different settings afterwards " + error.toStdString();
    return {};
}

//==============================================================================
class CorvaneHost : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        // Failing here stops the test before any load, giving one clear message instead of a load
        // failure in every case.
        ASSERT_TRUE (bundlesDir().isDirectory()) << bundlesDir().getFullPathName() << " is not a folder";
    }

    static constexpr int blockSize = 512;
};

TEST_P (CorvaneHost, LoadsAsAStereoEffectWithItsParametersAndEditor)
{
    auto hosted = load (GetParam(), 48000.0, blockSize);
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& plugin = *hosted.instance;

    EXPECT_EQ (hosted.description->name, productName);
    EXPECT_EQ (hosted.description->manufacturerName, CORVANE_MAKER);
    EXPECT_FALSE (hosted.description->isInstrument);
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (hosted.description->version, product::version);
    }

    EXPECT_EQ (plugin.getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin.hasEditor());

    // Every name in the shared table must be exposed, while extra parameters are not rejected.
    for (const auto* name : corvane_test::parameterNames)
        EXPECT_NE (findParameter (plugin, name), nullptr) << name;
}

TEST_P (CorvaneHost, ImpulseGivesADecayingTailAtBothRates)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        auto hosted = load (GetParam(), rate, blockSize);
        ASSERT_NE (hosted.instance, nullptr) << hosted.error;
        auto& plugin = *hosted.instance;

        // Parameters are set before prepareToPlay, so the plug-in must keep them through prepare.
        setParameters (plugin, { { "Mix", 0.5f }, { "Size", 0.5f }, { "Pre-delay", 0.0f } });
        plugin.prepareToPlay (rate, blockSize);
        // Three seconds of input: 132300 samples at 44.1 kHz and 144000 at 48 kHz.
        const auto out = process (plugin, corvane_test::impulse (static_cast<std::size_t> (rate * 3.0)), blockSize);
        plugin.releaseResources();

        ASSERT_TRUE (corvane_test::allFinite (out)) << rate;
        // Seconds become sample indices by truncation: 0.05 s at 48 kHz is sample 2400.
        const auto at = [rate] (double t) { return static_cast<std::size_t> (rate * t); };
        const double early = corvane_test::energy (out, at (0.05), at (0.3));
        const double late = corvane_test::energy (out, at (1.5), at (1.75));
        EXPECT_GT (early, 1e-4) << rate;
        EXPECT_GT (late, 0.0) << rate;
        // Between the early and late windows the tail's energy must fall by more than a factor of
        // ten.
        EXPECT_LT (late, early * 0.1) << rate;
    }
}

TEST_P (CorvaneHost, MixZeroPassesTheDrySignal)
{
    auto hosted = load (GetParam(), 48000.0, blockSize);
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& plugin = *hosted.instance;

    // Size at its top value makes any leak of wet signal into the output easiest to see.
    setParameters (plugin, { { "Mix", 0.0f }, { "Size", 1.0f } });
    plugin.prepareToPlay (48000.0, blockSize);
    const auto in = corvane_test::noise (48000);
    const auto out = process (plugin, in, blockSize);
    plugin.releaseResources();

    // Allow the host a few blocks to deliver the parameter; after that the output is the input.
    const std::size_t settled = 24000;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = settled; i < in[c].size(); ++i)
            ASSERT_EQ (out[c][i], in[c][i]) << "channel " << c << " sample " << i;
}

TEST_P (CorvaneHost, StateRoundTripRestoresParametersAndSound)
{
    auto original = load (GetParam(), 44100.0, blockSize);
    ASSERT_NE (original.instance, nullptr) << original.error;
    setParameters (*original.instance, { { "Mix", 0.8f }, { "Size", 0.9f }, { "Damping", 0.1f }, { "Width", 0.3f }, { "Pre-delay", 42.0f } });
    runBriefly (*original.instance, blockSize);

    juce::MemoryBlock saved;
    original.instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = load (GetParam(), 44100.0, blockSize);
    ASSERT_NE (restored.instance, nullptr) << restored.error;
    // The restored instance never had parameters set, so any match must come from the saved state
    // alone.
    restored.instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    runBriefly (*restored.instance, blockSize);

    for (const auto* name : corvane_test::parameterNames)
        EXPECT_NEAR (findParameter (*restored.instance, name)->getValue(),
                     findParameter (*original.instance, name)->getValue(), 1e-4)
            << name;

    // Both instances get the same one-second impulse after the restore, so sample-for-sample equal
    // output shows the restore reaches the sound as well as the parameter values.
    Signal outputs[2];
    Hosted* both[] = { &original, &restored };
    for (std::size_t k = 0; k < 2; ++k)
    {
        auto& plugin = *both[k]->instance;
        plugin.prepareToPlay (44100.0, blockSize);
        outputs[k] = process (plugin, corvane_test::impulse (44100), blockSize);
        plugin.releaseResources();
    }
    ASSERT_TRUE (corvane_test::allFinite (outputs[0]));
    // Energy between 0.1 s and 1 s at 44.1 kHz must be positive, so the equality below is not
    // between two silent outputs.
    EXPECT_GT (corvane_test::energy (outputs[0], 4410, 44100), 0.0);
    EXPECT_EQ (outputs[0], outputs[1]);
}

TEST_P (CorvaneHost, SavesTheSharedStateLayout)
{
    // The CLAP saves these same bytes for the same settings (see ClapHostTests.cpp).
    auto hosted = load (GetParam(), 44100.0, blockSize);
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    setValues (*hosted.instance, corvane_test::sessionValues);
    runBriefly (*hosted.instance, blockSize);

    juce::String error;
    const auto first = savedPluginBytes (GetParam(), *hosted.instance, error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (first, corvane_test::encodeState (corvane_test::sessionValues));
    // A second save with nothing changed must repeat the first bytes.
    EXPECT_EQ (savedPluginBytes (GetParam(), *hosted.instance, error), first);
}

TEST_P (CorvaneHost, RestoredInstanceSavesTheSameBytes)
{
    // Settings that are not exact binary fractions still come back bit for bit.
    auto original = load (GetParam(), 44100.0, blockSize);
    ASSERT_NE (original.instance, nullptr) << original.error;
    setParameters (*original.instance, { { "Mix", 0.8f }, { "Size", 0.9f }, { "Damping", 0.1f }, { "Width", 0.3f }, { "Pre-delay", 42.0f } });
    runBriefly (*original.instance, blockSize);
    juce::MemoryBlock hostState;
    original.instance->getStateInformation (hostState);

    auto restored = load (GetParam(), 44100.0, blockSize);
    ASSERT_NE (restored.instance, nullptr) << restored.error;
    restored.instance->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    runBriefly (*restored.instance, blockSize);

    juce::String error;
    const auto before = savedPluginBytes (GetParam(), *original.instance, error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (savedPluginBytes (GetParam(), *restored.instance, error), before);
    EXPECT_TRUE (error.isEmpty()) << error;
    // Normalised values are compared exactly here, not within a tolerance.
    EXPECT_EQ (hostValues (*restored.instance), hostValues (*original.instance));
}

TEST_P (CorvaneHost, LoadsAHandWrittenStateAndSavesItBackUnchanged)
{
    // source only supplies a host state of the right shape to carry the hand-written bytes; its
    // own settings are replaced.
    auto source = load (GetParam(), 44100.0, blockSize);
    ASSERT_NE (source.instance, nullptr) << source.error;
    juce::MemoryBlock hostState;
    source.instance->getStateInformation (hostState);

    juce::String error;
    const auto written = corvane_test::encodeState (corvane_test::sessionValues);
    const auto offered = hostStateCarrying (GetParam(), hostState, written, error);
    ASSERT_TRUE (error.isEmpty()) << error;

    auto target = load (GetParam(), 44100.0, blockSize);
    ASSERT_NE (target.instance, nullptr) << target.error;
    target.instance->setStateInformation (offered.getData(), static_cast<int> (offered.getSize()));
    runBriefly (*target.instance, blockSize);

    // The normalised values the test expects once the plain sessionValues are divided by their
    // maxima.
    const std::vector<float> expected { 0.75f, 0.25f, 0.5f, 0.125f, 0.25f };   // normalised
    EXPECT_EQ (hostValues (*target.instance), expected);
    EXPECT_EQ (savedPluginBytes (GetParam(), *target.instance, error), written);
    EXPECT_TRUE (error.isEmpty()) << error;
}

//==============================================================================
// The table of damaged and hostile states (StateFixtures.h), each in its own child process, so one
// that crashes (a recursive parser meeting the deeply nested XML would) fails only its own case.
class CorvaneHostBadState : public ::testing::TestWithParam<std::tuple<Format, corvane_test::BadState>>
{
protected:
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        ASSERT_TRUE (bundlesDir().isDirectory()) << bundlesDir().getFullPathName() << " is not a folder";
    }
};

TEST_P (CorvaneHostBadState, IsRefusedAndChangesNothing)
{
    const auto format = std::get<0> (GetParam());
    const auto& damaged = std::get<1> (GetParam()).bytes;
    // _Exit ends the child without destructors or atexit handlers, so tearing down hosted JUCE
    // objects cannot change the outcome; the parent requires exit code 0 and the success message
    // on stderr.
    EXPECT_EXIT (
        {
            const auto problem = offerDamagedState (format, damaged);
            std::fprintf (stderr, "%s\n", problem.empty() ? "kept its settings" : problem.c_str());
            std::fflush (stderr);
            std::_Exit (problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "kept its settings");
}

// Every bad state runs under both formats, and each case is named by its format and the table
// entry's name, so entry names must suit gtest test names.
INSTANTIATE_TEST_SUITE_P (Table, CorvaneHostBadState,
                          ::testing::Combine (::testing::Values (Format::vst3, Format::lv2),
                                              ::testing::ValuesIn (corvane_test::badStates())),
                          [] (const auto& c) { return formatName (std::get<0> (c.param)) + "_" + std::get<1> (c.param).name; });

// After each host's wrapping is removed, both formats must hold identical plug-in bytes for the
// same values.
TEST (CorvaneHostFormats, Vst3AndLv2SaveTheSameBytes)
{
    corvane_test::Bytes saved[2];
    const Format formats[] { Format::vst3, Format::lv2 };
    for (std::size_t i = 0; i < 2; ++i)
    {
        auto hosted = load (formats[i], 44100.0, 512);
        ASSERT_NE (hosted.instance, nullptr) << hosted.error;
        setValues (*hosted.instance, corvane_test::sessionValues);
        runBriefly (*hosted.instance, 512);
        juce::String error;
        saved[i] = savedPluginBytes (formats[i], *hosted.instance, error);
        ASSERT_TRUE (error.isEmpty()) << formatName (formats[i]) << ": " << error;
    }
    EXPECT_EQ (saved[0], saved[1]);
}

// The VST3 shows what the plug-in's own formatter writes (JUCE's LV2 host formats values itself).
TEST (CorvaneHostText, Vst3ShowsValuesAsTheSharedTable)
{
    auto hosted = load (Format::vst3, 44100.0, 512);
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;

    // Divides the plain value by its maximum and asks the parameter itself for the text; a missing
    // parameter gives text that fails the comparison with its row.
    const auto textFor = [&hosted] (std::uint32_t parameter, double value) {
        auto* p = findParameter (*hosted.instance, corvane_test::parameterNames[parameter]);
        return p != nullptr ? p->getText (static_cast<float> (value / corvane_test::parameterMaxima[parameter]), 1024)
                            : juce::String ("(no such parameter)");
    };

    for (const auto& row : corvane_test::shownValues)
        EXPECT_EQ (textFor (row.parameter, row.value), row.text) << corvane_test::parameterNames[row.parameter] << " " << row.value;
}

// Runs every CorvaneHost test under both formats, named VST3 and LV2 in the output.
INSTANTIATE_TEST_SUITE_P (Formats, CorvaneHost, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const ::testing::TestParamInfo<Format>& f) { return formatName (f.param); });

//==============================================================================
// What GetPluginFactory reports, read straight from the shipped module.
struct FactoryClass
{
    // cid is upper-case hex, two digits per byte, so it compares directly with the CID strings in
    // moduleinfo.json.
    juce::String cid, category, name;
    // Orders by cid alone, so both sorted lists in the class test line up by class ID.
    bool operator<(const FactoryClass& other) const { return cid < other.cid; }
};

// Calls the module in order: ModuleEntry, the factory, its release, ModuleExit, then dlclose. A
// failed dlopen or missing entry point sets error and returns an empty list; a null factory gives
// an empty list with no error, which the caller's count check catches.
std::vector<FactoryClass> classesFromFactory (juce::String& error)
{
    std::vector<FactoryClass> classes;
    // RTLD_NOW resolves every symbol at once, so an unresolved one fails here; RTLD_LOCAL keeps
    // the module's symbols from being used to resolve other libraries loaded later.
    void* handle = dlopen (vst3Module().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = dlerror();
        return classes;
    }

    // Linux VST3 modules export ModuleEntry, which takes the dlopen handle, and ModuleExit
    // alongside the factory function.
    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory"));

    if (entry != nullptr && exit != nullptr && getFactory != nullptr && entry (handle))
    {
        if (auto* factory = getFactory())
        {
            for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
            {
                Steinberg::PClassInfo info {};
                // A class the factory will not describe is skipped rather than reported as an
                // error.
                if (factory->getClassInfo (i, &info) != Steinberg::kResultOk)
                    continue;
                juce::String cid;
                // Each cid byte goes through unsigned char first, so a byte with its top bit set
                // prints as two hex digits instead of a negative number.
                for (const auto byte : info.cid)
                    cid << juce::String::toHexString (static_cast<int> (static_cast<unsigned char> (byte))).paddedLeft ('0', 2);
                classes.push_back ({ cid.toUpperCase(), info.category, info.name });
            }
            // Gives back the factory reference before ModuleExit runs, as the module's lifecycle
            // expects.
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
        file = bundlesDir().getChildFile (productName + ".vst3/Contents/Resources/moduleinfo.json");
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        // text keeps the file as written for the layout checks, while json holds its parsed form.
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
    EXPECT_EQ (json["Version"].toString(), product::version);
    EXPECT_EQ (json["Name"].toString(), productName);

    const auto factory = json["Factory Info"];
    EXPECT_EQ (factory["Vendor"].toString(), CORVANE_MAKER);
    EXPECT_EQ (factory["URL"].toString(), CORVANE_MAKER_SITE);
    EXPECT_EQ (factory["E-Mail"].toString(), juce::String ("mailto:") + product::supportAddress);
    EXPECT_TRUE (factory["Flags"].isObject());
    EXPECT_TRUE (json["Compatibility"].isArray());

    // Written like the SDK's tool: the last member of objects and arrays is followed by a comma.
    const auto compact = text.removeCharacters (" \t\r\n");
    EXPECT_TRUE (compact.contains (",}"));
    EXPECT_TRUE (compact.contains (",]"));
    // Name must be the very first member of the top-level object.
    EXPECT_TRUE (compact.startsWith ("{\"Name\":"));
}

TEST_F (CorvaneModuleInfo, ClassesAreExactlyThoseTheFactoryReports)
{
    juce::String error;
    auto reported = classesFromFactory (error);
    ASSERT_TRUE (error.isEmpty()) << error;
    // Exactly two classes, which with the category check at the end means one of each category.
    ASSERT_EQ (reported.size(), 2u);

    const auto* classes = json["Classes"].getArray();
    ASSERT_NE (classes, nullptr);

    std::vector<FactoryClass> described;
    for (const auto& c : *classes)
    {
        described.push_back ({ c["CID"].toString(), c["Category"].toString(), c["Name"].toString() });
        EXPECT_EQ (c["Version"].toString(), product::version);
        EXPECT_EQ (c["Vendor"].toString(), CORVANE_MAKER);
        EXPECT_TRUE (c["Sub Categories"].isArray());
        EXPECT_TRUE (c["Snapshots"].isArray());
        // Class Flags may come out of the parser as either integer width.
        EXPECT_TRUE (c["Class Flags"].isInt() || c["Class Flags"].isInt64());
        EXPECT_EQ (static_cast<int> (c["Cardinality"]), Steinberg::PClassInfo::kManyInstances);
    }

    // Both sides are sorted by cid so the order of classes in the file does not matter.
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
    // With exactly two classes, both categories appearing means one processor class and one
    // controller class.
    EXPECT_EQ (categories, (std::set<juce::String> { "Audio Module Class", "Component Controller Class" }));
}
}   // namespace
