#pragma once

#include "ReverbParameters.h"

#include <array>
#include <memory>

namespace corvane_before
{

using corvane::ReverbParameters;

/**
    The reverb core without its input guard, DC blocker and bypass fade: the reference that tests
    and the benchmark measure the shipping core against, in the same run. Keep it as it is.
*/
class ReverbCore final
{
public:
    //==============================================================================
    static constexpr int numCombs = 8;
    static constexpr int numAllpasses = 4;

    ReverbCore();
    ~ReverbCore();

    //==============================================================================
    /** Sizes every delay line for this rate and clears the state. Not real-time safe. */
    void prepare (double sampleRate);

    /** Clears the tail and jumps the smoothed controls to their targets. Real-time safe. */
    void reset() noexcept;

    /** Takes effect smoothly over 20 ms (the first block after prepare/reset jumps). */
    void setParameters (const ReverbParameters& newParameters) noexcept;
    const ReverbParameters& getParameters() const noexcept { return target; }

    /** Any of the pointers may alias (in-place processing, or inL == inR for a mono source).
        Before prepare() the input is copied through unchanged.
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

    //==============================================================================
    double sampleRate = 0.0;
    std::unique_ptr<float[]> storage;
    std::size_t storageSize = 0;

    std::array<Comb, numCombs> combsL {}, combsR {};
    std::array<Allpass, numAllpasses> allpassesL {}, allpassesR {};

    float* preDelayBuffer = nullptr;
    int preDelayLength = 0;
    int preDelayWrite = 0;

    ReverbParameters target;
    Smoothed feedback, damping, preDelaySamples, dryGain, wetGain1, wetGain2;
    int rampLength = 1;
    bool snapPending = true;

    int silentRun = 0;
    int gateLength = 0;
    int longestComb = 0;
    bool quiet = true;

    ReverbCore (const ReverbCore&) = delete;
    ReverbCore& operator= (const ReverbCore&) = delete;
};

}   // namespace corvane_before
