/*
 * Computes the paired sign test between a model and a trivial rule, formats its p-value and a
 * lead, and turns the counts of days only one of them got right into a verdict. CompareWithRule
 * gathers the counts into a RuleComparison and, when there are days, fills both its test and its
 * verdict from the same two counts, so the stored p and the verdict come from one computation.
 */
#include "forecast/RuleComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "common/Number.h"

namespace korvane::forecast {

SignTest PairedSignTest(int firstOnly, int secondOnly) {
    // Negative counts are treated as 0. Example: 5 days only the model got right and none only the
    // rule give n = 5 and k = 0.
    const int n = std::max(firstOnly, 0) + std::max(secondOnly, 0);
    const int k = std::min(std::max(firstOnly, 0), std::max(secondOnly, 0));
    if (n == 0) return {};
    // ln P(X = i) = ln C(n, i) - n ln 2; the tail P(X <= k) by log-sum-exp around its largest term,
    // which is the one at i = k (k <= n / 2, so the terms grow towards k).
    const double logHalfPowN = -n * std::numbers::ln2;
    const auto logTerm = [&](int i) {
        return std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) + logHalfPowN;
    };
    const double top = logTerm(k);
    double sum = 0.0;
    for (int i = k; i >= 0; --i) {
        const double ratio = std::exp(logTerm(i) - top);
        sum += ratio;
        if (ratio < 1e-18) break;  // the rest no longer moves the sum
    }
    // This is ln(2 P(X <= k)). For 5 and 0: top = -5 ln 2 and sum = 1, so p = 2/32 = 0.0625. For 3
    // and 3 the doubled tail is 84/64, not below 1, so the default p of 1 is returned.
    const double logTwoTail = std::numbers::ln2 + top + std::log(sum);
    if (logTwoTail >= 0.0) return {};
    return {std::exp(logTwoTail), logTwoTail / std::numbers::ln10};
}

std::string PValueText(const SignTest& test) {
    char text[64];
    if (test.p > 0.0) {
        std::snprintf(text, sizeof text, "%.3g", test.p);
        return text;
    }
    // Below the range of a double: mantissa and exponent from the logarithm.
    double exponent = std::floor(test.log10p);
    double mantissa = std::pow(10.0, test.log10p - exponent);
    // %.3g would print a mantissa of 9.995 or more as "10"; moving one decade keeps a single
    // leading digit.
    if (mantissa >= 9.995) {
        mantissa /= 10.0;
        exponent += 1.0;
    }
    std::snprintf(text, sizeof text, "%.3ge%.0f", mantissa, exponent);
    return text;
}

std::string_view VerdictText(RuleVerdict verdict) noexcept {
    switch (verdict) {
        case RuleVerdict::Ahead:
            return "显著胜过规则";
        case RuleVerdict::Behind:
            return "显著不如规则";
        case RuleVerdict::NoDifference:
            return "与规则无显著差异";
        case RuleVerdict::NoDays:
            break;
    }
    return "尚无训练后的交易日";
}

RuleVerdict VerdictOf(int modelOnly, int ruleOnly) noexcept {
    const SignTest test = PairedSignTest(modelOnly, ruleOnly);
    // VerdictOf never yields NoDays; only CompareWithRule keeps that verdict, when there are no
    // days.
    if (test.p < kSignificanceLevel && modelOnly != ruleOnly)
        return modelOnly > ruleOnly ? RuleVerdict::Ahead : RuleVerdict::Behind;
    return RuleVerdict::NoDifference;
}

double RuleComparison::Lead() const noexcept {
    return days > 0 ? (modelHits - ruleHits) * 100.0 / days : 0.0;
}

double RuleComparison::RuleAccuracy() const noexcept {
    return days > 0 ? ruleHits * 100.0 / days : 0.0;
}

std::string RuleComparison::PValueString() const {
    return verdict == RuleVerdict::NoDays ? std::string(kNoFigure) : PValueText(test);
}

RuleComparison CompareWithRule(int days, int modelHits, int ruleHits, OneSidedDays oneSided) {
    RuleComparison c;
    c.days = days;
    c.modelHits = modelHits;
    c.ruleHits = ruleHits;
    c.modelOnly = oneSided.firstOnly;
    c.ruleOnly = oneSided.secondOnly;
    // Without days the hits and one-sided counts are still stored, but the test stays at p = 1 and
    // the verdict at NoDays.
    if (days <= 0) return c;
    c.test = PairedSignTest(c.modelOnly, c.ruleOnly);
    c.verdict = VerdictOf(c.modelOnly, c.ruleOnly);
    return c;
}

TrivialRule BetterRule(int closeHits, int momentumHits) noexcept {
    return momentumHits > closeHits ? TrivialRule::Momentum : TrivialRule::Close;
}

std::string_view RuleName(TrivialRule rule) noexcept {
    return rule == TrivialRule::Momentum ? "动量规则" : "收盘价规则";
}

std::string LeadText(double lead) {
    const std::string digits = FormatUpToDecimals(std::fabs(lead), 2);
    // The magnitude is formatted first, so one that formats as "0" is returned without a sign; -1
    // gives "-1" and 2.5 gives "+2.5".
    if (digits == "0") return digits;
    return (lead < 0 ? "-" : "+") + digits;
}

}  // namespace korvane::forecast
