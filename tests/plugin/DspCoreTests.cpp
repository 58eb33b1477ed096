// The reverb core on its own: silence, exact bypass, stability at the edges of the ranges,
// sample-rate independence, denormal handling and block/aliasing independence.

#include "ReverbCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace
{
using corvane::ReverbCore;
using corvane::ReverbParameters;

struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (std::size_t n = 0) : left (n, 0.0f), right (n, 0.0f) {}
    std::size_t size() const { return left.size(); }
};

// Deterministic full-scale white noise.
Stereo noise (std::size_t n, std::uint32_t seed = 12345u)
{
    Stereo s (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        s.left[i] = static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
        seed = seed * 1664525u + 1013904223u;
        s.right[i] = static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
    }
    return s;
}

Stereo impulse (std::size_t n)
{
    Stereo s (n);
    if (n > 0)
        s.left[0] = s.right[0] = 1.0f;
    return s;
}

Stereo run (ReverbCore& core, const Stereo& in, int blockSize = 512)
{
    Stereo out (in.size());
    for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t> (blockSize))
    {
        const auto n = std::min (static_cast<std::size_t> (blockSize), in.size() - start);
        core.process (in.left.data() + start, in.right.data() + start,
                      out.left.data() + start, out.right.data() + start, static_cast<int> (n));
    }
    return out;
}

double energy (const Stereo& s, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < std::min (to, s.size()); ++i)
        sum += double { s.left[i] } * s.left[i] + double { s.right[i] } * s.right[i];
    return sum;
}

bool allFinite (const Stereo& s)
{
    const auto finite = [] (float x) { return std::isfinite (x); };
    return std::all_of (s.left.begin(), s.left.end(), finite) && std::all_of (s.right.begin(), s.right.end(), finite);
}

float peak (const Stereo& s)
{
    float p = 0.0f;
    for (std::size_t i = 0; i < s.size(); ++i)
        p = std::max ({ p, std::abs (s.left[i]), std::abs (s.right[i]) });
    return p;
}

std::size_t seconds (double rate, double t)
{
    return static_cast<std::size_t> (rate * t);
}

//==============================================================================
TEST (CorvaneDsp, SilenceFromAFreshCoreIsExactlyZero)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ReverbCore core;
        core.prepare (rate);
        core.setParameters (ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 50.0f });
        const auto out = run (core, Stereo (seconds (rate, 1.0)));
        EXPECT_EQ (peak (out), 0.0f) << rate;
        EXPECT_TRUE (core.isQuiet());
    }
}

class CorvaneDspTail : public ::testing::TestWithParam<double>
{};

TEST_P (CorvaneDspTail, ImpulseRingsThenEndsInExactSilence)
{
    const double rate = GetParam();
    ReverbCore core;
    core.prepare (rate);
    core.setParameters (ReverbParameters { 0.5f, 0.5f, 0.5f, 1.0f, 20.0f });

    const double tail = core.getTailSeconds();
    ASSERT_GT (tail, 0.5);
    ASSERT_LT (tail, 10.0);

    const auto total = seconds (rate, tail + 2.0);
    const auto out = run (core, impulse (total));
    ASSERT_TRUE (allFinite (out));

    // A real tail: energy well after the dry impulse, falling over time.
    const double early = energy (out, seconds (rate, 0.05), seconds (rate, 0.3));
    const double later = energy (out, seconds (rate, 1.0), seconds (rate, 1.25));
    EXPECT_GT (early, 1.0e-4);
    EXPECT_GT (later, 0.0);
    EXPECT_LT (later, early * 0.1);

    // Once the tail is over the output is exact zeros, not merely small numbers.
    const auto quietFrom = seconds (rate, tail + 0.5);
    for (std::size_t i = quietFrom; i < total; ++i)
    {
        ASSERT_EQ (out.left[i], 0.0f) << "sample " << i;
        ASSERT_EQ (out.right[i], 0.0f) << "sample " << i;
    }
    EXPECT_TRUE (core.isQuiet());
}

INSTANTIATE_TEST_SUITE_P (Rates, CorvaneDspTail, ::testing::Values (44100.0, 48000.0, 96000.0));

//==============================================================================
TEST (CorvaneDsp, MixZeroIsBitExactDryEvenWhileATailRings)
{
    constexpr double rate = 48000.0;
    ReverbCore core;
    core.prepare (rate);

    // Build up a loud tail first, then turn the mix down to zero while audio keeps coming.
    core.setParameters (ReverbParameters { 0.8f, 1.0f, 0.0f, 1.0f, 30.0f });
    run (core, noise (seconds (rate, 1.0)));

    core.setParameters (ReverbParameters { 0.0f, 1.0f, 0.0f, 1.0f, 30.0f });
    const auto in = noise (seconds (rate, 1.0), 777u);
    const auto out = run (core, in, 256);

    const auto settled = seconds (rate, 0.5);   // parameter smoothing is ~20 ms
    for (std::size_t i = settled; i < in.size(); ++i)
    {
        ASSERT_EQ (out.left[i], in.left[i]) << "sample " << i;
        ASSERT_EQ (out.right[i], in.right[i]) << "sample " << i;
    }
    EXPECT_FALSE (core.isQuiet()) << "the tail should still be ringing internally";
}

TEST (CorvaneDsp, MixZeroFromTheFirstSampleAcrossSettings)
{
    const ReverbParameters cases[] = {
        ReverbParameters { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        ReverbParameters { 0.0f, 1.0f, 1.0f, 1.0f, 200.0f },
        ReverbParameters { 0.0f, 0.5f, 0.3f, 0.7f, 12.5f },
    };

    for (const auto& p : cases)
    {
        ReverbCore core;
        core.prepare (44100.0);
        core.setParameters (p);
        const auto in = noise (4096);
        const auto out = run (core, in, 333);
        EXPECT_EQ (out.left, in.left);
        EXPECT_EQ (out.right, in.right);
    }
}

//==============================================================================
struct ExtremeCase
{
    const char* name;
    ReverbParameters parameters;
};

class CorvaneDspExtremes : public ::testing::TestWithParam<ExtremeCase>
{};

TEST_P (CorvaneDspExtremes, StaysBoundedAndDecays)
{
    constexpr double rate = 44100.0;
    ReverbCore core;
    core.prepare (rate);
    core.setParameters (GetParam().parameters);

    const auto driven = run (core, noise (seconds (rate, 3.0)));
    ASSERT_TRUE (allFinite (driven));
    // Full-scale noise in never gives more than 6 dB over full scale out, also once it stops.
    EXPECT_LT (peak (driven), 2.0f);

    const auto ringing = run (core, Stereo (seconds (rate, 4.0)));
    ASSERT_TRUE (allFinite (ringing));
    EXPECT_LT (peak (ringing), 2.0f);
    const double first = energy (ringing, 0, seconds (rate, 0.5));
    const double last = energy (ringing, seconds (rate, 3.5), seconds (rate, 4.0));
    EXPECT_LT (last, first);
}

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P (
    Settings, CorvaneDspExtremes,
    ::testing::Values (ExtremeCase { "LongestUndamped", ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 200.0f } },
                       ExtremeCase { "ShortestDamped", ReverbParameters { 1.0f, 0.0f, 1.0f, 0.0f, 0.0f } },
                       ExtremeCase { "LongestMonoTail", ReverbParameters { 1.0f, 1.0f, 1.0f, 0.0f, 0.0f } },
                       ExtremeCase { "OutOfRangeValues", ReverbParameters { notANumber, 7.0f, -3.0f, infinity, 1.0e9f } }),
    [] (const ::testing::TestParamInfo<ExtremeCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (CorvaneDsp, OutOfRangeParametersAreClamped)
{
    ReverbCore core;
    core.setParameters (ReverbParameters { notANumber, 7.0f, -3.0f, infinity, 1.0e9f });
    const auto& p = core.getParameters();
    EXPECT_EQ (p.mix, corvane::infoFor (corvane::ParamIndex::mix).defaultValue);
    EXPECT_EQ (p.size, 1.0f);
    EXPECT_EQ (p.damping, 0.0f);
    EXPECT_EQ (p.width, 1.0f);
    EXPECT_EQ (p.preDelayMs, corvane::maxPreDelayMs);
}

//==============================================================================
// The delay lines are sized in seconds: the first echo and the decay time must not depend on the
// rate, also when one core is re-prepared for a new rate after running at another.
TEST (CorvaneDsp, TimingIsTheSameInSecondsAtEverySampleRate)
{
    ReverbCore core;
    std::vector<double> firstEcho, decayTime;

    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        core.prepare (rate);
        // Undamped, so the broadband decay does not depend on how much bandwidth the rate allows.
        core.setParameters (ReverbParameters { 1.0f, 0.6f, 0.0f, 1.0f, 50.0f });
        const auto out = run (core, impulse (seconds (rate, 3.0)));

        std::size_t first = 0;
        while (first < out.size() && out.left[first] == 0.0f && out.right[first] == 0.0f)
            ++first;
        ASSERT_LT (first, out.size());
        firstEcho.push_back (static_cast<double> (first) / rate);

        // Time until the running energy envelope (50 ms windows) falls 40 dB below its maximum.
        const auto window = seconds (rate, 0.05);
        double loudest = 0.0;
        std::size_t quietAt = 0;
        for (std::size_t start = 0; start + window <= out.size(); start += window)
        {
            const double e = energy (out, start, start + window);
            loudest = std::max (loudest, e);
            if (e > loudest * 1.0e-4)
                quietAt = start + window;
        }
        decayTime.push_back (static_cast<double> (quietAt) / rate);
    }

    const double expectedFirst = 0.050 + 1116.0 / 44100.0;   // pre-delay + shortest comb
    for (std::size_t i = 0; i < firstEcho.size(); ++i)
    {
        EXPECT_NEAR (firstEcho[i], expectedFirst, 0.001) << "rate index " << i;
        EXPECT_NEAR (decayTime[i], decayTime[1], 0.1 * decayTime[1]) << "rate index " << i;
    }
}

//==============================================================================
#if defined(__SSE__) || defined(__x86_64__)
TEST (CorvaneDsp, NoSubnormalsOutAndCallerFloatModeUntouched)
{
    // The caller runs with full IEEE behaviour; subnormal input must not produce subnormal output.
    const unsigned int callerMode = _mm_getcsr() & ~0x8040u;
    _mm_setcsr (callerMode);

    ReverbCore core;
    core.prepare (48000.0);
    core.setParameters (ReverbParameters { 0.5f, 0.9f, 0.5f, 1.0f, 0.0f });

    Stereo tiny (48000);
    std::fill (tiny.left.begin(), tiny.left.end(), 1.0e-40f);
    std::fill (tiny.right.begin(), tiny.right.end(), -3.0e-39f);
    ASSERT_EQ (std::fpclassify (tiny.left[0]), FP_SUBNORMAL);

    auto out = run (core, impulse (4800));
    const auto ring = run (core, tiny);
    out.left.insert (out.left.end(), ring.left.begin(), ring.left.end());
    out.right.insert (out.right.end(), ring.right.begin(), ring.right.end());

    constexpr unsigned int statusFlags = 0x3Fu;   // sticky exception flags are not part of the mode
    EXPECT_EQ (_mm_getcsr() & ~statusFlags, callerMode & ~statusFlags);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_NE (std::fpclassify (out.left[i]), FP_SUBNORMAL) << i;
        ASSERT_NE (std::fpclassify (out.right[i]), FP_SUBNORMAL) << i;
    }
}
#endif

//==============================================================================
TEST (CorvaneDsp, BlockSizeAndInPlaceProcessingDoNotChangeTheResult)
{
    constexpr double rate = 44100.0;
    const auto p = ReverbParameters { 0.4f, 0.7f, 0.3f, 0.6f, 15.0f };
    auto in = noise (seconds (rate, 0.5));
    const auto silence = Stereo (seconds (rate, 0.5));
    in.left.insert (in.left.end(), silence.left.begin(), silence.left.end());
    in.right.insert (in.right.end(), silence.right.begin(), silence.right.end());

    ReverbCore reference;
    reference.prepare (rate);
    reference.setParameters (p);
    const auto expected = run (reference, in, static_cast<int> (in.size()));

    for (const int block : { 1, 17, 64, 4096 })
    {
        ReverbCore core;
        core.prepare (rate);
        core.setParameters (p);
        const auto out = run (core, in, block);
        EXPECT_EQ (out.left, expected.left) << "block " << block;
        EXPECT_EQ (out.right, expected.right) << "block " << block;
    }

    ReverbCore inPlace;
    inPlace.prepare (rate);
    inPlace.setParameters (p);
    auto buffer = in;
    inPlace.process (buffer.left.data(), buffer.right.data(), buffer.left.data(), buffer.right.data(),
                     static_cast<int> (buffer.size()));
    EXPECT_EQ (buffer.left, expected.left);
    EXPECT_EQ (buffer.right, expected.right);
}

TEST (CorvaneDsp, ResetSilencesARingingTail)
{
    ReverbCore core;
    core.prepare (44100.0);
    core.setParameters (ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 0.0f });
    run (core, impulse (2048));
    ASSERT_FALSE (core.isQuiet());

    core.reset();
    EXPECT_TRUE (core.isQuiet());
    EXPECT_EQ (peak (run (core, Stereo (44100))), 0.0f);
}

TEST (CorvaneDsp, UnpreparedCoreCopiesInputThrough)
{
    ReverbCore core;
    const auto in = noise (1000);
    const auto out = run (core, in);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
    EXPECT_EQ (core.getTailSeconds(), 0.0);
}
}   // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
