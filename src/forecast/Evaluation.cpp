/*
 * Turns a stock's daily history into period evaluations. EvaluationPeriods names the ten 20-day
 * periods, and BuildPeriodSamples cuts the training and test samples of one period. ScoreTestDays,
 * TestDayHits and ScoreBaselines then compare real values day by day with a model's outputs, or
 * with the close and momentum rules. Summarize folds ten period accuracies into an average, a
 * count of good periods and a grade from GradeFor. Every comparison goes through Direction, so a
 * hit always means the same up, down or flat move between two consecutive points.
 */
#include "forecast/Evaluation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/Number.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "storage/Vocabulary.h"

namespace korvane::forecast {

std::optional<std::array<std::string, kPeriodCount>> EvaluationPeriods(
    const std::vector<std::string>& dates) {
    const std::size_t n = dates.size();
    if (n < kEntryHistoryDays) return std::nullopt;
    // D(k) = dates[n - k]: D(1) is the last date.
    auto D = [&](std::size_t k) -> const std::string& { return dates[n - k]; };
    std::array<std::string, kPeriodCount> periods;
    for (int p = 1; p <= kPeriodCount; ++p) {
        // Period 1 runs from D(200) to D(181) and period 10 from D(20) to D(1). Each period is
        // therefore 20 consecutive dates, and together they cover dates[n - 200] .. dates[n - 1].
        const auto first = kPeriodDays * static_cast<std::size_t>(11 - p);
        const auto last = kPeriodDays * static_cast<std::size_t>(10 - p) + 1;
        periods[static_cast<std::size_t>(p - 1)] = D(first) + "--" + D(last);
    }
    return periods;
}

std::string PeriodLastDay(std::string_view period) {
    // "yyyy-mm-dd--" is 12 characters long, so the second date starts at offset 12.
    constexpr std::size_t kStart = 12, kLength = 10;  // characters 13 .. 22
    if (period.size() < kStart + kLength) return {};
    return std::string(period.substr(kStart, kLength));
}

std::optional<PeriodSamples> BuildPeriodSamples(const marketdata::DailySeries& series, PriceType type) {
    const std::size_t n = series.Size();
    if (n < kPeriodHistoryDays) return std::nullopt;
    PeriodSamples samples;
    // With n = 130, training days are indices 10 .. 109 and test days are 110 .. 129. The lowest
    // training index, n - 120, is at least 10, which leaves earlier days for the inputs MakeSample
    // reads before each day.
    for (std::size_t f = n - kPeriodDays - kEvaluationTrainDays; f < n - kPeriodDays; ++f) {
        samples.training.push_back(MakeSample(series, f, type));
        samples.trainingDates.push_back(series.dates[f]);
    }
    for (std::size_t f = n - kPeriodDays; f < n; ++f) {
        samples.test.push_back(MakeSample(series, f, type));
        samples.testDates.push_back(series.dates[f]);
        // Closes are held as text in the series, so they are trimmed and read with the strict
        // grammar. A close that does not parse throws, naming the date and quoting the text.
        const auto close = ParseDecimal(TrimBlanks(series.closes[f]));
        if (!close)
            throw std::invalid_argument(series.dates[f] + " 的行情数值“" + QuoteForMessage(series.closes[f]) +
                                        "”不是数字");
        samples.testCloses.push_back(*close);
    }
    return samples;
}

int Direction(double before, double after) noexcept {
    // A NaN on either side fails both comparisons and counts as flat.
    if (before < after) return 1;
    if (before > after) return -1;
    return 0;
}

std::string AccuracyText(int hits, int days) {
    if (days <= 0) return {};
    // 2 hits in 3 days gives 66.666… and the text "66.67", and 25 hits in 40 days gives "62.5".
    return FormatUpToDecimals(hits * 100.0 / days, 2);
}

namespace {

bool Comparable(std::span<const double> reals, std::span<const double> outputs, std::size_t trainCount) {
    // trainCount > 0 lets day 0 look back at point trainCount - 1. Having more points than
    // trainCount guarantees at least one test day, so ScoreTestDays never divides by zero.
    return trainCount > 0 && reals.size() == outputs.size() && reals.size() > trainCount;
}

// Day i (a point index): the predicted move into it has the direction of the real one.
bool IsHit(std::span<const double> reals, std::span<const double> outputs, std::size_t i) {
    return Direction(outputs[i - 1], outputs[i]) == Direction(reals[i - 1], reals[i]);
}

// Momentum on day i: the real move into it has the direction of the real move the day before.
bool IsMomentumHit(std::span<const double> reals, std::size_t i) {
    return Direction(reals[i - 2], reals[i - 1]) == Direction(reals[i - 1], reals[i]);
}

}  // namespace

std::vector<bool> TestDayHits(std::span<const double> reals, std::span<const double> outputs,
                              std::size_t trainCount) {
    std::vector<bool> hits;
    if (!Comparable(reals, outputs, trainCount)) return hits;
    for (std::size_t i = trainCount; i < reals.size(); ++i) hits.push_back(IsHit(reals, outputs, i));
    return hits;
}

OneSidedDays CountOneSided(const std::vector<bool>& first, const std::vector<bool>& second) {
    OneSidedDays days;
    for (std::size_t d = 0; d < std::min(first.size(), second.size()); ++d) {
        if (first[d] && !second[d]) ++days.firstOnly;
        if (second[d] && !first[d]) ++days.secondOnly;
    }
    return days;
}

TestDayScore ScoreTestDays(std::span<const double> reals, std::span<const double> outputs,
                           std::size_t trainCount) {
    TestDayScore score;
    if (!Comparable(reals, outputs, trainCount)) return score;
    double squared = 0.0;
    for (std::size_t i = trainCount; i < reals.size(); ++i) {
        const double difference = reals[i] - outputs[i];
        squared += difference * difference;
        if (IsHit(reals, outputs, i)) ++score.hits;
        ++score.days;
    }
    score.accuracy = score.hits * 100.0 / score.days;
    score.accuracyText = AccuracyText(score.hits, score.days);
    score.priceError = std::sqrt(squared / score.days);
    return score;
}

BaselineScores ScoreBaselines(const PeriodSamples& samples, std::span<const double> modelOutputs) {
    std::vector<double> reals, closes;
    for (const gp::SampleSet* set : {&samples.training, &samples.test})
        for (const gp::Sample& sample : *set) {
            reals.push_back(sample.y);
            closes.push_back(sample.x[0]);
        }
    const std::size_t trainCount = samples.training.size();
    BaselineScores scores;
    // Momentum looks two points back, so the first test day at trainCount needs point trainCount -
    // 2 to exist.
    if (trainCount < 2) return scores;
    // The counts and the day-by-day comparison with the model come from the same days' hits.
    const std::vector<bool> closeHits = TestDayHits(reals, closes, trainCount);
    std::vector<bool> momentumHits;
    for (std::size_t i = trainCount; i < reals.size(); ++i) momentumHits.push_back(IsMomentumHit(reals, i));
    scores.days = static_cast<int>(closeHits.size());
    scores.closeHits = static_cast<int>(std::count(closeHits.begin(), closeHits.end(), true));
    scores.momentumHits = static_cast<int>(std::count(momentumHits.begin(), momentumHits.end(), true));
    // The default empty span cannot match here, since reals holds at least two points, so without
    // model outputs both one-sided counts stay unset.
    if (modelOutputs.size() == reals.size()) {
        const std::vector<bool> modelHits = TestDayHits(reals, modelOutputs, trainCount);
        scores.modelVsClose = CountOneSided(modelHits, closeHits);
        scores.modelVsMomentum = CountOneSided(modelHits, momentumHits);
    }
    return scores;
}

std::string_view GradeFor(int above60) noexcept {
    if (above60 >= 80 && above60 <= 100) return storage::vocab::GradeExcellent;
    if (above60 >= 60 && above60 <= 79) return storage::vocab::GradeOrdinary;
    if (above60 >= 50 && above60 <= 59) return storage::vocab::GradeRisky;
    if (above60 >= 0 && above60 <= 49) return storage::vocab::GradeHighRisk;
    return {};
}

EvaluationSummary Summarize(const std::array<double, kPeriodCount>& accuracies) {
    EvaluationSummary summary;
    summary.minimum = summary.maximum = accuracies[0];
    for (const double accuracy : accuracies) {
        summary.sum += accuracy;
        if (accuracy >= summary.maximum) summary.maximum = accuracy;
        if (accuracy <= summary.minimum) summary.minimum = accuracy;
        if (accuracy >= 60.0) ++summary.good;
    }
    // nearbyint rounds in the default mode, to nearest with halves to the even neighbour.
    summary.average = std::nearbyint(summary.sum / kPeriodCount);
    // Seven periods at 60 or more give 70, which GradeFor maps to GradeOrdinary (60 .. 79). Since
    // good runs 0 .. 10, above60 is always one of 0, 10, …, 100.
    summary.above60 = summary.good * 10;
    summary.grade = std::string(GradeFor(summary.above60));
    return summary;
}

}  // namespace korvane::forecast
