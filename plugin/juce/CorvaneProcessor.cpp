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

    float parseValue (const ParameterInfo& info, const juce::String& text)
    {
        const auto number = text.retainCharacters ("0123456789.-").getFloatValue();
        return isPercent (info) ? number / 100.0f : number;
    }

    juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        for (const auto& info : parameterInfos)
        {
            const auto attributes = juce::AudioParameterFloatAttributes()
                                        .withLabel (info.unit)
                                        .withStringFromValueFunction ([&info] (float v, int) { return formatValue (info, v); })
                                        .withValueFromStringFunction ([&info] (const juce::String& t) { return parseValue (info, t); });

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
      state (*this, nullptr, JucePlugin_Name, createLayout()),
      core (std::make_unique<ReverbCore>())
{
    for (const auto& info : parameterInfos)
        rawValues[static_cast<std::size_t> (info.index)] = state.getRawParameterValue (info.id);
}

CorvaneProcessor::~CorvaneProcessor() = default;

//==============================================================================
void CorvaneProcessor::prepareToPlay (double sampleRate, int)
{
    core->prepare (sampleRate);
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

    if (numOut < 1 || numIn < 1)
    {
        buffer.clear();
        return;
    }

    core->setParameters (readParameters());

    float* left = buffer.getWritePointer (0);
    float* right = numOut > 1 ? buffer.getWritePointer (1) : left;
    const float* inRight = numIn > 1 ? right : left;   // a mono input feeds both sides
    core->process (left, inRight, left, right, numSamples);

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
    return core->getTailSeconds (readParameters());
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
    if (sizeInBytes < 0)
        return;

    const auto loaded = readState (data, static_cast<std::size_t> (sizeInBytes));
    if (! loaded)
        return;

    for (const auto& info : parameterInfos)
        if (auto* parameter = state.getParameter (info.id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (corvane::getParameter (*loaded, info.index)));
}

//==============================================================================
ReverbParameters CorvaneProcessor::readParameters() const noexcept
{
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
