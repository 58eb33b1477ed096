#include "CorvaneProcessor.h"

namespace corvane
{
namespace
{
const juce::Identifier stateType { "CorvaneReverb3" };

juce::String formatValue (const ParameterSpec& spec, float value)
{
    if (juce::String (spec.unit) == "%")
        return juce::String (juce::roundToInt (value * 100.0f)) + " %";
    return juce::String (value, 1) + " " + spec.unit;
}

float parseValue (const ParameterSpec& spec, const juce::String& text)
{
    const auto number = text.retainCharacters ("0123456789.-").getFloatValue();
    return juce::String (spec.unit) == "%" ? number / 100.0f : number;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : kParameterSpecs)
    {
        const auto attributes = juce::AudioParameterFloatAttributes()
                                    .withLabel (spec.unit)
                                    .withStringFromValueFunction ([&spec] (float v, int) { return formatValue (spec, v); })
                                    .withValueFromStringFunction ([&spec] (const juce::String& t) { return parseValue (spec, t); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { spec.id, 1 },
                                                                 spec.name,
                                                                 juce::NormalisableRange<float> (spec.minValue, spec.maxValue),
                                                                 spec.defaultValue,
                                                                 attributes));
    }

    return layout;
}
} // namespace

CorvaneProcessor::CorvaneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      state (*this, nullptr, stateType, createLayout()),
      core (std::make_unique<ReverbCore>())
{
    for (const auto& spec : kParameterSpecs)
        rawValues[static_cast<std::size_t> (spec.index)] = state.getRawParameterValue (spec.id);
}

CorvaneProcessor::~CorvaneProcessor() = default;

const juce::String CorvaneProcessor::getName() const
{
    return JucePlugin_Name;
}

ReverbParameters CorvaneProcessor::readParameters() const noexcept
{
    ReverbParameters parameters;
    for (const auto& spec : kParameterSpecs)
        corvane::setParameter (parameters, spec.index, rawValues[static_cast<std::size_t> (spec.index)]->load());
    return parameters;
}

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

double CorvaneProcessor::getTailLengthSeconds() const
{
    return core->getTailSeconds();
}

juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void CorvaneProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (const auto xml = state.copyState().createXml())
        copyXmlToBinary (*xml, destination);
}

void CorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (stateType))
            state.replaceState (juce::ValueTree::fromXml (*xml));
}

} // namespace corvane

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new corvane::CorvaneProcessor();
}
