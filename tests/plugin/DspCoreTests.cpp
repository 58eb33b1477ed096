// The reverb core on its own: silence, exact bypass, stability at the edges of the ranges,
// sample-rate independence, denormal handling and block/aliasing independence; bad input,
// unsupported rates, DC, the bypass fade, and the sound against the reference core without them.

#include "ReverbCore.h"
#include "ReverbCoreBefore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace
{
using corvane::ReverbCore;
using corvane::ReverbParameters;

// Two-channel buffer the tests feed to a core and read back; both vectors are created with the
// same length and every helper indexes them in step, so size() reads only the left one.
struct Stereo
{
    std::vector<float> left, right;

    // The vectors start zero-filled, so Stereo (n) doubles as n frames of silence.
    explicit Stereo (std::size_t n = 0) : left (n, 0.0f), right (n, 0.0f) {}
    std::size_t size() const { return left.size(); }
};

// Deterministic full-scale white noise.
Stereo noise (std::size_t n, std::uint32_t seed = 12345u)
{
    Stereo s (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        // Each channel takes its own step of a 32-bit linear congruential recurrence, so the two
        // sides differ and one seed always gives the same noise; the unsigned multiply wraps
        // modulo 2^32 by design of the recurrence.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, divided by 8388608 give 0 up to just under 2, so after
        // subtracting 1 each sample lies in [-1, 1).
        s.left[i] = static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
        seed = seed * 1664525u + 1013904223u;
        s.right[i] = static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
    }
    return s;
}

Stereo impulse (std::size_t n)
{
    Stereo s (n);
    // Guards n of zero; otherwise one full-scale frame at sample 0 followed by silence.
    if (n > 0)
        s.left[0] = s.right[0] = 1.0f;
    return s;
}

// Feeds a whole buffer through any core with this process signature, here ReverbCore and
// corvane_before::ReverbCore, in blockSize chunks with a shorter last one: 1000 samples at 512 go
// as 512 then 488. Only the block boundaries change with blockSize.
template <typename Core>
Stereo run (Core& core, const Stereo& in, int blockSize = 512)
{
    Stereo out (in.size());
    for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t> (blockSize))
    {
        // in.size() - start cannot underflow because the loop ends once start reaches the size.
        const auto n = std::min (static_cast<std::size_t> (blockSize), in.size() - start);
        core.process (in.left.data() + start, in.right.data() + start,
                      out.left.data() + start, out.right.data() + start, static_cast<int> (n));
    }
    return out;
}

// Sum of squares over both channels, accumulated in double; a `to` past the end is clamped to the
// size, and from >= to gives 0.
double energy (const Stereo& s, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < std::min (to, s.size()); ++i)
        sum += double { s.left[i] } * s.left[i] + double { s.right[i] } * s.right[i];
    return sum;
}

bool allFinite (const Stereo& s)
{
    // std::isfinite rejects NaN and both infinities, so one bad sample in either channel fails the
    // whole buffer.
    const auto finite = [] (float x) { return std::isfinite (x); };
    return std::all_of (s.left.begin(), s.left.end(), finite) && std::all_of (s.right.begin(), s.right.end(), finite);
}

float peak (const Stereo& s)
{
    // Largest absolute value over both channels; 0 for an empty or silent buffer, which the
    // silence tests compare against exactly.
    float p = 0.0f;
    for (std::size_t i = 0; i < s.size(); ++i)
        p = std::max ({ p, std::abs (s.left[i]), std::abs (s.right[i]) });
    return p;
}

// Truncates toward zero: 44100 × 0.05 gives 2205 samples, 22050 × 0.05 gives 1102.
std::size_t seconds (double rate, double t)
{
    return static_cast<std::size_t> (rate * t);
}

// Takes the first buffer by value so it can return it with the second appended, leaving the
// caller's buffers untouched.
Stereo joined (Stereo a, const Stereo& b)
{
    a.left.insert (a.left.end(), b.left.begin(), b.left.end());
    a.right.insert (a.right.end(), b.right.begin(), b.right.end());
    return a;
}

// Full scale, the same on both sides.
Stereo square (std::size_t n, double hz, double rate)
{
    Stereo s (n);
    for (std::size_t i = 0; i < n; ++i)
        s.left[i] = s.right[i] = std::fmod (static_cast<double> (i) * hz / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
    return s;
}

// A full-scale sine sweeping 20 Hz to 20 kHz exponentially.
Stereo sweep (std::size_t n, double rate)
{
    Stereo s (n);
    const double length = static_cast<double> (n) / rate;
    // k is the natural log of the 1000:1 ratio between the sweep's end and start frequencies.
    const double k = std::log (1000.0);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The phase is the integral of the instantaneous frequency 20·exp(t·k/length): 20 Hz at t
        // = 0 and 20·1000 = 20 kHz at t = length, so equal time is spent per octave.
        const auto x = static_cast<float> (std::sin (2.0 * M_PI * 20.0 * length / k * (std::exp (t * k / length) - 1.0)));
        s.left[i] = s.right[i] = x;
    }
    return s;
}

Stereo constant (std::size_t n, float value)
{
    Stereo s (n);
    std::fill (s.left.begin(), s.left.end(), value);
    std::fill (s.right.begin(), s.right.end(), value);
    return s;
}

// Copy with only the bypass flag changed, so the bypass tests switch it without touching the other
// settings.
ReverbParameters withBypass (ReverbParameters p, bool bypass)
{
    p.bypass = bypass;
    return p;
}

//==============================================================================
TEST (CorvaneDsp, SilenceFromAFreshCoreIsExactlyZero)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ReverbCore core;
        core.prepare (rate);
        // Fully wet, largest size, undamped, full width, 50 ms pre-delay; a core that has only
        // seen zeros must still give bit-exact zeros and report itself quiet.
        core.setParameters (ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 50.0f });
        const auto out = run (core, Stereo (seconds (rate, 1.0)));
        EXPECT_EQ (peak (out), 0.0f) << rate;
        EXPECT_TRUE (core.isQuiet());
    }
}

// The test parameter is the sample rate.
class CorvaneDspTail : public ::testing::TestWithParam<double>
{};

TEST_P (CorvaneDspTail, ImpulseRingsThenEndsInExactSilence)
{
    const double rate = GetParam();
    ReverbCore core;
    core.prepare (rate);
    core.setParameters (ReverbParameters { 0.5f, 0.5f, 0.5f, 1.0f, 20.0f });

    // The tail length comes from the core itself; the bounds keep the windows below meaningful.
    const double tail = core.getTailSeconds();
    ASSERT_GT (tail, 0.5);
    ASSERT_LT (tail, 10.0);

    // Two seconds past the reported tail, which leaves 1.5 s of output after quietFrom to check.
    const auto total = seconds (rate, tail + 2.0);
    const auto out = run (core, impulse (total));
    ASSERT_TRUE (allFinite (out));

    // A real tail: energy well after the dry impulse, falling over time.
    const double early = energy (out, seconds (rate, 0.05), seconds (rate, 0.3));
    // Both windows are 250 ms long, so their energies compare directly; the later one must be
    // under a tenth of the early one.
    const double later = energy (out, seconds (rate, 1.0), seconds (rate, 1.25));
    EXPECT_GT (early, 1.0e-4);
    EXPECT_GT (later, 0.0);
    EXPECT_LT (later, early * 0.1);

    // Once the tail is over the output is exact zeros, not merely small numbers.
    const auto quietFrom = seconds (rate, tail + 0.5);
    // ASSERT stops at the first nonzero sample, so a failure reports where output outlived the
    // reported tail plus half a second.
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
    // The output is discarded; only the ringing state it leaves behind matters.
    run (core, noise (seconds (rate, 1.0)));

    core.setParameters (ReverbParameters { 0.0f, 1.0f, 0.0f, 1.0f, 30.0f });
    const auto in = noise (seconds (rate, 1.0), 777u);
    // 256-sample blocks spread the mix change over many process calls.
    const auto out = run (core, in, 256);

    const auto settled = seconds (rate, 0.5);   // parameter smoothing is ~20 ms
    // Bit equality, not closeness: once the mix has settled at 0, nothing of the still-ringing wet
    // path may leak into the output.
    for (std::size_t i = settled; i < in.size(); ++i)
    {
        ASSERT_EQ (out.left[i], in.left[i]) << "sample " << i;
        ASSERT_EQ (out.right[i], in.right[i]) << "sample " << i;
    }
    EXPECT_FALSE (core.isQuiet()) << "the tail should still be ringing internally";
}

TEST (CorvaneDsp, MixZeroFromTheFirstSampleAcrossSettings)
{
    // All three have mix 0 and otherwise span minimum, maximum and middle settings, including the
    // longest pre-delay.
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
        // 333 leaves a 100-sample final block after 12 full ones; comparing from sample 0 means
        // the mix set before the first process call holds at once, with no ramp from another
        // value.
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

// Three seconds of full-scale noise drive the core, then four seconds of silence let it ring; both
// parts must stay finite and under 2.0, and the last half-second of ringing must hold less energy
// than the first.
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

    // The same core continues, so this is the tail left by the driven state.
    const auto ringing = run (core, Stereo (seconds (rate, 4.0)));
    ASSERT_TRUE (allFinite (ringing));
    EXPECT_LT (peak (ringing), 2.0f);
    const double first = energy (ringing, 0, seconds (rate, 0.5));
    const double last = energy (ringing, seconds (rate, 3.5), seconds (rate, 4.0));
    EXPECT_LT (last, first);
}

// Shared by the out-of-range extreme case and the clamping test below.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// The lambda turns each case's name into the test-name suffix, e.g.
// Settings/CorvaneDspExtremes.StaysBoundedAndDecays/LongestUndamped.
INSTANTIATE_TEST_SUITE_P (
    Settings, CorvaneDspExtremes,
    ::testing::Values (ExtremeCase { "LongestUndamped", ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 200.0f } },
                       ExtremeCase { "ShortestDamped", ReverbParameters { 1.0f, 0.0f, 1.0f, 0.0f, 0.0f } },
                       ExtremeCase { "LongestMonoTail", ReverbParameters { 1.0f, 1.0f, 1.0f, 0.0f, 0.0f } },
                       ExtremeCase { "OutOfRangeValues", ReverbParameters { notANumber, 7.0f, -3.0f, infinity, 1.0e9f } }),
    [] (const ::testing::TestParamInfo<ExtremeCase>& caseInfo) { return std::string (caseInfo.param.name); });

// No prepare call: clamping happens in setParameters and is read back through getParameters. A NaN
// mix falls back to the mix default, while 7, -3, infinity and 1e9 go to the nearest end of their
// ranges.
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
    // One core reused across rates, so each prepare must rebuild its delay lines for the new rate.
    ReverbCore core;
    std::vector<double> firstEcho, decayTime;

    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        core.prepare (rate);
        // Undamped, so the broadband decay does not depend on how much bandwidth the rate allows.
        core.setParameters (ReverbParameters { 1.0f, 0.6f, 0.0f, 1.0f, 50.0f });
        const auto out = run (core, impulse (seconds (rate, 3.0)));

        // The first echo is the first frame where either channel is nonzero; with the mix at 1 no
        // dry impulse sits at sample 0.
        std::size_t first = 0;
        while (first < out.size() && out.left[first] == 0.0f && out.right[first] == 0.0f)
            ++first;
        ASSERT_LT (first, out.size());
        firstEcho.push_back (static_cast<double> (first) / rate);

        // Time until the running energy envelope (50 ms windows) falls 40 dB below its maximum.
        const auto window = seconds (rate, 0.05);
        double loudest = 0.0;
        std::size_t quietAt = 0;
        // Non-overlapping 50 ms windows; a partial window at the end is skipped.
        for (std::size_t start = 0; start + window <= out.size(); start += window)
        {
            const double e = energy (out, start, start + window);
            loudest = std::max (loudest, e);
            // An energy ratio of 1e-4 is −40 dB; loudest is a running maximum, so quietAt ends at
            // the last window still within 40 dB of the loudest window seen so far.
            if (e > loudest * 1.0e-4)
                quietAt = start + window;
        }
        decayTime.push_back (static_cast<double> (quietAt) / rate);
    }

    // 0.050 + 1116/44100 ≈ 0.0753 s; every rate must land within 1 ms of it.
    const double expectedFirst = 0.050 + 1116.0 / 44100.0;   // pre-delay + shortest comb
    for (std::size_t i = 0; i < firstEcho.size(); ++i)
    {
        EXPECT_NEAR (firstEcho[i], expectedFirst, 0.001) << "rate index " << i;
        // Decay times are measured against the 44100 Hz result, index 1, within 10 %.
        EXPECT_NEAR (decayTime[i], decayTime[1], 0.1 * decayTime[1]) << "rate index " << i;
    }
}

//==============================================================================
#if defined(__SSE__) || defined(__x86_64__)
TEST (CorvaneDsp, NoSubnormalsOutAndCallerFloatModeUntouched)
{
    // The caller runs with full IEEE behaviour; subnormal input must not produce subnormal output.
    const unsigned int callerMode = _mm_getcsr() & ~0x8040u;
    // Installs the caller's mode with the bits in 0x8040 cleared before the core runs, so the
    // check below can see whether the core leaves that mode as it found it.
    _mm_setcsr (callerMode);

    ReverbCore core;
    core.prepare (48000.0);
    core.setParameters (ReverbParameters { 0.5f, 0.9f, 0.5f, 1.0f, 0.0f });

    // 1e-40 and -3e-39 lie below the smallest normal float, about 1.18e-38, which the assertion
    // confirms for the left side.
    Stereo tiny (48000);
    std::fill (tiny.left.begin(), tiny.left.end(), 1.0e-40f);
    std::fill (tiny.right.begin(), tiny.right.end(), -3.0e-39f);
    ASSERT_EQ (std::fpclassify (tiny.left[0]), FP_SUBNORMAL);

    // A 0.1 s impulse first leaves a decaying tail, then a second of subnormal input keeps feeding
    // it; both outputs are joined so every sample is checked.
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
    // Half a second of noise then half a second of silence, so the comparison covers driven output
    // and the free tail.
    auto in = noise (seconds (rate, 0.5));
    const auto silence = Stereo (seconds (rate, 0.5));
    in.left.insert (in.left.end(), silence.left.begin(), silence.left.end());
    in.right.insert (in.right.end(), silence.right.begin(), silence.right.end());

    ReverbCore reference;
    reference.prepare (rate);
    reference.setParameters (p);
    // The reference processes everything in one call; every other block size must match it bit for
    // bit.
    const auto expected = run (reference, in, static_cast<int> (in.size()));

    // 1 and 17 split the buffer at odd places; 4096 is larger than the 512 the other tests use.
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
    // Input and output pointers alias the same buffers; the result must still equal the
    // out-of-place reference.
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
    // 2048 samples of a fully wet, undamped reverb leave it ringing; reset must clear the state at
    // once, so a following second of silence gives exact zeros.
    run (core, impulse (2048));
    ASSERT_FALSE (core.isQuiet());

    core.reset();
    EXPECT_TRUE (core.isQuiet());
    EXPECT_EQ (peak (run (core, Stereo (44100))), 0.0f);
}

TEST (CorvaneDsp, UnpreparedCoreCopiesInputThrough)
{
    // Never prepared: process must copy input to output and the reported tail is zero.
    ReverbCore core;
    const auto in = noise (1000);
    const auto out = run (core, in);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
    EXPECT_EQ (core.getTailSeconds(), 0.0);
}

//==============================================================================
// One bad stereo frame in the middle of a block: the core must answer exactly as if that
// sample had been silence, from that sample on, whatever the mix.
struct BadFrame
{
    const char* name;
    float left, right;
};

// gtest prints a parameter through this overload in failure messages, so the case name appears
// instead of the raw struct.
void PrintTo (const BadFrame& frame, std::ostream* os)
{
    *os << frame.name;
}

class CorvaneDspBadInput : public ::testing::TestWithParam<BadFrame>
{};

TEST_P (CorvaneDspBadInput, IsTakenAsSilenceAndTheReverbCarriesOn)
{
    constexpr double rate = 48000.0;
    const auto& frame = GetParam();
    // Written as !(|x| <= limit) so NaN, for which every comparison is false, counts as bad along
    // with infinities and finite values beyond inputLimit.
    const bool leftBad = ! (std::abs (frame.left) <= ReverbCore::inputLimit);
    const bool rightBad = ! (std::abs (frame.right) <= ReverbCore::inputLimit);

    // Mix 0 is included, so the bad sample must be replaced in the dry path too, not only in the
    // wet one.
    for (const float mix : { 0.0f, 0.3f, 1.0f })
    {
        const auto p = ReverbParameters { mix, 0.8f, 0.3f, 1.0f, 10.0f };
        auto in = noise (seconds (rate, 2.0));
        auto clean = in;
        // Sample 24100 at 48 kHz, which is 47·512 + 36, inside a 512-sample block rather than on
        // its edge.
        const std::size_t at = seconds (rate, 0.5) + 100;
        in.left[at] = frame.left;
        in.right[at] = frame.right;
        // The reference sees zero only on the sides that fail the test, so a good value on the
        // other side passes through unchanged.
        clean.left[at] = leftBad ? 0.0f : frame.left;
        clean.right[at] = rightBad ? 0.0f : frame.right;

        ReverbCore core, reference;
        // Both cores get the same rate and settings, so any output difference comes from the bad
        // frame alone.
        for (auto* c : { &core, &reference })
        {
            ASSERT_TRUE (c->prepare (rate));
            c->setParameters (p);
        }
        const auto out = run (core, in);
        const auto expected = run (reference, clean);

        ASSERT_TRUE (allFinite (out)) << "mix " << mix;
        // Exact equality over all two seconds: the frame must leave no trace in the internal state
        // either.
        EXPECT_EQ (out.left, expected.left) << "mix " << mix;
        EXPECT_EQ (out.right, expected.right) << "mix " << mix;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Frames, CorvaneDspBadInput,
    ::testing::Values (BadFrame { "NaN", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() },
                       BadFrame { "SignallingNaN", std::numeric_limits<float>::signaling_NaN(), std::numeric_limits<float>::signaling_NaN() },
                       BadFrame { "PlusInfinity", std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() },
                       BadFrame { "MinusInfinity", -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() },
                       BadFrame { "NaNOnTheLeftOnly", std::numeric_limits<float>::quiet_NaN(), 0.25f },
                       BadFrame { "InfinityOnTheRightOnly", -0.25f, std::numeric_limits<float>::infinity() },
                       BadFrame { "LargestFloatsWhoseSumOverflows", 3.4e38f, 3.4e38f },
                       BadFrame { "JustAboveTheLimit", 1.0001e30f, -1.0001e30f }),
    [] (const ::testing::TestParamInfo<BadFrame>& f) { return std::string (f.param.name); });

TEST (CorvaneDsp, ANaNThenSilenceStillEndsInExactSilence)
{
    constexpr double rate = 48000.0;
    ReverbCore core;
    ASSERT_TRUE (core.prepare (rate));
    core.setParameters (ReverbParameters { 0.5f, 0.5f, 0.5f, 1.0f, 10.0f });

    // Twelve seconds of a single impulse with a NaN frame at sample 1000; the core must still
    // reach quiet by the end, so the NaN cannot keep the tail alive.
    auto in = impulse (seconds (rate, 12.0));
    in.left[1000] = in.right[1000] = std::numeric_limits<float>::quiet_NaN();
    const auto out = run (core, in);
    ASSERT_TRUE (allFinite (out));
    EXPECT_TRUE (core.isQuiet());
    EXPECT_EQ (peak (run (core, Stereo (4800))), 0.0f);
}

// The largest input taken as audio, at the settings that ring longest and loudest, overflows nothing.
TEST (CorvaneDsp, InputAtTheLimitStaysFinite)
{
    constexpr double rate = 44100.0;
    ReverbCore core;
    ASSERT_TRUE (core.prepare (rate));
    core.setParameters (ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 0.0f });

    // A 30 Hz square scaled to ±inputLimit, then 2 s of constant inputLimit, run as one stream at
    // the longest undamped settings with no pre-delay.
    auto in = square (seconds (rate, 5.0), 30.0, rate);
    for (auto* side : { &in.left, &in.right })
        for (auto& x : *side)
            x *= ReverbCore::inputLimit;
    EXPECT_TRUE (allFinite (run (core, joined (in, constant (seconds (rate, 2.0), ReverbCore::inputLimit)))));
}

//==============================================================================
// Outside 8 kHz to 768 kHz the core refuses the rate and passes audio through unchanged, also
// after it ran at a good rate; nothing throws and nothing huge is allocated.
TEST (CorvaneDsp, RatesOutsideTheSupportedRangeAreRefused)
{
    // Zero, a negative rate, NaN, both infinities, the smallest subnormal, values just outside
    // either edge, and very large finite rates.
    const double unsupported[] = { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::denorm_min(), 7999.99, 768000.01, 1.0e9, 1.2e10, 2.0e10,
                                   std::numeric_limits<double>::max() };
    const auto in = noise (4096);

    for (const double rate : unsupported)
    {
        ReverbCore fresh, used;
        ASSERT_TRUE (used.prepare (48000.0));
        // used has run audio at 48 kHz, so a refused prepare must also drop that state and fall
        // back to pass-through.
        run (used, in);

        for (auto* core : { &fresh, &used })
        {
            EXPECT_FALSE (core->prepare (rate)) << rate;
            EXPECT_FALSE (core->isPrepared()) << rate;
            EXPECT_EQ (core->getTailSeconds(), 0.0) << rate;
            const auto out = run (*core, in);
            EXPECT_EQ (out.left, in.left) << rate;
            EXPECT_EQ (out.right, in.right) << rate;
        }
    }
}

TEST (CorvaneDsp, TheEdgesOfTheSupportedRangeReverberate)
{
    for (const double rate : { ReverbCore::minSampleRate, ReverbCore::maxSampleRate })
    {
        ReverbCore core;
        ASSERT_TRUE (core.prepare (rate)) << rate;
        core.setParameters (ReverbParameters { 0.5f, 0.5f, 0.5f, 1.0f, 200.0f });
        const auto out = run (core, impulse (seconds (rate, 1.5)));
        ASSERT_TRUE (allFinite (out)) << rate;
        // Energy from 0.3 to 1.0 s must exceed 1e-4, so at both extremes the impulse yields a real
        // tail past the 200 ms pre-delay.
        EXPECT_GT (energy (out, seconds (rate, 0.3), seconds (rate, 1.0)), 1.0e-4) << rate;
    }
}

//==============================================================================
// Full-scale DC in: the wet path carries none of it out. With the mix fully wet the output's
// mean goes to zero; at the defaults only the dry share (70 %) is left.
TEST (CorvaneDsp, DcInputLeavesNoDcInTheWetPath)
{
    struct Case
    {
        ReverbParameters parameters;
        double expectedMean;
    };
    // Fully wet and undamped at the largest size; the default-constructed parameters; and fully
    // wet, small, fully damped, zero width, longest pre-delay.
    const Case cases[] = {
        { ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 10.0f }, 0.0 },   // was 11.98, +21.6 dBFS
        { ReverbParameters {}, 0.7 },   // was 1.15
        { ReverbParameters { 1.0f, 0.2f, 1.0f, 0.0f, 200.0f }, 0.0 },
    };

    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        ReverbCore core;
        ASSERT_TRUE (core.prepare (rate));
        core.setParameters (c.parameters);
        // Ten seconds of DC; only the last second is averaged, after the start-up transient.
        const auto out = run (core, constant (seconds (rate, 10.0), 1.0f));

        double mean = 0.0;
        const auto from = seconds (rate, 9.0);
        for (std::size_t i = from; i < out.size(); ++i)
            mean += (double { out.left[i] } + out.right[i]) / 2.0;
        // Divides by the number of averaged frames, 48000 at this rate.
        mean /= static_cast<double> (out.size() - from);
        EXPECT_NEAR (mean, c.expectedMean, 0.005) << "mix " << c.parameters.mix << ", size " << c.parameters.size;
    }
}

//==============================================================================
// The shipping core against the reference core without the guard, the DC blocker and the fade:
// the same peaks for full-scale signals, and the same response above 20 Hz.
struct PeakCase
{
    const char* signal;
    const char* settings;
    double lowest;   // the new peak over the old may lie in [lowest, 1.02]
};

class CorvaneDspBeforeAfter : public ::testing::TestWithParam<PeakCase>
{};

// "largest" and "half" name fixed settings; any other name, such as "defaults", gives the
// default-constructed parameters.
ReverbParameters settingsNamed (const std::string& name)
{
    if (name == "largest")
        return ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 200.0f };
    if (name == "half")
        return ReverbParameters { 0.5f, 0.8f, 0.3f, 1.0f, 20.0f };
    return ReverbParameters {};
}

Stereo signalNamed (const std::string& name, double rate)
{
    const auto n = seconds (rate, 10.0);
    if (name == "noise")
        return noise (n);
    if (name == "sweep")
        return sweep (n, rate);
    // Anything not noise or sweep must start with the six letters of "square"; substr(6) strips
    // them, so "square440" gives 440 Hz.
    return square (n, std::stod (name.substr (6)), rate);   // "square<Hz>"
}

TEST_P (CorvaneDspBeforeAfter, FullScalePeaksStayAsTheyWere)
{
    constexpr double rate = 48000.0;
    const auto& c = GetParam();
    const auto in = signalNamed (c.signal, rate);

    ReverbCore core;
    corvane_before::ReverbCore before;
    ASSERT_TRUE (core.prepare (rate));
    before.prepare (rate);
    core.setParameters (settingsNamed (c.settings));
    before.setParameters (settingsNamed (c.settings));

    // The same input goes through both cores; only the peaks are compared, and their ratio must
    // lie between c.lowest and 1.02.
    const double now = peak (run (core, in));
    const double then = peak (run (before, in));
    std::printf ("%-10s %-8s peak %.4f, before %.4f\n", c.signal, c.settings, now, then);
    EXPECT_LE (now, then * 1.02);
    EXPECT_GE (now, then * c.lowest);
}

INSTANTIATE_TEST_SUITE_P (
    Signals, CorvaneDspBeforeAfter,
    ::testing::Values (PeakCase { "noise", "defaults", 0.98 }, PeakCase { "noise", "largest", 0.98 }, PeakCase { "noise", "half", 0.98 },
                       PeakCase { "sweep", "defaults", 0.98 }, PeakCase { "sweep", "largest", 0.98 }, PeakCase { "sweep", "half", 0.98 },
                       PeakCase { "square50", "defaults", 0.98 }, PeakCase { "square50", "largest", 0.98 }, PeakCase { "square50", "half", 0.98 },
                       PeakCase { "square440", "defaults", 0.98 }, PeakCase { "square440", "largest", 0.98 }, PeakCase { "square440", "half", 0.98 },
                       PeakCase { "square5000", "defaults", 0.98 }, PeakCase { "square5000", "largest", 0.98 },
                       // A 20 Hz square's own start is a DC step, which the blocker no longer rings out.
                       PeakCase { "square20", "defaults", 0.98 }, PeakCase { "square20", "largest", 0.9 }, PeakCase { "square20", "half", 0.95 }),
    [] (const ::testing::TestParamInfo<PeakCase>& c) { return std::string (c.param.signal) + "_" + c.param.settings; });

// In place, power-of-two length.
void fourierTransform (std::vector<std::complex<double>>& a)
{
    // Iterative radix-2 transform: the first loop reorders elements into bit-reversed index order,
    // the second merges butterflies of length 2, 4, … n. The negative angle makes it a forward
    // transform, unscaled.
    const auto n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        // j holds the bit reverse of i, carried from the top bit down: for n = 8, i = 1 gives j =
        // 4 and i = 3 gives j = 6.
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once instead of twice.
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const auto angle = -2.0 * M_PI / static_cast<double> (length);
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (std::size_t i = 0; i < n; i += length)
        {
            // w steps through exp(−2πik/length) for k from 0 to length/2 − 1, one multiply by step
            // per butterfly.
            std::complex<double> w (1.0);
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Energy per third of an octave of the left impulse response, from 1 Hz up.
template <typename Core>
std::vector<double> thirdOctaveBands (Core& core, double rate, std::size_t length, std::vector<double>& centres)
{
    // The left channel's impulse response of `length` samples is transformed whole, so the caller
    // must pass a power of two.
    const auto out = run (core, impulse (length));
    std::vector<std::complex<double>> spectrum (out.left.begin(), out.left.end());
    fourierTransform (spectrum);

    std::vector<double> bands;
    centres.clear();
    const auto n = static_cast<double> (length);
    // Centres 1, 1.26, 1.59, 2 Hz and so on, each a third of an octave above the last, while below
    // 20 kHz.
    for (double centre = 1.0; centre < 20000.0; centre *= std::cbrt (2.0))
    {
        double sum = 0.0;
        // Band edges are centre/2^(1/6) and centre·2^(1/6), and bin k sits at k·rate/n Hz; with n
        // = 2^20 at 48 kHz the 1 Hz band covers bins 20 to 24.
        const auto first = static_cast<std::size_t> (std::ceil (centre / std::pow (2.0, 1.0 / 6.0) * n / rate));
        const auto last = static_cast<std::size_t> (centre * std::pow (2.0, 1.0 / 6.0) * n / rate);
        // Bins at or above n/2 are not counted; a band whose first bin exceeds its last sums to 0.
        for (std::size_t k = first; k <= last && k < length / 2; ++k)
            sum += std::norm (spectrum[k]);
        bands.push_back (sum);
        // centres is cleared on entry, so calling twice with the same vector leaves one list, not
        // two.
        centres.push_back (centre);
    }
    return bands;
}

TEST (CorvaneDspResponse, AboveTwentyHertzWithinASixthOfADecibelOfTheReference)
{
    constexpr double rate = 48000.0;
    // 2^20 = 1,048,576 samples.
    constexpr std::size_t length = std::size_t { 1 } << 20;   // 22 s

    for (const auto& name : { "largest", "defaults", "half" })
    {
        ReverbCore core;
        corvane_before::ReverbCore before;
        ASSERT_TRUE (core.prepare (rate));
        before.prepare (rate);
        core.setParameters (settingsNamed (name));
        before.setParameters (settingsNamed (name));

        std::vector<double> centres;
        const auto now = thirdOctaveBands (core, rate, length, centres);
        // The second call refills centres with the same frequencies as the first.
        const auto then = thirdOctaveBands (before, rate, length, centres);

        double worst = 0.0;
        for (std::size_t b = 0; b < centres.size(); ++b)
        {
            // Energy ratio per band in decibels; positive means the shipping core is louder.
            const double difference = 10.0 * std::log10 (now[b] / then[b]);
            // Centres are 2^(m/3) Hz; 16 Hz falls below 19 and about 20.2 Hz is the first band
            // compared, with a limit of 0.15 dB.
            if (centres[b] >= 19.0)
            {
                EXPECT_LT (std::abs (difference), 0.15) << name << ", " << centres[b] << " Hz";
                worst = std::max (worst, std::abs (difference));
            }
        }
        std::printf ("%-8s largest difference from 20 Hz up: %.3f dB\n", name, worst);
    }
}

//==============================================================================
// Bypass: a 5 ms fade to the exact input, the tail dropped; un-bypassing fades in a reverb that
// starts from silence, exactly as a fresh core would.
class CorvaneDspBypass : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 256;
    const ReverbParameters p { 1.0f, 0.8f, 0.2f, 1.0f, 0.0f };   // fully wet: the fade has the most to do
    // Fade length in samples, rounded to the nearest whole sample.
    const std::size_t fade = static_cast<std::size_t> (std::lround (ReverbCore::bypassFadeSeconds * rate));
};

TEST_F (CorvaneDspBypass, FadesToTheExactInputThenBackToAReverbStartedFromSilence)
{
    const auto in = noise (seconds (rate, 3.0));
    // Bypassed from block 100 up to block 199, samples 25600 through 51199.
    const std::size_t on = 100 * block, off = 200 * block;

    ReverbCore core;
    ASSERT_TRUE (core.prepare (rate));
    Stereo out (in.size());
    bool quietWhileBypassed = false;
    for (std::size_t start = 0; start < in.size(); start += block)
    {
        // Bypass is set before each block, so in this test the switches fall on block boundaries.
        core.setParameters (withBypass (p, start >= on && start < off));
        const auto n = static_cast<int> (std::min<std::size_t> (block, in.size() - start));
        core.process (in.left.data() + start, in.right.data() + start, out.left.data() + start, out.right.data() + start, n);
        // Read after the last bypassed block, while the core is still bypassed.
        if (start + block == off)
            quietWhileBypassed = core.isQuiet();
    }

    // Until the switch, the reverb as it was; then a fade; then exactly the input.
    ReverbCore unbypassed;
    ASSERT_TRUE (unbypassed.prepare (rate));
    unbypassed.setParameters (p);
    const auto reverb = run (unbypassed, in, block);
    // Before the switch the output must match a never-switched core bit for bit on the left
    // channel.
    for (std::size_t i = 0; i < on; ++i)
        ASSERT_EQ (out.left[i], reverb.left[i]) << i;
    // Half-way through the fade the output must still differ from the input, so the switch is not
    // instant.
    EXPECT_NE (out.left[on + fade / 2], in.left[on + fade / 2]);
    for (std::size_t i = on + fade; i < off; ++i)
    {
        ASSERT_EQ (out.left[i], in.left[i]) << i;
        ASSERT_EQ (out.right[i], in.right[i]) << i;
    }
    EXPECT_TRUE (quietWhileBypassed) << "the tail is dropped once bypassed";

    // Back on: after the fade, exactly what a core started at that sample gives.
    ReverbCore fresh;
    ASSERT_TRUE (fresh.prepare (rate));
    fresh.setParameters (p);
    Stereo rest (in.size() - off);
    // The cast gives the iterator offset a signed type.
    std::copy (in.left.begin() + static_cast<long> (off), in.left.end(), rest.left.begin());
    std::copy (in.right.begin() + static_cast<long> (off), in.right.end(), rest.right.begin());
    const auto restarted = run (fresh, rest, block);
    // Mid-fade the output must still differ from a fresh core, so the return is faded as well.
    EXPECT_NE (out.left[off + fade / 2], restarted.left[fade / 2]);
    for (std::size_t i = fade; i < rest.size(); ++i)
    {
        ASSERT_EQ (out.left[off + i], restarted.left[i]) << off + i;
        ASSERT_EQ (out.right[off + i], restarted.right[i]) << off + i;
    }
}

// No click: while fading, the output never steps by more than its two sources do, plus the
// gap between them spread over the fade. A hard switch would step by the whole gap.
TEST_F (CorvaneDspBypass, FadingStepsNoMoreThanItsSources)
{
    Stereo in (seconds (rate, 2.0));
    for (std::size_t i = 0; i < in.size(); ++i)
        in.left[i] = in.right[i] = 0.5f * static_cast<float> (std::sin (2.0 * M_PI * 220.0 * static_cast<double> (i) / rate));

    // 120·256 + 37 = 30757 and 240·256 + 5 = 61445.
    const std::size_t on = 120 * block + 37, off = 240 * block + 5;   // mid-block, in odd blocks
    ReverbCore core, unbypassed, fresh;
    for (auto* c : { &core, &unbypassed, &fresh })
    {
        ASSERT_TRUE (c->prepare (rate));
        c->setParameters (p);
    }

    Stereo out (in.size()), reverb (in.size()), restarted (in.size());
    std::size_t start = 0;
    // Three process calls split at on and off; only the middle segment, the one ending at off, is
    // bypassed.
    for (const auto end : { on, off, in.size() })
    {
        core.setParameters (withBypass (p, end == off));
        const auto n = static_cast<int> (end - start);
        core.process (in.left.data() + start, in.right.data() + start, out.left.data() + start, out.right.data() + start, n);
        // unbypassed never switches and supplies the reverb the output fades away from.
        unbypassed.process (in.left.data() + start, in.right.data() + start, reverb.left.data() + start, reverb.right.data() + start, n);
        // fresh runs only from off on, so it starts from silence at the un-bypass sample; before
        // off restarted stays zero.
        if (start >= off)
            fresh.process (in.left.data() + start, in.right.data() + start, restarted.left.data() + start, restarted.right.data() + start, n);
        start = end;
    }

    const auto check = [&] (std::size_t from, const Stereo& source, const Stereo& target, const char* what) {
        double sourceStep = 0.0, targetStep = 0.0, gap = 0.0, worst = 0.0;
        // Steps run from i−1 to i across fade + 1 samples of the left channel only.
        for (std::size_t i = from; i < from + fade + 1; ++i)
        {
            sourceStep = std::max (sourceStep, std::abs (double { source.left[i] } - source.left[i - 1]));
            targetStep = std::max (targetStep, std::abs (double { target.left[i] } - target.left[i - 1]));
            gap = std::max (gap, std::abs (double { source.left[i] } - target.left[i]));
            worst = std::max (worst, std::abs (double { out.left[i] } - out.left[i - 1]));
        }
        // The gap must dominate both sources' own steps; otherwise the bound below would pass even
        // for a hard switch.
        ASSERT_GT (gap, 10.0 * std::max (sourceStep, targetStep)) << what << ": the two sources must differ for this to show anything";
        // Per-sample bound: the larger source step plus one fade-length share of the gap, with
        // 1e-6 slack for float rounding.
        EXPECT_LE (worst, std::max (sourceStep, targetStep) + gap / static_cast<double> (fade) + 1.0e-6) << what;
    };
    check (on, reverb, in, "bypassing");
    check (off, in, restarted, "un-bypassing");
}

TEST_F (CorvaneDspBypass, BypassedFromTheFirstSampleIsExactlyTheInputWithNoReverbRunning)
{
    ReverbCore core;
    ASSERT_TRUE (core.prepare (rate));
    core.setParameters (withBypass (p, true));
    const auto in = noise (seconds (rate, 1.0));
    const auto out = run (core, in, 333);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);
    EXPECT_TRUE (core.isQuiet());
    // Bypassed from the start, the core still reports exactly bypassFadeSeconds as its tail, not
    // zero.
    EXPECT_DOUBLE_EQ (core.getTailSeconds(), ReverbCore::bypassFadeSeconds);
}

}   // namespace

// Only initialises gtest and runs every registered test, returning its result as the exit code.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
