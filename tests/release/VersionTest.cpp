#include "base/Catalogue.h"
#include "base/Failure.h"
#include "release/Version.h"

#include <gtest/gtest.h>

namespace
{
struct Ordering
{
    const char* a;
    const char* b;
    int expected;
};

class VersionOrdering : public testing::TestWithParam<Ordering>
{
};

TEST_P (VersionOrdering, ComparesByNumbersThenBeta)
{
    const auto& row = GetParam();
    EXPECT_EQ (nv::compareVersions (row.a, row.b), row.expected) << row.a << " vs " << row.b;
    EXPECT_EQ (nv::compareVersions (row.b, row.a), -row.expected) << row.b << " vs " << row.a;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Table, VersionOrdering,
                          testing::Values (Ordering { "1.2.3-beta.4", "1.2.3", -1 },
                                           Ordering { "1.2.3-beta.10", "1.2.3-beta.9", 1 },
                                           Ordering { "1.10.0", "1.9.0", 1 },
                                           Ordering { "01.2.3", "1.2.3", 0 },
                                           Ordering { "0.0.0", "0.0.0", 0 },
                                           Ordering { "2.0.0-beta.3", "1.99.99", 1 },
                                           Ordering { "1.0.0", "1.0.1", -1 },
                                           Ordering { "999999.0.0", "1.0.0", 1 },
                                           Ordering { "1.2.3-beta.999999", "1.2.3", -1 }));

class InvalidVersion : public testing::TestWithParam<const char*>
{
};

TEST_P (InvalidVersion, IsRefusedByParserAndComparison)
{
    EXPECT_FALSE (nv::parseVersion (GetParam()).valid);
    // clang-format on

    try
    {
        nv::compareVersions (GetParam(), "1.0.0");
        FAIL() << GetParam() << " compared without a failure";
    }
    catch (const nv::Failure& failure)
    {
        EXPECT_STREQ (failure.what(), "Invalid version.");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Table, InvalidVersion,
                          testing::Values ("", "1.2", "1.2.3.4", "1.2.3-", "1.2.3-beta.", "1.2.3-beta.x",
                                           "1.2.3-Beta.1", "1.2.3-rc.1", "v1.2.3", " 1.2.3", "1.2.3 ",
                                           "1000000.0.0", "1.2.3-beta.1234567", "1.2.3-beta.1a", "1..3",
                                           "1.2.3-beta", "-1.2.3", "1.2.+3"));

TEST (Version, ParsesNumbersAndMarksStableAfterEveryBeta)
{
    const auto stable = nv::parseVersion ("01.20.300");
    // clang-format on
    ASSERT_TRUE (stable.valid);
    EXPECT_EQ (stable.major, 1u);
    EXPECT_EQ (stable.minor, 20u);
    EXPECT_EQ (stable.patch, 300u);
    EXPECT_EQ (stable.beta, 2147483647u);

    const auto beta = nv::parseVersion ("2.0.0-beta.999999");
    ASSERT_TRUE (beta.valid);
    EXPECT_EQ (beta.beta, 999999u);
}

TEST (Version, BetaIsASubstringTestIndependentOfTheGrammar)
{
    EXPECT_TRUE (nv::isBetaVersion ("2.0.0-beta.3"));
    EXPECT_TRUE (nv::isBetaVersion ("x-beta.y"));
    EXPECT_FALSE (nv::isBetaVersion ("2.0.0-Beta.3"));
    EXPECT_FALSE (nv::isBetaVersion ("2.0.0"));
}
} // namespace
