#include "ReverbCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace corvane
{
namespace
{
    // Freeverb's tuning, in samples at 44.1 kHz. Mutually prime-ish lengths keep the echo density high.
    constexpr std::array<int, ReverbCore::numCombs> combTuning { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    constexpr std::array<int, ReverbCore::numAllpasses> allpassTuning { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;
    constexpr double tuningRate = 44100.0;

    constexpr float inputGain = 0.015f;   // keeps eight summed combs well below full scale
    constexpr float feedbackMin = 0.7f;   // size 0
    constexpr float feedbackRange = 0.28f;   // size 1 -> 0.98, always below unity gain
    constexpr float dampingScale = 0.4f;
    constexpr float allpassFeedback = 0.5f;
    constexpr float silenceThreshold = 1.0e-7f;   // -140 dBFS
    constexpr double smoothingSeconds = 0.02;
    constexpr double pi = 3.14159265358979323846;

    // Flushes denormals to zero (and treats denormal inputs as zero) for the lifetime of the object,
    // restoring the caller's floating-point mode afterwards.
    class ScopedFlushDenormals final
    {
    public:
#if defined(__SSE__) || defined(__x86_64__)
        ScopedFlushDenormals() noexcept : saved (_mm_getcsr())
        {
            _mm_setcsr (saved | 0x8040u);
        }
        ~ScopedFlushDenormals() { _mm_setcsr (saved); }

    private:
        unsigned int saved;
#else
        // Elsewhere the silence gate still clears the lines before values get that small for long.
        ScopedFlushDenormals() noexcept = default;
#endif
    };

    int scaledLength (int tuning, double rate) noexcept
    {
        return std::max (1, static_cast<int> (std::lround (tuning * rate / tuningRate)));
    }

    // NaN fails the comparison too. Written so that it vectorises: clean blocks pay one pass.
    bool allUsable (const float* x, std::size_t count) noexcept
    {
        int bad = 0;
        for (std::size_t i = 0; i < count; ++i)
            bad |= ! (std::abs (x[i]) <= ReverbCore::inputLimit) ? 1 : 0;
        return bad == 0;
    }

    void copyUsable (const float* in, float* out, std::size_t count) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = std::abs (in[i]) <= ReverbCore::inputLimit ? in[i] : 0.0f;
    }

    void copyThrough (const float* inL, const float* inR, float* outL, float* outR, std::size_t count) noexcept
    {
        if (outL != inL)
            std::memmove (outL, inL, count * sizeof (float));
        if (outR != inR)
            std::memmove (outR, inR, count * sizeof (float));
    }

}   // namespace

//==============================================================================
ReverbCore::ReverbCore() = default;
ReverbCore::~ReverbCore() = default;

bool ReverbCore::prepare (double newSampleRate)
{
    storage.reset();
    storageSize = 0;
    sampleRate = 0.0;

    if (! supportsSampleRate (newSampleRate))
        return false;

    sampleRate = newSampleRate;

    std::array<int, numCombs> combLengths {};
    std::array<int, numAllpasses> allpassLengths {};
    const int spread = scaledLength (stereoSpread, sampleRate);

    std::size_t total = 0;
    for (std::size_t i = 0; i < combLengths.size(); ++i)
    {
        combLengths[i] = scaledLength (combTuning[i], sampleRate);
        total += static_cast<std::size_t> (2 * combLengths[i] + spread);
    }
    for (std::size_t i = 0; i < allpassLengths.size(); ++i)
    {
        allpassLengths[i] = scaledLength (allpassTuning[i], sampleRate);
        total += static_cast<std::size_t> (2 * allpassLengths[i] + spread);
    }

    // Two extra samples so the interpolating read never touches the sample being written.
    preDelayLength = static_cast<int> (std::ceil (maxPreDelayMs * 0.001 * sampleRate)) + 2;
    total += static_cast<std::size_t> (preDelayLength);

    storage = std::make_unique<float[]> (total);
    storageSize = total;

    float* next = storage.get();
    auto take = [&next] (int length) { float* start = next; next += length; return start; };

    longestComb = 0;
    for (std::size_t i = 0; i < combLengths.size(); ++i)
    {
        combsL[i] = { take (combLengths[i]), combLengths[i], 0, 0.0f };
        combsR[i] = { take (combLengths[i] + spread), combLengths[i] + spread, 0, 0.0f };
        longestComb = std::max (longestComb, combLengths[i] + spread);
    }

    int allpassTotal = 0;
    for (std::size_t i = 0; i < allpassLengths.size(); ++i)
    {
        allpassesL[i] = { take (allpassLengths[i]), allpassLengths[i], 0 };
        allpassesR[i] = { take (allpassLengths[i] + spread), allpassLengths[i] + spread, 0 };
        allpassTotal += allpassLengths[i] + spread;
    }

    preDelayBuffer = take (preDelayLength);

    // The gate may only fire once nothing can still be travelling through a line: a full
    // pre-delay, a full pass of the longest comb and the all-pass chain, all below threshold.
    gateLength = preDelayLength + longestComb + allpassTotal;
    rampLength = std::max (1, static_cast<int> (smoothingSeconds * sampleRate));
    fadeLength = std::max (1, static_cast<int> (std::lround (bypassFadeSeconds * sampleRate)));
    dcCoefficient = static_cast<float> (std::exp (-2.0 * pi * dcBlockerHz / sampleRate));

    reset();
    return true;
}

//==============================================================================
void ReverbCore::clearState() noexcept
{
    if (storage != nullptr)
        std::fill (storage.get(), storage.get() + storageSize, 0.0f);

    for (auto* combs : { &combsL, &combsR })
        for (auto& comb : *combs)
        {
            comb.position = 0;
            comb.filterState = 0.0f;
        }

    for (auto* allpasses : { &allpassesL, &allpassesR })
        for (auto& allpass : *allpasses)
            allpass.position = 0;

    preDelayWrite = 0;
    dcInput = 0.0f;
    dcOutput = 0.0f;
    silentRun = 0;
    quiet = true;
}

void ReverbCore::reset() noexcept
{
    clearState();
    snapPending = true;
}

//==============================================================================
void ReverbCore::setParameters (const ReverbParameters& newParameters) noexcept
{
    for (const auto& info : parameterInfos)
        setParameter (target, info.index, getParameter (newParameters, info.index));
}

void ReverbCore::updateTargets() noexcept
{
    const float feedbackTarget = feedbackMin + feedbackRange * target.size;
    // The one-pole damping filter runs per sample; raising its coefficient to 44.1k/rate keeps
    // its time constant, and so the colour of the tail, the same at every rate.
    const auto dampingTarget = static_cast<float> (std::pow (double { dampingScale * target.damping }, tuningRate / sampleRate));
    const auto preDelayTarget = static_cast<float> (target.preDelayMs * 0.001 * sampleRate);

    feedback.setTarget (feedbackTarget, rampLength);
    damping.setTarget (dampingTarget, rampLength);
    preDelaySamples.setTarget (preDelayTarget, rampLength);
    dryGain.setTarget (1.0f - target.mix, rampLength);
    wetGain1.setTarget (target.mix * (0.5f + 0.5f * target.width), rampLength);
    wetGain2.setTarget (target.mix * (0.5f - 0.5f * target.width), rampLength);
    bypassFade.setTarget (target.bypass ? 1.0f : 0.0f, fadeLength);
}

void ReverbCore::snapSmoothing() noexcept
{
    for (auto* s : { &feedback, &damping, &preDelaySamples, &dryGain, &wetGain1, &wetGain2 })
        s->snap();
    snapPending = false;
}

double ReverbCore::getTailSeconds (const ReverbParameters& parameters) const noexcept
{
    if (! isPrepared())
        return 0.0;

    ReverbParameters p;
    for (const auto& info : parameterInfos)
        setParameter (p, info.index, getParameter (parameters, info.index));

    if (p.bypass)
        return bypassFadeSeconds;

    // The damping filter only ever lowers the loop gain, so the bare feedback is the slowest decay.
    const double loopGain = feedbackMin + feedbackRange * p.size;
    const double passes = std::log (1.0e-6) / std::log (loopGain);
    return p.preDelayMs * 0.001 + passes * longestComb / sampleRate;
}

//==============================================================================
void ReverbCore::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const auto count = static_cast<std::size_t> (numSamples);
    const auto isUsable = [&] { return allUsable (inL, count) && (inR == inL || allUsable (inR, count)); };

    if (! isPrepared())
    {
        if (! isUsable())
        {
            copyUsable (inL, outL, count);
            copyUsable (inR, outR, count);
        }
        else
        {
            copyThrough (inL, inR, outL, outR, count);
        }
        return;
    }

    const ScopedFlushDenormals flushDenormals;

    updateTargets();
    if (snapPending)
    {
        snapSmoothing();
        bypassFade.snap();
    }

    if (quiet)
    {
        const auto isZero = [] (float x) { return x == 0.0f; };
        if (std::all_of (inL, inL + count, isZero) && std::all_of (inR, inR + count, isZero))
        {
            // Nothing is ringing and nothing comes in: the answer is exact silence.
            snapSmoothing();
            bypassFade.snap();
            std::fill (outL, outL + count, 0.0f);
            std::fill (outR, outR + count, 0.0f);
            return;
        }
    }

    if (bypassFade.remaining == 0 && isUsable())
    {
        if (bypassFade.current == 0.0f)
        {
            render (inL, inR, outL, outR, count);
        }
        else
        {
            copyThrough (inL, inR, outL, outR, count);
        }
        return;
    }

    for (std::size_t done = 0; done < count; done += scratchSize)
    {
        const auto n = std::min (scratchSize, count - done);
        processGuarded (inL + done, inR + done, outL + done, outR + done, n);
    }
}

// A piece of at most scratchSize samples whose input may hold bad samples, or that the bypass
// fades through: the input is copied first, so the output may alias it.
void ReverbCore::processGuarded (const float* inL, const float* inR, float* outL, float* outR, std::size_t count) noexcept
{
    copyUsable (inL, scratchL.data(), count);
    copyUsable (inR, scratchR.data(), count);

    if (bypassFade.remaining == 0 && bypassFade.current != 0.0f)
    {
        std::copy (scratchL.begin(), scratchL.begin() + static_cast<std::ptrdiff_t> (count), outL);
        std::copy (scratchR.begin(), scratchR.begin() + static_cast<std::ptrdiff_t> (count), outR);
        return;
    }

    render (scratchL.data(), scratchR.data(), outL, outR, count);
    if (bypassFade.remaining == 0)
        return;

    for (std::size_t n = 0; n < count; ++n)
    {
        // At 1 this is exactly the input, as the reverb's output is finite.
        const float dry = bypassFade.next();
        outL[n] = outL[n] * (1.0f - dry) + scratchL[n] * dry;
        outR[n] = outR[n] * (1.0f - dry) + scratchR[n] * dry;
    }

    // Fully bypassed: the tail is dropped, so un-bypassing starts the reverb from silence.
    if (bypassFade.remaining == 0 && bypassFade.current != 0.0f)
        clearState();
}

void ReverbCore::render (const float* inL, const float* inR, float* outL, float* outR, std::size_t count) noexcept
{
    quiet = false;

    for (std::size_t n = 0; n < count; ++n)
    {
        const float left = inL[n];
        const float right = inR[n];

        const float fb = feedback.next();
        const float damp1 = damping.next();
        const float damp2 = 1.0f - damp1;
        const float delaySamples = preDelaySamples.next();
        const float dry = dryGain.next();
        const float wet1 = wetGain1.next();
        const float wet2 = wetGain2.next();

        // The DC blocker keeps DC out of the tail: y[n] = x[n] - x[n-1] + R y[n-1].
        const float mono = (left + right) * inputGain;
        dcOutput = mono - dcInput + dcCoefficient * dcOutput;
        dcInput = mono;

        // Pre-delay with a linearly interpolated, smoothly moving read point.
        preDelayBuffer[preDelayWrite] = dcOutput;
        float readPosition = static_cast<float> (preDelayWrite) - delaySamples;
        if (readPosition < 0.0f)
            readPosition += static_cast<float> (preDelayLength);
        const int index0 = std::min (static_cast<int> (readPosition), preDelayLength - 1);
        const int index1 = index0 + 1 < preDelayLength ? index0 + 1 : 0;
        const float fraction = readPosition - static_cast<float> (index0);
        const float input = preDelayBuffer[index0] + fraction * (preDelayBuffer[index1] - preDelayBuffer[index0]);
        if (++preDelayWrite >= preDelayLength)
            preDelayWrite = 0;

        float wetL = 0.0f;
        float wetR = 0.0f;
        for (std::size_t c = 0; c < combsL.size(); ++c)
        {
            wetL += combsL[c].process (input, fb, damp1, damp2);
            wetR += combsR[c].process (input, fb, damp1, damp2);
        }

        for (std::size_t a = 0; a < allpassesL.size(); ++a)
        {
            wetL = allpassesL[a].process (wetL, allpassFeedback);
            wetR = allpassesR[a].process (wetR, allpassFeedback);
        }

        outL[n] = left * dry + wetL * wet1 + wetR * wet2;
        outR[n] = right * dry + wetR * wet1 + wetL * wet2;

        const bool silent = left == 0.0f && right == 0.0f && std::abs (dcOutput) < silenceThreshold
                            && std::abs (wetL) < silenceThreshold && std::abs (wetR) < silenceThreshold;
        if (! silent)
        {
            silentRun = 0;
            quiet = false;
        }
        else if (++silentRun >= gateLength)
        {
            clearState();   // from here on every line reads zero, so the output is exactly 0
        }
    }
}

}   // namespace corvane
