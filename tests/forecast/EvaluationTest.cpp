// The pure parts of an evaluation: its periods, the samples of a period, the test-day comparison, the
// two rules it is read against, and the summary with its grade.
#include <gtest/gtest.h>

#include <cstdio>

#include "forecast/Evaluation.h"

namespace korvane::forecast {
namespace {

std::vector<std::string> Dates(int count) {
    std::vector<std::string> dates;
    for (int i = 0; i < count; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2010 + i / 300, 1 + i / 25 % 12, 1 + i % 25);
        dates.push_back(date);
    }
    return dates;
}

TEST(EvaluationPeriods, TileTheLast200DatesOldestFirstFrom310DatesOn) {
    EXPECT_FALSE(EvaluationPeriods(Dates(309)));
    for (const int count : {310, 311, 1000}) {
        const std::vector<std::string> d = Dates(count);
        const auto periods = EvaluationPeriods(d);
        ASSERT_TRUE(periods) << count;
        const std::size_t n = d.size();
        // Period1 runs from the 200th-last to the 181st-last date, Period10 over the last 20.
        EXPECT_EQ((*periods)[0], d[n - 200] + "--" + d[n - 181]) << count;
        EXPECT_EQ((*periods)[9], d[n - 20] + "--" + d[n - 1]) << count;
        for (int p = 1; p < kPeriodCount; ++p) {
            // Each period starts on the day after the one before it ends: no gap, no overlap.
            const std::string& before = (*periods)[static_cast<std::size_t>(p - 1)];
            const std::string& period = (*periods)[static_cast<std::size_t>(p)];
            std::size_t endOfBefore = 0;
            while (d[endOfBefore] != PeriodLastDay(before)) ++endOfBefore;
            EXPECT_EQ(period.substr(0, 10), d[endOfBefore + 1]);
            EXPECT_EQ(period.size(), 22U);
        }
    }
}

TEST(EvaluationPeriods, TheLastDayIsCharacters13To22) {
    EXPECT_EQ(PeriodLastDay("2024-01-02--2024-01-30"), "2024-01-30");
    EXPECT_EQ(PeriodLastDay("2024-01-02--2024-01-30 "), "2024-01-30");
    EXPECT_EQ(PeriodLastDay("2024-01-02--2024-01-3"), "");
    EXPECT_EQ(PeriodLastDay(""), "");
}

// Day i closes at 1000 + i, its high is 2000 + i, its low 500 + i.
marketdata::DailySeries Synthetic(int days) {
    marketdata::DailySeries s;
    const std::vector<std::string> dates = Dates(days);
    for (int i = 0; i < days; ++i)
        s.Append(dates[static_cast<std::size_t>(i)], "1", std::to_string(1000 + i), std::to_string(2000 + i),
                 std::to_string(500 + i), std::to_string(7000 + i));
    return s;
}

TEST(PeriodSamples, HundredTrainingDaysBeforeTheLastTwentyFrom130DaysOn) {
    EXPECT_FALSE(BuildPeriodSamples(Synthetic(129), PriceType::High));
    for (const PriceType type : {PriceType::High, PriceType::Low}) {
        const marketdata::DailySeries series = Synthetic(130);
        const auto samples = BuildPeriodSamples(series, type);
        ASSERT_TRUE(samples);
        ASSERT_EQ(samples->training.size(), 100U);
        ASSERT_EQ(samples->test.size(), 20U);
        // Training days 10 .. 109, test days 110 .. 129.
        EXPECT_EQ(samples->trainingDates.front(), series.dates[10]);
        EXPECT_EQ(samples->trainingDates.back(), series.dates[109]);
        EXPECT_EQ(samples->testDates.front(), series.dates[110]);
        EXPECT_EQ(samples->testDates.back(), series.dates[129]);
        const double base = type == PriceType::High ? 2000 : 500;
        EXPECT_EQ(samples->training.front().y, base + 10);
        EXPECT_EQ(samples->test.back().y, base + 129);
        EXPECT_EQ(samples->test.back().x[0], 1000 + 128);   // x1: the close of the day before
        EXPECT_EQ(samples->testCloses.back(), 1000 + 129);  // the test day's own close
    }
}

TEST(TestDayScore, EachTestDayComparesItsMoveWithTheDayBefore) {
    // Two training points, then four test days. Point 1 is the last training day.
    const std::vector<double> reals{5, 10, 11, 11, 9, 12};
    struct Case {
        const char* what;
        std::vector<double> outputs;
        int hits;
        const char* text;
    };
    const Case cases[] = {
        // The first test day is judged from the last training day: 10 -> 11 real up, model 20 -> 21 up.
        {"first day from the last training day", {0, 20, 21, 21, 20, 25}, 4, "100"},
        // A model that stays flat scores only where the real price stayed flat too.
        {"flat model", {7, 7, 7, 7, 7, 7}, 1, "25"},
        // The model's first test move is down (20 -> 19) while the real one is up.
        {"a wrong first move", {0, 20, 19, 19, 18, 19}, 3, "75"},
        {"all wrong", {0, 20, 19, 20, 21, 20}, 0, "0"},
    };
    for (const Case& c : cases) {
        const TestDayScore score = ScoreTestDays(reals, c.outputs, 2);
        EXPECT_EQ(score.days, 4) << c.what;
        EXPECT_EQ(score.hits, c.hits) << c.what;
        EXPECT_EQ(score.accuracyText, c.text) << c.what;
    }
    // The price error: the root of the mean squared difference on the test days only.
    const TestDayScore exact = ScoreTestDays(reals, std::vector<double>{100, -3, 11, 11, 9, 12}, 2);
    EXPECT_EQ(exact.priceError, 0.0);
    const TestDayScore off = ScoreTestDays(reals, std::vector<double>{0, 0, 13, 11, 9, 12}, 2);
    EXPECT_DOUBLE_EQ(off.priceError, 1.0);  // sqrt(4 / 4)
    // Accuracies of 20 days are multiples of 5; of 8 days, eighths.
    EXPECT_EQ(AccuracyText(11, 20), "55");
    EXPECT_EQ(AccuracyText(5, 8), "62.5");
    EXPECT_EQ(AccuracyText(1, 3), "33.33");
    EXPECT_EQ(AccuracyText(0, 0), "");
}

TEST(Baselines, TheCloseRuleAndMomentumAreJudgedLikeAModel) {
    // A hand-made period: 3 training days and 4 test days. x1 (yesterday's close) and the target.
    PeriodSamples samples;
    auto add = [](gp::SampleSet& set, double close, double target) {
        gp::Sample s;
        s.x[0] = close;
        s.y = target;
        set.push_back(s);
    };
    add(samples.training, 1, 10);
    add(samples.training, 2, 12);
    add(samples.training, 3, 11);  // real: up, then down into the last training day
    add(samples.test, 3, 13);      // real up;   close flat (3 -> 3): miss; momentum down: miss
    add(samples.test, 4, 14);      // real up;   close up: hit;            momentum up: hit
    add(samples.test, 2, 14);      // real flat; close down: miss;          momentum up: miss
    add(samples.test, 2, 10);      // real down; close flat: miss;          momentum flat: miss
    const BaselineScores scores = ScoreBaselines(samples);
    EXPECT_EQ(scores.days, 4);
    EXPECT_EQ(scores.closeHits, 1);
    EXPECT_EQ(scores.momentumHits, 1);
}

TEST(OneSidedDays, CountTheDaysOnlyOneJudgeGotRight) {
    struct Case {
        const char* what;
        std::vector<bool> first, second;
        OneSidedDays expected;
    };
    const Case cases[] = {
        {"the same days: nothing one-sided", {true, false, true}, {true, false, true}, {0, 0}},
        {"opposite on every day", {true, false, true, false}, {false, true, false, true}, {2, 2}},
        {"both wrong or both right count for neither",
         {true, false, true, false},
         {true, false, false, false},
         {1, 0}},
        {"only the second right", {false, false, false}, {false, true, true}, {0, 2}},
        {"only the days both judged", {true, true, true}, {false}, {1, 0}},
        {"no days", {}, {}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(CountOneSided(c.first, c.second), c.expected) << c.what;
}

TEST(Baselines, SetAgainstTheModelDayByDayFromTheSameHits) {
    // 3 training days and 4 test days on which the close rule and momentum disagree.
    PeriodSamples samples;
    auto add = [](gp::SampleSet& set, double close, double target) {
        gp::Sample s;
        s.x[0] = close;
        s.y = target;
        set.push_back(s);
    };
    add(samples.training, 1, 10);
    add(samples.training, 2, 12);
    add(samples.training, 3, 11);
    add(samples.test, 4, 13);  // real up:   model up (hit),   close up (hit),     momentum down (miss)
    add(samples.test, 3, 14);  // real up:   model up (hit),   close down (miss),  momentum up (hit)
    add(samples.test, 3, 14);  // real flat: model down (miss), close flat (hit),  momentum up (miss)
    add(samples.test, 3, 13);  // real down: model down (hit), close flat (miss),  momentum flat (miss)
    const std::vector<double> model = {0, 0, 5, 6, 7, 6, 5};
    EXPECT_EQ(TestDayHits(std::vector<double>{10, 12, 11, 13, 14, 14, 13}, model, 3),
              (std::vector<bool>{true, true, false, true}));

    const BaselineScores scores = ScoreBaselines(samples, model);
    EXPECT_EQ(scores.days, 4);
    EXPECT_EQ(scores.closeHits, 2);
    EXPECT_EQ(scores.momentumHits, 1);
    ASSERT_TRUE(scores.modelVsClose && scores.modelVsMomentum);
    EXPECT_EQ(*scores.modelVsClose, (OneSidedDays{2, 1}));
    EXPECT_EQ(*scores.modelVsMomentum, (OneSidedDays{2, 0}));
    // The one-sided days differ as the hits do: 3 model hits against 2 and 1.
    EXPECT_EQ(scores.modelVsClose->firstOnly - scores.modelVsClose->secondOnly, 3 - scores.closeHits);
    EXPECT_EQ(scores.modelVsMomentum->firstOnly - scores.modelVsMomentum->secondOnly,
              3 - scores.momentumHits);

    // Without the model's outputs, or with outputs that are not one per sample, they stay unknown.
    for (const std::vector<double>& outputs : {std::vector<double>{}, std::vector<double>{6, 7, 6, 5}}) {
        const BaselineScores alone = ScoreBaselines(samples, outputs);
        EXPECT_EQ(alone.closeHits, 2);
        EXPECT_FALSE(alone.modelVsClose || alone.modelVsMomentum) << outputs.size() << " outputs";
    }
}

TEST(Summary, AverageMinMaxShareAndGrade) {
    struct Case {
        std::array<double, kPeriodCount> accuracies;
        double average, minimum, maximum;
        int above60;
        const char* grade;
    };
    const Case cases[] = {
        // The worked example: six periods at 60 or more.
        {{55, 60, 65, 50, 70, 60, 45, 80, 55, 60}, 60, 45, 80, 60, "一般股"},
        // Sums of 625 and 635: halves go to the even neighbour.
        {{62.5, 62.5, 62.5, 62.5, 62.5, 62.5, 62.5, 62.5, 62.5, 62.5}, 62, 62.5, 62.5, 100, "优良股"},
        {{63.5, 63.5, 63.5, 63.5, 63.5, 63.5, 63.5, 63.5, 63.5, 63.5}, 64, 63.5, 63.5, 100, "优良股"},
        {{65, 60, 60, 60, 60, 60, 60, 60, 60, 40}, 58, 40, 65, 90, "优良股"},
        // The grade boundaries: 80 excellent, 70 and 60 ordinary, 50 risky, 40 high risk. 55 is no good
        // period, 60 is.
        {{60, 60, 60, 60, 60, 60, 60, 60, 55, 55}, 59, 55, 60, 80, "优良股"},
        {{60, 60, 60, 60, 60, 60, 60, 55, 55, 55}, 58, 55, 60, 70, "一般股"},
        {{60, 60, 60, 60, 60, 55, 55, 55, 55, 55}, 58, 55, 60, 50, "风险股"},
        {{60, 60, 60, 60, 55, 55, 55, 55, 55, 55}, 57, 55, 60, 40, "高风险股"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, "高风险股"},
    };
    for (const Case& c : cases) {
        const EvaluationSummary s = Summarize(c.accuracies);
        EXPECT_EQ(s.average, c.average) << c.grade << " " << s.sum;
        EXPECT_EQ(s.minimum, c.minimum) << c.grade;
        EXPECT_EQ(s.maximum, c.maximum) << c.grade;
        EXPECT_EQ(s.above60, c.above60) << c.grade;
        EXPECT_EQ(s.grade, c.grade) << c.above60;
    }
    EXPECT_EQ(Summarize({55, 60, 65, 50, 70, 60, 45, 80, 55, 60}).sum, 600);
    for (const int outside : {-10, 101, 110}) EXPECT_EQ(GradeFor(outside), "") << outside;
    EXPECT_EQ(GradeFor(59), "风险股");
    EXPECT_EQ(GradeFor(79), "一般股");
    EXPECT_EQ(GradeFor(49), "高风险股");
    EXPECT_EQ(GradeFor(100), "优良股");
}

}  // namespace
}  // namespace korvane::forecast
