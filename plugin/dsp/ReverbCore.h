#pragma once

#include "ReverbParameters.h"

#include <array>
#include <cstddef>
#include <memory>

namespace corvane
{

/**
    Stereo reverb after Schroeder and Moorer, tuned as in Jezar's public-domain Freeverb: per
    channel eight parallel comb filters with a one-pole low-pass in the feedback path, then four
    series all-passes; the right channel's lines are a few samples longer to decorrelate the two
    sides. Delay lengths scale with the sample rate, so the room sounds the same at 44.1, 48 or
    96 kHz.

    A one-pole high-pass at 2 Hz on the input of the wet path keeps DC out of the tail (the combs
    would otherwise lift it 12-fold) and takes under 0.05 dB from the wet path above 20 Hz.
    Bypass fades to the exact input over 5 ms and then drops the tail; un-bypassing fades the
    reverb back in from silence.

    Input that is not a number, or larger than inputLimit, is taken as silence (checked per
    block, so clean audio pays almost nothing), so the output is always finite.

    prepare() allocates; process() never allocates, locks or makes a system call. Denormals are
    flushed while processing, and once the input has been silent and the tail has fallen below
    -140 dBFS the state is cleared, so silence in gives exact silence out.
*/
class ReverbCore final
{
public:
    //==============================================================================
    static constexpr int numCombs = 8;
    static constexpr int numAllpasses = 4;

    /** The rates prepare() accepts; every host rate from 8 kHz to 768 kHz. */
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;
    static bool supportsSampleRate (double rate) noexcept { return rate >= minSampleRate && rate <= maxSampleRate; }

    /** Larger input samples (+600 dBFS) are taken as silence: below it nothing inside can overflow. */
    static constexpr float inputLimit = 1.0e30f;

    static constexpr double bypassFadeSeconds = 0.005;
    static constexpr double dcBlockerHz = 2.0;

    ReverbCore();
    ~ReverbCore();

    //==============================================================================
    /** Sizes every delay line for this rate and clears the state; false, leaving the core
        unprepared, for a rate outside the supported range. Not real-time safe: it allocates, and
        may throw std::bad_alloc.
    */
    bool prepare (double sampleRate);

    /** Clears the tail and jumps the smoothed controls to their targets. Real-time safe. */
    void reset() noexcept;

    /** Takes effect smoothly over 20 ms (the first block after prepare/reset jumps). */
    void setParameters (const ReverbParameters& newParameters) noexcept;
    const ReverbParameters& getParameters() const noexcept { return target; }

    /** Any of the pointers may alias (in-place processing, or inL == inR for a mono source).
        Unprepared, the input is copied through unchanged (less what is taken as silence).
    */
    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept;

    //==============================================================================
    bool isPrepared() const noexcept { return storage != nullptr; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** True once the tail has died away and every delay line holds exact zeros. */
    bool isQuiet() const noexcept { return quiet; }

    /** Time until an impulse's tail has fallen by 120 dB at the current settings, or at the given
        ones (that overload reads only what prepare() set, so another thread may call it).
    */
    double getTailSeconds() const noexcept { return getTailSeconds (target); }
    double getTailSeconds (const ReverbParameters& parameters) const noexcept;

private:
    //==============================================================================
    struct Comb
    {
        float* buffer = nullptr;
        int length = 0;
        int position = 0;
        float filterState = 0.0f;

        float process (float input, float feedbackGain, float damp1, float damp2) noexcept
        {
            const float delayed = buffer[position];
            filterState = delayed * damp2 + filterState * damp1;
            buffer[position] = input + filterState * feedbackGain;
            if (++position >= length)
                position = 0;
            return delayed;
        }
    };

    struct Allpass
    {
        float* buffer = nullptr;
        int length = 0;
        int position = 0;

        // Schroeder's all-pass, (z^-N - g) / (1 - g z^-N): flat magnitude, so it only diffuses.
        float process (float input, float gain) noexcept
        {
            const float delayed = buffer[position];
            const float written = input + gain * delayed;
            buffer[position] = written;
            if (++position >= length)
                position = 0;
            return delayed - gain * written;
        }
    };

    // A linear ramp that lands exactly on its target after a fixed number of samples, so a
    // control set to 0 really is 0 afterwards, whatever the block sizes.
    struct Smoothed
    {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        int remaining = 0;

        void setTarget (float newTarget, int rampSamples) noexcept
        {
            if (newTarget == target)
                return;
            target = newTarget;
            remaining = rampSamples;
            step = (target - current) / static_cast<float> (rampSamples);
        }

        void snap() noexcept
        {
            current = target;
            remaining = 0;
        }

        float next() noexcept
        {
            if (remaining > 0)
                current = --remaining == 0 ? target : current + step;
            return current;
        }
    };

    //==============================================================================
    void clearState() noexcept;
    void snapSmoothing() noexcept;
    void updateTargets() noexcept;
    void render (const float* inL, const float* inR, float* outL, float* outR, std::size_t count) noexcept;
    void processGuarded (const float* inL, const float* inR, float* outL, float* outR, std::size_t count) noexcept;

    //==============================================================================
    double sampleRate = 0.0;
    std::unique_ptr<float[]> storage;
    std::size_t storageSize = 0;

    std::array<Comb, numCombs> combsL {}, combsR {};
    std::array<Allpass, numAllpasses> allpassesL {}, allpassesR {};

    float* preDelayBuffer = nullptr;
    int preDelayLength = 0;
    int preDelayWrite = 0;

    float dcCoefficient = 0.0f;
    float dcInput = 0.0f;
    float dcOutput = 0.0f;

    ReverbParameters target;
    Smoothed feedback, damping, preDelaySamples, dryGain, wetGain1, wetGain2;
    Smoothed bypassFade;   // 0 = the reverb's output, 1 = the input
    int rampLength = 1;
    int fadeLength = 1;
    bool snapPending = true;

    // The input of a block that needs a clean copy of it (bad samples, or a fade in place).
    static constexpr std::size_t scratchSize = 256;
    std::array<float, scratchSize> scratchL {}, scratchR {};

    int silentRun = 0;
    int gateLength = 0;
    int longestComb = 0;
    bool quiet = true;

    ReverbCore (const ReverbCore&) = delete;
    ReverbCore& operator= (const ReverbCore&) = delete;
};

}   // namespace corvane
