// Cost of the reverb core per stereo sample at 48 kHz and the share of one core that real-time
// processing needs (goal: under 1 %). Prints figures; asserts nothing.

#include "ReverbCore.h"

#include <ProductConstants.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kAudioSeconds = 20.0;
constexpr int kRuns = 5;

struct Scenario
{
    const char* name;
    corvane::ReverbParameters parameters;
    int blockSize;
    bool silentInput;
    bool automateMix;   // a new mix value every block keeps the smoothing ramps busy
};

// Seconds of wall time to process kAudioSeconds of audio; best of kRuns.
double measure (const Scenario& s, const std::vector<float>& left, const std::vector<float>& right)
{
    const auto block = static_cast<std::size_t> (s.blockSize);
    std::vector<float> outL (block), outR (block);
    const auto total = static_cast<std::size_t> (kRate * kAudioSeconds);
    double best = 1.0e9;
    float sink = 0.0f;

    for (int run = 0; run < kRuns; ++run)
    {
        corvane::ReverbCore core;
        core.prepare (kRate);
        auto parameters = s.parameters;
        core.setParameters (parameters);

        const auto start = std::chrono::steady_clock::now();
        for (std::size_t done = 0, blockIndex = 0; done < total; done += block, ++blockIndex)
        {
            if (s.automateMix)
            {
                parameters.mix = 0.2f + 0.6f * static_cast<float> (blockIndex % 16) / 16.0f;
                core.setParameters (parameters);
            }
            const auto offset = done % (left.size() - block);
            core.process (left.data() + offset, right.data() + offset, outL.data(), outR.data(), s.blockSize);
            sink += outL[0];
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min (best, elapsed.count());
    }

    if (sink == 12345.678f)   // keeps the work observable to the optimiser
        std::puts ("");
    return best;
}
}   // namespace

int main()
{
    std::vector<float> noiseL (96000), noiseR (96000);
    std::uint32_t seed = 1u;
    for (std::size_t i = 0; i < noiseL.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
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

    std::printf ("%s DSP core at %.0f Hz, %.0f s of stereo audio per run, best of %d runs\n",
                 product::name, kRate, kAudioSeconds, kRuns);
    std::printf ("%-34s %14s %16s %12s\n", "scenario", "ns/stereo smp", "share of 1 core", "x real time");

    for (const auto& s : scenarios)
    {
        const auto& left = s.silentInput ? silence : noiseL;
        const auto& right = s.silentInput ? silence : noiseR;
        const double seconds = measure (s, left, right);
        const double samples = kRate * kAudioSeconds;
        const double nsPerSample = seconds / samples * 1.0e9;
        const double share = seconds / kAudioSeconds * 100.0;
        std::printf ("%-34s %14.2f %15.3f%% %12.0f\n", s.name, nsPerSample, share, kAudioSeconds / seconds);
    }

    std::printf ("goal: under 1%% of one core at 48 kHz\n");
    return 0;
}
