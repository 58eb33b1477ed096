/*
 * Connects the shared reverb pieces to JUCE's plugin formats. The constructor builds an
 * AudioProcessorValueTreeState from parameterInfos, then caches one atomic value pointer per
 * parameter in ParamIndex order. readParameters turns those pointers into a clamped
 * ReverbParameters, which processBlock, getTailLengthSeconds and getStateInformation all use. Text
 * shown and typed in hosts goes through the shared formatValue and parseValue, and saved state
 * goes through writeState and readState. prepareToPlay gives the core its rate before audio runs,
 * and releaseResources resets it.
 */
#include "CorvaneProcessor.h"

#include "PluginState.h"

namespace corvane
{
namespace
{
    juce::String formatValue (const ParameterInfo& info, float value)
    {
        return juce::String (corvane::formatValue (info, static_cast<double> (value)));
    }

    // The hosts' text entry can only be given a value: refused text gives back the current one.
    float parseValue (const ParameterInfo& info, const juce::String& text, float current)
    {
        const auto parsed = corvane::parseValue (info, text.toStdString());
        // Typing "50 %" into Mix gives 0.5, while typing "loud" gives back the current value, so
        // the parameter does not move.
        return parsed ? static_cast<float> (*parsed) : current;
    }

    // Each lambda captures info by reference to an element of the static parameterInfos array, so
    // the reference outlives the loop. currentValue is used only when text is parsed, and it reads
    // rawValues, which the constructor body fills in after state is built.
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout (std::function<float (const ParameterInfo&)> currentValue)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        for (const auto& info : parameterInfos)
        {
            if (isToggle (info))
            {
                // The bypass: JUCE's VST3 client flags the parameter getBypassParameter() returns
                // as the host's bypass, and its LV2 client drives it from the lv2:enabled port.
                const auto attributes = juce::AudioParameterBoolAttributes()
                                            .withStringFromValueFunction ([&info] (bool v, int) { return formatValue (info, v ? 1.0f : 0.0f); })
                                            .withValueFromStringFunction ([&info, currentValue] (const juce::String& t) { return parseValue (info, t, currentValue (info)) >= 0.5f; });
                // The default becomes a bool by the same 0.5 threshold that clampToRange applies
                // to toggles.
                layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { info.id, 2 }, info.name, info.defaultValue >= 0.5f, attributes));
                continue;
            }

            const auto attributes = juce::AudioParameterFloatAttributes()
                                        .withLabel (info.unit)
                                        .withStringFromValueFunction ([&info] (float v, int) { return formatValue (info, v); })
                                        .withValueFromStringFunction ([&info, currentValue] (const juce::String& t) { return parseValue (info, t, currentValue (info)); });

            // A NormalisableRange with only two ends maps 0..1 linearly onto the plain range; for
            // example, pre-delay at 0.25 normalised is 50 ms.
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { info.id, 1 },
                                                                     info.name,
                                                                     juce::NormalisableRange<float> (info.minValue, info.maxValue),
                                                                     info.defaultValue,
                                                                     attributes));
        }

        return layout;
    }
}   // namespace

//==============================================================================
CorvaneProcessor::CorvaneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      state (*this, nullptr, JucePlugin_Name, createLayout ([this] (const ParameterInfo& info) { return rawValues[static_cast<std::size_t> (info.index)]->load(); })),
      core (std::make_unique<ReverbCore>())
{
    // rawValues is indexed by ParamIndex, not by position in the layout, so readParameters can
    // look up each value through info.index.
    for (const auto& info : parameterInfos)
        rawValues[static_cast<std::size_t> (info.index)] = state.getRawParameterValue (info.id);
    // Kept so getBypassParameter can return the layout's own toggle.
    bypass = state.getParameter (infoFor (ParamIndex::bypass).id);
}

CorvaneProcessor::~CorvaneProcessor() = default;

//==============================================================================
// Outside the supported rates, or short of memory, the core stays unprepared and passes the
// audio through unchanged; no exception may reach the host.
void CorvaneProcessor::prepareToPlay (double sampleRate, int)
{
    try
    {
        core->prepare (sampleRate);
    }
    catch (...)
    {
    }
    // Runs whether or not prepare threw, so the core holds the current settings either way.
    core->setParameters (readParameters());
}

void CorvaneProcessor::releaseResources()
{
    core->reset();
}

bool CorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo()
           && (in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono());
}

void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numIn = getTotalNumInputChannels();
    const int numOut = buffer.getNumChannels();

    // With no input or output channel there is nothing to process, and the buffer is silenced
    // instead.
    if (numOut < 1 || numIn < 1)
    {
        buffer.clear();
        return;
    }

    // Parameters are read fresh on every block, so automation takes effect at block boundaries.
    core->setParameters (readParameters());

    float* left = buffer.getWritePointer (0);
    // Processing is in place: the core reads from and writes to the same channel buffers. With a
    // single output channel, both sides point at channel 0.
    float* right = numOut > 1 ? buffer.getWritePointer (1) : left;
    const float* inRight = numIn > 1 ? right : left;   // a mono input feeds both sides
    core->process (left, inRight, left, right, numSamples);

    // Channels past the first two get silence rather than whatever the host left in them.
    for (int channel = 2; channel < numOut; ++channel)
        buffer.clear (channel, 0, numSamples);
}

//==============================================================================
juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
const juce::String CorvaneProcessor::getName() const
{
    return JucePlugin_Name;
}

double CorvaneProcessor::getTailLengthSeconds() const
{
    // Recomputed from the live parameters on every call.
    return core->getTailSeconds (readParameters());
}

juce::AudioProcessorParameter* CorvaneProcessor::getBypassParameter() const
{
    return bypass;
}

//==============================================================================
// The same bytes the CLAP saves (layout in PluginState.h). Hosts hand back whatever a project or
// preset file holds, so nothing here goes near an XML or ValueTree parser.
void CorvaneProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    const auto bytes = writeState (readParameters());
    destination.replaceAll (bytes.data(), bytes.size());
}

void CorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size has no meaning as a byte count, so the call changes nothing.
    if (sizeInBytes < 0)
        return;

    const auto loaded = readState (data, static_cast<std::size_t> (sizeInBytes));
    if (! loaded)
        return;

    // Values go through the parameters, not into the core, so hosts see the change and the next
    // block reads it. A refused state leaves every parameter as it was.
    for (const auto& info : parameterInfos)
        if (auto* parameter = state.getParameter (info.id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (corvane::getParameter (*loaded, info.index)));
}

//==============================================================================
ReverbParameters CorvaneProcessor::readParameters() const noexcept
{
    // Starts from the struct defaults and overwrites each field through setParameter, which
    // clamps; for example, a raw bypass of 0.7 is stored as true.
    ReverbParameters parameters;
    for (const auto& info : parameterInfos)
        corvane::setParameter (parameters, info.index, rawValues[static_cast<std::size_t> (info.index)]->load());
    return parameters;
}

}   // namespace corvane

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new corvane::CorvaneProcessor();
}
