// No exception may cross the CLAP entry's C ABI: a host cannot catch it, so it would end the
// host. This executable replaces the global allocation functions, which the loaded plug-in's
// allocations resolve to as well, so a test can let the first k allocations of one call into the
// entry succeed and fail the rest, for every k until the call needs no more. Each case runs in a
// child process, where an escaping exception ends in abort.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace
{
// How many more allocations may succeed; below zero, all of them.
std::atomic<int> allowance { -1 };

void* allocate (std::size_t size)
{
    int left = allowance.load();
    while (left >= 0)
    {
        if (left == 0)
            throw std::bad_alloc();
        if (allowance.compare_exchange_weak (left, left - 1))
            break;
    }
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// While the body runs, the first `allowed` allocations succeed and the rest fail.
template <typename Body>
auto withMemoryFor (int allowed, Body&& body)
{
    allowance = allowed;
    const auto result = body();
    allowance = -1;
    return result;
}

constexpr int mostAllocationsTried = 64;
}   // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

namespace
{
using namespace corvane_test;

class CorvaneClapWithoutMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        ASSERT_NE (module().factory, nullptr) << module().path;
    }
};

// Ends the child: 0 with "failed cleanly" when the call returned its failure value.
[[noreturn]] void report (const char* problem)
{
    std::fprintf (stderr, "%s\n", problem == nullptr ? "failed cleanly" : problem);
    std::fflush (stderr);
    std::_Exit (problem == nullptr ? 0 : 1);
}

// create_plugin gives null where memory runs out, at every allocation it makes.
TEST_F (CorvaneClapWithoutMemory, CreatingAnInstanceGivesNull)
{
    EXPECT_EXIT (
        {
            const auto host = makeHost();
            const auto* factory = module().factory;
            for (int allowed = 0; allowed < mostAllocationsTried; ++allowed)
            {
                const auto* plugin = withMemoryFor (allowed, [&] { return factory->create_plugin (factory, &host, pluginId); });
                if (plugin == nullptr)
                    continue;
                if (allowed == 0)
                    report ("an instance came back without memory");
                plugin->destroy (plugin);
                report (nullptr);
            }
            report ("no instance even with memory");
        },
        ::testing::ExitedWithCode (0), "failed cleanly");
}

// activate says no where memory runs out, and the instance works once memory is back.
TEST_F (CorvaneClapWithoutMemory, ActivatingSaysNoAndWorksOnceMemoryIsBack)
{
    EXPECT_EXIT (
        {
            Instance instance;
            if (instance.plugin == nullptr)
                report ("no instance");
            int allowed = 0;
            for (; allowed < mostAllocationsTried; ++allowed)
                if (withMemoryFor (allowed, [&] { return instance.plugin->activate (instance.plugin, 48000.0, 1, Instance::maxFrames); }))
                    break;
            if (allowed == 0)
                report ("activated without memory");
            instance.plugin->deactivate (instance.plugin);
            if (! instance.activate (48000.0) || ! allFinite (instance.process (impulse (4096))) || instance.lastStatus == CLAP_PROCESS_ERROR)
                report ("did not work afterwards");
            report (nullptr);
        },
        ::testing::ExitedWithCode (0), "failed cleanly");
}
}   // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
