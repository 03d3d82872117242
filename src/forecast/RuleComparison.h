#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "forecast/Evaluation.h"

namespace korvane::forecast {

// How a model fared against a trivial rule on days it had not been trained on (an evaluation's test days;
// a forecast's days after its training end), judged by an exact two-sided paired sign test on the days
// where exactly one of the two was right. Every window, the command line and the dashboard read the
// comparison from here, so that one stock never gets two verdicts.

// The exact two-sided sign test of `firstOnly` days only the first judge got right against `secondOnly`
// days only the second got right: p = min(1, 2 P(X <= min(b, c))), X ~ Binomial(b + c, 1/2). Summed in
// log space, so totals of tens of thousands of days neither overflow nor lose the tail; `log10p` keeps a
// p too small for a double (all of 20,000 days one way). Without discordant days p is 1.
struct SignTest {
    double p = 1.0;
    double log10p = 0.0;
};
SignTest PairedSignTest(int firstOnly, int secondOnly);

// p with three significant digits: "0.0625", "0.0414", "1", "3.05e-12", and from log10p below the range
// of a double ("1.04e-6018").
std::string PValueText(const SignTest& test);

enum class RuleVerdict {
    NoDays,        // no day out of sample yet
    Ahead,         // the model was right alone more often, p < 0.05
    NoDifference,  // neither way significant
    Behind,        // the rule was right alone more often, p < 0.05
};
inline constexpr double kSignificanceLevel = 0.05;

// "显著胜过规则", "与规则无显著差异", "显著不如规则", "尚无训练后的交易日".
std::string_view VerdictText(RuleVerdict verdict) noexcept;
// The verdict of b days only the model and c days only the rule when there are days at all.
RuleVerdict VerdictOf(int modelOnly, int ruleOnly) noexcept;

// Shown for a p or verdict that cannot be given.
inline constexpr std::string_view kNoFigure = "—";

// The model against one rule over the same out-of-sample days.
struct RuleComparison {
    int days = 0;
    int modelHits = 0;
    int ruleHits = 0;
    int modelOnly = 0;  // b: days only the model got right
    int ruleOnly = 0;   // c: days only the rule got right
    SignTest test{};
    RuleVerdict verdict = RuleVerdict::NoDays;

    // The model's lead in points, (model hits - rule hits) / days * 100, from the hits; 0 without days.
    double Lead() const noexcept;
    // The rule's accuracy in percent; 0 without days.
    double RuleAccuracy() const noexcept;
    // VerdictText, and PValueText or "—" without days.
    std::string_view VerdictString() const noexcept { return VerdictText(verdict); }
    std::string PValueString() const;
};
// Judges `days` out-of-sample days of which the model got `modelHits` and the rule `ruleHits` right, and
// `oneSided` (model first) those right for only one of them.
RuleComparison CompareWithRule(int days, int modelHits, int ruleHits, OneSidedDays oneSided);

// Which trivial rule an evaluation is judged against: of the close rule and momentum the one with more
// hits over the run's test days; a tie goes to the close rule.
enum class TrivialRule { Close, Momentum };
TrivialRule BetterRule(int closeHits, int momentumHits) noexcept;
// "收盘价规则", "动量规则".
std::string_view RuleName(TrivialRule rule) noexcept;

// A lead as text with its sign: "+2.5", "-1", "0"; "0.##" digits.
std::string LeadText(double lead);

}  // namespace korvane::forecast
