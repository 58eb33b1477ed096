// Cost of the reverb core per stereo sample at 48 kHz, and the share of one core that real-time
// processing needs (goal: under 1 %), for the shipping core and, in the same run, the reference
// core without its input guard, DC blocker and bypass fade (goal: within 5 % of it).
// Prints figures; asserts nothing.

#include "ReverbCore.h"
#include "ReverbCoreBefore.h"

#include <ProductConstants.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
// Each run covers 960000 stereo samples; main divides by the same product.
constexpr double kRate = 48000.0;
constexpr double kAudioSeconds = 20.0;
// Each core's figure is the fastest of this many runs, which drops runs slowed by other work on
// the machine.
constexpr int kRuns = 7;

struct Scenario
{
    const char* name;
    corvane::ReverbParameters parameters;
    int blockSize;
    bool silentInput;
    bool automateMix;   // a new mix value every block keeps the smoothing ramps busy
};

// Seconds of wall time to process kAudioSeconds of audio, once.
template <typename Core>
double measureOnce (const Scenario& s, const std::vector<float>& left, const std::vector<float>& right, float& sink)
{
    // Every block size used (512, 256, 64, 16) divides 960000 evenly, so the loop processes
    // exactly kAudioSeconds of audio.
    const auto block = static_cast<std::size_t> (s.blockSize);
    std::vector<float> outL (block), outR (block);
    const auto total = static_cast<std::size_t> (kRate * kAudioSeconds);

    // A new core per measurement, prepared before the clock starts, so no state carries over from
    // an earlier run and setup is not timed.
    Core core;
    core.prepare (kRate);
    // A local copy, so the automation below can change mix without touching the scenario.
    auto parameters = s.parameters;
    core.setParameters (parameters);

    const auto start = std::chrono::steady_clock::now();
    for (std::size_t done = 0, blockIndex = 0; done < total; done += block, ++blockIndex)
    {
        if (s.automateMix)
        {
            // Mix steps through 16 values from 0.2 up to 0.7625 and back to 0.2; block 8 gets 0.5.
            parameters.mix = 0.2f + 0.6f * static_cast<float> (blockIndex % 16) / 16.0f;
            core.setParameters (parameters);
        }
        // Reads wrap over the 96000-sample input and stay in range: with block 512 the modulus is
        // 95488, so done = 95744 reads samples 256 to 767.
        const auto offset = done % (left.size() - block);
        core.process (left.data() + offset, right.data() + offset, outL.data(), outR.data(), s.blockSize);
        sink += outL[0];
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}
}   // namespace

int main()
{
    // Two seconds of input at 48 kHz, reused in a loop by measureOnce.
    std::vector<float> noiseL (96000), noiseR (96000);
    std::uint32_t seed = 1u;
    for (std::size_t i = 0; i < noiseL.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed divided by 2^24 give a value in [0, 1); subtracting 0.5
        // centres the noise in [-0.5, 0.5).
        noiseL[i] = static_cast<float> (seed >> 8) / 16777216.0f - 0.5f;
        seed = seed * 1664525u + 1013904223u;
        noiseR[i] = static_cast<float> (seed >> 8) / 16777216.0f - 0.5f;
    }
    const std::vector<float> silence (96000, 0.0f);

    const Scenario scenarios[] = {
        { "default settings, block 512", corvane::ReverbParameters { 0.3f, 0.5f, 0.5f, 1.0f, 10.0f }, 512, false, false },
        { "default settings, block 64", corvane::ReverbParameters { 0.3f, 0.5f, 0.5f, 1.0f, 10.0f }, 64, false, false },
        { "default settings, block 16", corvane::ReverbParameters { 0.3f, 0.5f, 0.5f, 1.0f, 10.0f }, 16, false, false },
        { "largest room, 200 ms pre-delay", corvane::ReverbParameters { 1.0f, 1.0f, 0.0f, 1.0f, 200.0f }, 512, false, false },
        { "mix automated every block", corvane::ReverbParameters { 0.3f, 0.5f, 0.5f, 1.0f, 10.0f }, 256, false, true },
        { "silent input (tail over)", corvane::ReverbParameters { 0.3f, 0.5f, 0.5f, 1.0f, 10.0f }, 512, true, false },
    };

    std::printf ("%s DSP core at %.0f Hz, %.0f s of stereo audio per run, best of %d runs each, taken in turns\n",
                 product::name, kRate, kAudioSeconds, kRuns);
    std::printf ("%-32s %13s %13s %8s %16s %12s\n", "scenario", "ns/smp before", "ns/smp now", "change", "share of 1 core", "x real time");

    float sink = 0.0f;
    double sumBefore = 0.0, sumNow = 0.0;
    for (const auto& s : scenarios)
    {
        const auto& left = s.silentInput ? silence : noiseL;
        const auto& right = s.silentInput ? silence : noiseR;

        // Starting at a billion seconds lets the first run's time become the minimum.
        double before = 1.0e9, now = 1.0e9;
        for (int run = 0; run < kRuns; ++run)
        {
            // The two cores alternate within each run so both meet the same machine conditions.
            before = std::min (before, measureOnce<corvane_before::ReverbCore> (s, left, right, sink));
            now = std::min (now, measureOnce<corvane::ReverbCore> (s, left, right, sink));
        }

        const double samples = kRate * kAudioSeconds;
        // Seconds over 960000 samples in nanoseconds: 0.096 s gives 100 ns per sample, a share of
        // 0.096 / 20 = 0.48 % of one core and 208 times real time.
        const double nsBefore = before / samples * 1.0e9;
        const double nsNow = now / samples * 1.0e9;
        sumBefore += nsBefore;
        sumNow += nsNow;
        std::printf ("%-32s %13.2f %13.2f %+7.1f%% %15.3f%% %12.0f\n", s.name, nsBefore, nsNow,
                     (nsNow / nsBefore - 1.0) * 100.0, now / kAudioSeconds * 100.0, kAudioSeconds / now);
    }

    // These are sums over the six scenarios, not averages.
    std::printf ("all scenarios: %.2f ns per stereo sample before, %.2f now (%+.1f%%)\n", sumBefore, sumNow, (sumNow / sumBefore - 1.0) * 100.0);
    std::printf ("goals: under 1%% of one core at 48 kHz; within 5%% of the reference core\n");
    if (sink == 12345.678f)   // keeps the work observable to the optimiser
        std::puts ("");
    return 0;
}
