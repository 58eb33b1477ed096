// The one reader of typed values (parseValue) beside the one formatter (formatValue), on its own;
// the CLAP and VST3 tests check the same table through their hosts (ParameterFixtures.h).

#include "ParameterFixtures.h"
#include "ReverbParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
const corvane::ParameterInfo& info (std::uint32_t parameter)
{
    return corvane::parameterInfos.at (parameter);
}

class CorvaneTypedValue : public ::testing::TestWithParam<corvane_test::TypedValue>
{};

TEST_P (CorvaneTypedValue, IsReadStrictly)
{
    const auto& row = GetParam();
    const auto value = corvane::parseValue (info (row.parameter), row.text);
    if (row.refused)
    {
        EXPECT_FALSE (value.has_value()) << "gave " << value.value_or (0.0);
        return;
    }
    ASSERT_TRUE (value.has_value());
    EXPECT_DOUBLE_EQ (*value, row.value);
    EXPECT_FALSE (std::signbit (*value));
}

INSTANTIATE_TEST_SUITE_P (Table, CorvaneTypedValue, ::testing::ValuesIn (corvane_test::typedValues));

// What the formatter writes reads back as the value it shows.
TEST (CorvaneTypedValues, EveryShownValueReadsBack)
{
    for (const auto& row : corvane_test::shownValues)
    {
        const auto& parameter = info (row.parameter);
        const auto value = corvane::parseValue (parameter, row.text);
        ASSERT_TRUE (value.has_value()) << row.text;
        EXPECT_EQ (corvane::formatValue (parameter, *value), row.text);
    }
}
}   // namespace
