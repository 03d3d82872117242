#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forecast/TrainingSamples.h"
#include "gp/GpParams.h"
#include "marketdata/DailySeries.h"

namespace korvane::forecast {

// An evaluation grades how predictable a stock's high (or low) price is: for each of ten periods of 20
// trading days it trains a fresh model on the 100 days before the period and counts on the period's
// days how often the model's day-to-day direction matches the real one.

inline constexpr int kPeriodCount = 10;
inline constexpr std::size_t kPeriodDays = 20;            // test days of a period
inline constexpr std::size_t kEvaluationTrainDays = 100;  // training days before a period
// Days of history up to a period's last day that a period needs: 100 training days, the 20 of the
// period and 10 more.
inline constexpr std::size_t kPeriodHistoryDays = kPeriodDays + kEvaluationTrainDays + 10;
// Trading days a stock needs to become an evaluation entry: the ten periods (the last 200 days) and the
// 110 days before the oldest one.
inline constexpr std::size_t kEntryHistoryDays = 310;

// The ten periods of a stock whose trading dates ("yyyy-mm-dd", oldest first) are `dates`: period n
// (index n - 1) is "first--last", the 20 days D(20(11-n)) .. D(20(10-n)+1), D(1) the last date. The ten
// tile the last 200 dates, oldest first. Nothing when fewer than 310 dates are given.
std::optional<std::array<std::string, kPeriodCount>> EvaluationPeriods(const std::vector<std::string>& dates);

// The last day of a period text ("2024-01-02--2024-01-30" -> "2024-01-30"): its characters 13 .. 22.
// Empty when the text is shorter.
std::string PeriodLastDay(std::string_view period);

// The samples of one period over a history that ends on the period's last day: the 100 training
// samples of the days before the last 20, and the 20 test samples of those last days (MakeSample).
struct PeriodSamples {
    gp::SampleSet training;
    std::vector<std::string> trainingDates;
    gp::SampleSet test;
    std::vector<std::string> testDates;
    std::vector<double> testCloses;  // the close of each test day
};
// Nothing when the history holds fewer than kPeriodHistoryDays days. Throws std::invalid_argument when a
// value the samples use is not a number.
std::optional<PeriodSamples> BuildPeriodSamples(const marketdata::DailySeries& series, PriceType type);

// Up, down or flat: the direction of a move from `before` to `after`.
int Direction(double before, double after) noexcept;

// The test-day comparison of a period. `reals` and `outputs` hold one point per sample, the training
// samples first (`trainCount` of them), then the test samples. Day d (0 .. test days - 1) is point
// i = trainCount + d: it is a hit when the predicted move from point i - 1 to i has the direction of the
// real one (both up, both down or both flat). Day 0 compares against the last training day.
struct TestDayScore {
    int days = 0;
    int hits = 0;
    double accuracy = 0.0;     // hits * 100 / days; 0 without days
    std::string accuracyText;  // "0.##": "55", "62.5"
    double priceError = 0.0;   // root of the mean squared difference over the test days
};
TestDayScore ScoreTestDays(std::span<const double> reals, std::span<const double> outputs,
                           std::size_t trainCount);
// The same comparison day by day: element d tells whether test day d is a hit. Empty where
// ScoreTestDays has no days.
std::vector<bool> TestDayHits(std::span<const double> reals, std::span<const double> outputs,
                              std::size_t trainCount);

// Of two judges scored on the same days (element d: day d was a hit), the days only the first got right
// and the days only the second got right. Their difference is the difference of the two hit counts; the
// two together are the days a paired test of the judges looks at. Only the days both judged count.
struct OneSidedDays {
    int firstOnly = 0;
    int secondOnly = 0;
    friend bool operator==(const OneSidedDays&, const OneSidedDays&) = default;
};
OneSidedDays CountOneSided(const std::vector<bool>& first, const std::vector<bool>& second);

// Two trivial rules judged on the same days by the same comparison, so that a grade can be read against
// them:
//   close:    tomorrow's high (or low) = yesterday's close (input x1): its output on every sample;
//   momentum: tomorrow's high (or low) moves the way today's did: the predicted move into point i has the
//             direction of the real move from point i - 2 to i - 1.
// Given the model's outputs on the same samples, the rules are also set against the model day by day:
// the days only the model got right and the days only the rule got right (model first). Without them,
// or for outputs that are not one per sample, the one-sided counts stay unknown.
struct BaselineScores {
    int days = 0;
    int closeHits = 0;
    int momentumHits = 0;
    std::optional<OneSidedDays> modelVsClose{};
    std::optional<OneSidedDays> modelVsMomentum{};
};
// `modelOutputs`: the model's output on each sample, the training samples first, then the test samples.
BaselineScores ScoreBaselines(const PeriodSamples& samples, std::span<const double> modelOutputs = {});

// A share of hits as an accuracy text: hits * 100 / days formatted "0.##"; empty without days.
std::string AccuracyText(int hits, int days);

// The summary of ten period accuracies (empty ones count as 0).
struct EvaluationSummary {
    double sum = 0.0;
    double average = 0.0;  // sum / 10 rounded to a whole number, halves to the even neighbour
    double minimum = 0.0;
    double maximum = 0.0;
    int good = 0;       // periods with an accuracy of at least 60
    int above60 = 0;    // good * 10: the share of good periods in percent
    std::string grade;  // GradeFor(above60)
};
EvaluationSummary Summarize(const std::array<double, kPeriodCount>& accuracies);

// The grade of a share of good periods: 80 .. 100 "优良股", 60 .. 79 "一般股", 50 .. 59 "风险股",
// 0 .. 49 "高风险股"; empty outside 0 .. 100.
std::string_view GradeFor(int above60) noexcept;

}  // namespace korvane::forecast
