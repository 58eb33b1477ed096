#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ReverbCore.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace corvane
{

/** The VST3 and LV2 face of the reverb: parameters live in an AudioProcessorValueTreeState built
    from parameterInfos, and the audio goes through the same ReverbCore as the CLAP.
*/
class CorvaneProcessor final : public juce::AudioProcessor
{
public:
    //==============================================================================
    CorvaneProcessor();
    ~CorvaneProcessor() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    //==============================================================================
    const juce::String getName() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override;

    /** Our own bypass, so JUCE's VST3 client neither adds one nor reads the private data it
        would otherwise keep in a trailer behind our state. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    //==============================================================================
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    //==============================================================================
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    //==============================================================================
    ReverbParameters readParameters() const noexcept;

    juce::AudioProcessorValueTreeState state;
    std::array<std::atomic<float>*, numParameters> rawValues {};
    juce::RangedAudioParameter* bypass = nullptr;
    std::unique_ptr<ReverbCore> core;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneProcessor)
};

}   // namespace corvane
