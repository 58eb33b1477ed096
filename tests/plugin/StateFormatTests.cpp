// The saved-state reader and writer on their own: the layout byte by byte, round trips, and
// damaged states read from buffers fenced by unreadable pages, so a read past either end faults.

#include "PluginState.h"
#include "StateFixtures.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
using corvane::ParamIndex;
using corvane::ReverbParameters;
using corvane_test::Bytes;
using corvane_test::Values;

ReverbParameters fromValues (const Values& values)
{
    ReverbParameters p;
    for (const auto& info : corvane::parameterInfos)
        corvane::setParameter (p, info.index, static_cast<float> (values[static_cast<std::size_t> (info.index)]));
    return p;
}

Values toValues (const ReverbParameters& p)
{
    Values values {};
    for (const auto& info : corvane::parameterInfos)
        values[static_cast<std::size_t> (info.index)] = corvane::getParameter (p, info.index);
    return values;
}

Bytes written (const ReverbParameters& p)
{
    const auto bytes = corvane::writeState (p);
    return Bytes (bytes.begin(), bytes.end());
}

//==============================================================================
// Three pages, the outer two unreadable; the bytes under test sit against one of the fences.
class FencedBuffer final
{
public:
    enum class Edge
    {
        end,
        start
    };

    FencedBuffer()
    {
        page = static_cast<std::size_t> (sysconf (_SC_PAGESIZE));
        void* mapped = mmap (nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base = static_cast<unsigned char*> (mapped);
        ready = mprotect (base, page, PROT_NONE) == 0 && mprotect (base + 2 * page, page, PROT_NONE) == 0;
    }

    ~FencedBuffer()
    {
        if (base != nullptr)
            munmap (base, 3 * page);
    }

    bool isReady() const noexcept { return ready; }
    std::size_t capacity() const noexcept { return page; }

    // Copies `bytes` into the readable page against the chosen fence and returns where they start.
    const unsigned char* place (const Bytes& bytes, Edge edge)
    {
        if (! ready || bytes.size() > page)
            return nullptr;
        unsigned char* start = edge == Edge::end ? base + 2 * page - bytes.size() : base + page;
        if (! bytes.empty())
            std::memcpy (start, bytes.data(), bytes.size());
        return start;
    }

private:
    std::size_t page = 0;
    unsigned char* base = nullptr;
    bool ready = false;

    FencedBuffer (const FencedBuffer&) = delete;
    FencedBuffer& operator= (const FencedBuffer&) = delete;
};

// Reads `bytes` fenced on both sides in turn; both readings must agree.
std::optional<ReverbParameters> readFenced (const Bytes& bytes)
{
    static FencedBuffer buffer;
    EXPECT_TRUE (buffer.isReady());

    std::optional<ReverbParameters> results[2];
    const FencedBuffer::Edge edges[] { FencedBuffer::Edge::end, FencedBuffer::Edge::start };
    for (std::size_t i = 0; i < 2; ++i)
    {
        const auto* start = buffer.place (bytes, edges[i]);
        EXPECT_NE (start, nullptr) << bytes.size() << " bytes do not fit the fenced page";
        if (start == nullptr)
            return std::nullopt;
        results[i] = corvane::readState (start, bytes.size());
    }

    EXPECT_EQ (results[0].has_value(), results[1].has_value());
    if (results[0] && results[1])
    {
        EXPECT_EQ (toValues (*results[0]), toValues (*results[1]));
    }
    return results[0];
}

//==============================================================================
TEST (CorvaneStateFormat, FencedBufferFaultsJustPastItsBytes)
{
    // The fence itself: a read one byte past the placed bytes must kill the process.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    FencedBuffer buffer;
    ASSERT_TRUE (buffer.isReady());
    const auto* start = buffer.place (Bytes { 1, 2, 3 }, FencedBuffer::Edge::end);
    ASSERT_NE (start, nullptr);
    EXPECT_EQ (start[2], 3);
    // The fault itself must end the child, by SIGSEGV: a sanitizer build's handler would report it
    // as a fault of ours instead, and fail the run.
    EXPECT_EXIT ({ std::signal (SIGSEGV, SIG_DFL); [[maybe_unused]] volatile unsigned char past = start[3]; },
                 ::testing::KilledBySignal (SIGSEGV), "");

    const auto* front = buffer.place (Bytes { 4 }, FencedBuffer::Edge::start);
    ASSERT_NE (front, nullptr);
    EXPECT_EQ (front[0], 4);
    EXPECT_EXIT ({ std::signal (SIGSEGV, SIG_DFL); [[maybe_unused]] volatile unsigned char before = front[-1]; },
                 ::testing::KilledBySignal (SIGSEGV), "");
}

TEST (CorvaneStateFormat, WrittenBytesFollowTheDocumentedLayout)
{
    const Values bypassed { 0.75, 0.25, 0.5, 0.125, 50.0, 1.0 };
    for (const auto& values : { corvane_test::sessionValues, bypassed })
    {
        const auto bytes = written (fromValues (values));
        EXPECT_EQ (bytes, corvane_test::encodeState (values));
        ASSERT_EQ (bytes.size(), 84u);
        EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 4), "CVR3");
        EXPECT_EQ (bytes[4], 2);   // version, little-endian
        EXPECT_EQ (bytes[8], 6);   // count
        EXPECT_EQ (bytes[12 + 5 * 12], 5);   // the last entry's index: bypass
    }
}

// Saved before bypass existed: the same five parameters, and bypass off.
TEST (CorvaneStateFormat, FirstVersionStillLoadsWithBypassOff)
{
    const Values values { 0.1, 0.2, 0.3, 0.4, 42.0, 1.0 };
    const auto bytes = corvane_test::encodeFirstVersion (values);
    ASSERT_EQ (bytes.size(), 72u);
    const auto read = readFenced (bytes);
    ASSERT_TRUE (read.has_value());
    EXPECT_FALSE (read->bypass);
    EXPECT_EQ (written (*read), written (fromValues (corvane_test::withBypassOff (values))));
}

TEST (CorvaneStateFormat, WritingIsDeterministicAndZeroHasOneEncoding)
{
    const auto parameters = fromValues ({ 0.3, 0.61, 0.07, 0.99, 123.4, 1.0 });
    EXPECT_EQ (written (parameters), written (parameters));

    ReverbParameters negativeZero;
    negativeZero.mix = -0.0f;
    negativeZero.preDelayMs = -0.0f;
    ReverbParameters positiveZero;
    positiveZero.mix = 0.0f;
    positiveZero.preDelayMs = 0.0f;
    EXPECT_EQ (written (negativeZero), written (positiveZero));
}

TEST (CorvaneStateFormat, WritingNeverProducesAStateTheReaderRefuses)
{
    ReverbParameters wild;
    wild.mix = std::numeric_limits<float>::quiet_NaN();
    wild.size = 7.0f;
    wild.damping = -3.0f;
    wild.width = std::numeric_limits<float>::infinity();
    wild.preDelayMs = 1.0e9f;
    wild.bypass = true;
    const auto read = readFenced (written (wild));
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (toValues (*read), toValues (fromValues ({ 0.3, 1.0, 0.0, 1.0, 200.0, 1.0 })));
}

class CorvaneStateRoundTrip : public ::testing::TestWithParam<Values>
{};

TEST_P (CorvaneStateRoundTrip, GivesBackTheSameParametersAndBytes)
{
    const auto parameters = fromValues (GetParam());
    const auto bytes = written (parameters);
    const auto read = readFenced (bytes);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (toValues (*read), toValues (parameters));
    EXPECT_EQ (written (*read), bytes);
}

INSTANTIATE_TEST_SUITE_P (Settings, CorvaneStateRoundTrip,
                          ::testing::Values (Values { 0.3, 0.5, 0.5, 1.0, 10.0, 0.0 },   // defaults
                                             Values { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 },   // every minimum
                                             Values { 1.0, 1.0, 1.0, 1.0, 200.0, 1.0 },   // every maximum
                                             corvane_test::sessionValues,
                                             Values { 0.1, 0.2, 0.3, 0.4, 42.0, 1.0 },
                                             Values { 1.0e-7, 0.999999, 0.333333, 0.666667, 199.99, 0.0 }));

TEST (CorvaneStateFormat, ReadsHandCraftedStatesWithinRange)
{
    const auto read = readFenced (corvane_test::encodeState ({ 0.1, 0.2, 0.3, 0.4, 42.0, 1.0 }));
    ASSERT_TRUE (read.has_value());
    EXPECT_FLOAT_EQ (read->mix, 0.1f);
    EXPECT_FLOAT_EQ (read->size, 0.2f);
    EXPECT_FLOAT_EQ (read->damping, 0.3f);
    EXPECT_FLOAT_EQ (read->width, 0.4f);
    EXPECT_FLOAT_EQ (read->preDelayMs, 42.0f);
    EXPECT_TRUE (read->bypass);
}

TEST (CorvaneStateFormat, NegativeZeroReadsAsZeroAndSavesAsWritten)
{
    // -0 would show as "-0.0 ms" and save as other bytes than it was read from.
    const auto read = readFenced (corvane_test::encodeState ({ -0.0, 0.25, 0.5, 0.125, -0.0, -0.0 }));
    ASSERT_TRUE (read.has_value());
    EXPECT_FALSE (std::signbit (read->mix));
    EXPECT_FALSE (std::signbit (read->preDelayMs));
    EXPECT_FALSE (read->bypass);
    EXPECT_EQ (written (*read), corvane_test::encodeState ({ 0.0, 0.25, 0.5, 0.125, 0.0, 0.0 }));
}

TEST (CorvaneStateFormat, EveryShorterPrefixIsRefused)
{
    for (const auto& valid : { corvane_test::encodeState (corvane_test::sessionValues), corvane_test::encodeFirstVersion (corvane_test::sessionValues) })
    {
        ASSERT_TRUE (readFenced (valid).has_value());
        for (std::size_t length = 0; length < valid.size(); ++length)
            EXPECT_FALSE (readFenced (Bytes (valid.begin(), valid.begin() + static_cast<long> (length))).has_value())
                << "prefix of " << length << " bytes of " << valid.size();
    }
}

// JUCE's VST3 client subtracts a crafted trailer's size without a check and may then hand over
// a size larger than the bytes it holds; those bytes always end in the trailer's name. Here they
// sit against the fence while the reader is told either state size: it must stop at the name.
TEST (CorvaneStateFormat, BytesEndingInJucesTrailerNameAreNeverReadPast)
{
    static FencedBuffer buffer;
    ASSERT_TRUE (buffer.isReady());
    const std::string name = "JUCEPrivateData";

    for (const auto& valid : { corvane_test::encodeState (corvane_test::sessionValues), corvane_test::encodeFirstVersion (corvane_test::sessionValues) })
    {
        // 23 bytes is the least JUCE looks for a trailer in: the name and its 64-bit size.
        for (std::size_t length = 23; length < valid.size(); ++length)
        {
            Bytes bytes (valid.begin(), valid.begin() + static_cast<long> (length - name.size()));
            bytes.insert (bytes.end(), name.begin(), name.end());
            const auto* start = buffer.place (bytes, FencedBuffer::Edge::end);
            ASSERT_NE (start, nullptr);
            EXPECT_FALSE (corvane::readState (start, valid.size()).has_value()) << length << " bytes told " << valid.size();
        }
    }
}

TEST (CorvaneStateFormat, NullWithASizeIsRefused)
{
    EXPECT_FALSE (corvane::readState (nullptr, 0).has_value());
    EXPECT_FALSE (corvane::readState (nullptr, corvane::stateSize).has_value());
}

TEST (CorvaneStateFormat, EveryHeaderAndIndexByteMatters)
{
    // Changing any byte outside the values must refuse the state: nothing there is slack.
    const auto valid = corvane_test::encodeState (corvane_test::sessionValues);
    for (std::size_t at = 0; at < valid.size(); ++at)
    {
        const bool inValue = at >= 12 && (at - 12) % 12 >= 4;
        if (inValue)
            continue;
        for (const unsigned char flip : { 0x01, 0x80, 0xff })
        {
            auto damaged = valid;
            damaged[at] = static_cast<unsigned char> (damaged[at] ^ flip);
            EXPECT_FALSE (readFenced (damaged).has_value()) << "byte " << at << " xor " << int { flip };
        }
    }
}

class CorvaneStateDamaged : public ::testing::TestWithParam<corvane_test::BadState>
{};

TEST_P (CorvaneStateDamaged, IsRefused)
{
    const auto& bytes = GetParam().bytes;
    if (bytes.size() <= static_cast<std::size_t> (sysconf (_SC_PAGESIZE)))
    {
        EXPECT_FALSE (readFenced (bytes).has_value());
    }
    else
    {
        EXPECT_FALSE (corvane::readState (bytes.data(), bytes.size()).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CorvaneStateDamaged, ::testing::ValuesIn (corvane_test::badStates()),
                          [] (const ::testing::TestParamInfo<corvane_test::BadState>& c) { return c.param.name; });
}   // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
