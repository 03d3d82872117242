// The paired sign test of model against rule, the verdict it gives and the figures beside it.
#include <gtest/gtest.h>

#include <cmath>

#include "forecast/RuleComparison.h"

namespace korvane::forecast {
namespace {

TEST(PairedSignTest, ExactTwoSidedValues) {
    struct Case {
        int b, c;
        double p;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 1.0, "1"},          // no discordant days
        {1, 0, 1.0, "1"},          // all one way, but one day proves nothing
        {4, 4, 1.0, "1"},          // a tie
        {5, 0, 0.0625, "0.0625"},  // too few days to be significant
        {0, 5, 0.0625, "0.0625"},  // symmetric
        {6, 0, 0.03125, "0.0313"},
        {15, 5, 0.041389465332031, "0.0414"},
        {14, 6, 0.115318298339844, "0.115"},
        {61, 39, 0.035200200217704, "0.0352"},
        {60, 40, 0.056887933640045, "0.0569"},
        {40, 60, 0.056887933640045, "0.0569"},
    };
    for (const Case& c : cases) {
        const SignTest test = PairedSignTest(c.b, c.c);
        EXPECT_NEAR(test.p, c.p, c.p * 1e-9) << c.b << ":" << c.c;
        EXPECT_EQ(PValueText(test), c.text) << c.b << ":" << c.c;
    }
}

TEST(PairedSignTest, LargeTotalsStayExactInTheTail) {
    // 10,100 : 9,900 of 20,000 days, against the exact sum of binomial coefficients.
    const SignTest near = PairedSignTest(10100, 9900);
    EXPECT_NEAR(near.p, 0.15938343598473378, 1e-9);
    EXPECT_EQ(PairedSignTest(10000, 10000).p, 1.0);
    // All 20,000 one way: p = 2^-19999, far below the range of a double, still told by its logarithm.
    const SignTest allOneWay = PairedSignTest(20000, 0);
    EXPECT_EQ(allOneWay.p, 0.0);
    EXPECT_NEAR(allOneWay.log10p, -19999 * std::log10(2.0), 1e-6);
    EXPECT_EQ(PValueText(allOneWay), "5.02e-6021");
    // 1,000 : 0 is small but representable.
    EXPECT_EQ(PValueText(PairedSignTest(1000, 0)), "1.87e-301");
}

TEST(RuleVerdict, SignificanceAndDirection) {
    struct Case {
        int b, c;
        RuleVerdict verdict;
    };
    const Case cases[] = {
        {0, 0, RuleVerdict::NoDifference},   {5, 0, RuleVerdict::NoDifference},
        {6, 0, RuleVerdict::Ahead},          {0, 6, RuleVerdict::Behind},
        {15, 5, RuleVerdict::Ahead},         {5, 15, RuleVerdict::Behind},
        {14, 6, RuleVerdict::NoDifference},  {61, 39, RuleVerdict::Ahead},
        {60, 40, RuleVerdict::NoDifference}, {7, 7, RuleVerdict::NoDifference},
    };
    for (const Case& c : cases) EXPECT_EQ(VerdictOf(c.b, c.c), c.verdict) << c.b << ":" << c.c;
    EXPECT_EQ(VerdictText(RuleVerdict::Ahead), "显著胜过规则");
    EXPECT_EQ(VerdictText(RuleVerdict::Behind), "显著不如规则");
    EXPECT_EQ(VerdictText(RuleVerdict::NoDifference), "与规则无显著差异");
    EXPECT_EQ(VerdictText(RuleVerdict::NoDays), "尚无训练后的交易日");
}

TEST(RuleComparison, LeadFromHitsAndNoDays) {
    // 4 of 10 both: no lead, no difference, p 1.
    const RuleComparison tie = CompareWithRule(10, 4, 4, {2, 2});
    EXPECT_EQ(tie.verdict, RuleVerdict::NoDifference);
    EXPECT_EQ(tie.Lead(), 0.0);
    EXPECT_EQ(tie.PValueString(), "1");
    // The lead comes from the hits, not from rounded accuracies: 141 of 200 against 144 of 200.
    const RuleComparison behind = CompareWithRule(200, 141, 144, {10, 13});
    EXPECT_DOUBLE_EQ(behind.Lead(), -1.5);
    EXPECT_DOUBLE_EQ(behind.RuleAccuracy(), 72.0);
    EXPECT_EQ(LeadText(behind.Lead()), "-1.5");
    EXPECT_EQ(LeadText(2.0 / 3.0 * 100 / 100), "+0.67");
    EXPECT_EQ(LeadText(0.0), "0");
    const RuleComparison none = CompareWithRule(0, 0, 0, {});
    EXPECT_EQ(none.verdict, RuleVerdict::NoDays);
    EXPECT_EQ(none.VerdictString(), "尚无训练后的交易日");
    EXPECT_EQ(none.PValueString(), "—");
}

TEST(BetterRule, MoreHitsWinsAndATieGoesToTheCloseRule) {
    EXPECT_EQ(BetterRule(140, 139), TrivialRule::Close);
    EXPECT_EQ(BetterRule(140, 140), TrivialRule::Close);
    EXPECT_EQ(BetterRule(139, 140), TrivialRule::Momentum);
}

}  // namespace
}  // namespace korvane::forecast
