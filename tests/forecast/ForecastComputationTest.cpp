// The forecast's rows over real bars, and the trends, verdicts, strategies, accuracy and status computed
// from them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/Number.h"
#include "forecast/ForecastComputation.h"

namespace korvane::forecast {
namespace {

const marketdata::DailySeries& Bars() {
    static const marketdata::DailySeries bars = SliceByDate(
        marketdata::ReadDailyCsvFile(KORVANE_DATA_DIR "/kline/sh000001.csv"), kHistoryBegin, "2024-09-19");
    return bars;
}

double At(const std::vector<std::string>& list, std::size_t day) {
    return *ParseDecimal(list[day]);
}

TEST(ForecastRows, TheWindowEndsTwentyDaysAfterTheTrainingEndOrOnTheLatestDay) {
    const marketdata::DailySeries& s = Bars();
    const std::size_t last = s.Size() - 1;
    const struct {
        std::size_t daysAfter;
        std::size_t firstRow;  // index of row 0 in the series
        bool ended;
    } cases[] = {
        {5, last - 20, false},  // 16 rows on or before the training end, the next day forecast
        {19, last - 20, false},
        {20, last - 20, true},  // row 0 is the training end date
        {35, last - 35, true},  // the window stays at the training end and the 20 days after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daysAfter);
        const std::size_t d = last - c.daysAfter;
        const auto built = BuildForecastRows(s, s.dates[d], PriceType::High);
        ASSERT_TRUE(std::holds_alternative<ForecastRows>(built));
        const ForecastRows& rows = std::get<ForecastRows>(built);
        EXPECT_EQ(rows.ended, c.ended);
        for (std::size_t r = 0; r < kKnownRows; ++r) {
            const std::size_t b = c.firstRow + r;
            EXPECT_EQ(rows.dates[r], s.dates[b]);
            EXPECT_EQ(rows.samples[r].y, At(s.highs, b));
            EXPECT_EQ(rows.samples[r].x[0], At(s.closes, b - 1));
            EXPECT_EQ(rows.samples[r].x[3], At(s.closes, b - 4));
            EXPECT_EQ(rows.samples[r].x[8], At(s.volumes, b - 1));
        }
        // Row 21 takes its inputs from the last known day, c.
        const std::size_t cIndex = c.firstRow + 20;
        const gp::Sample& next = rows.samples[21];
        EXPECT_EQ(next.y, 0.0);
        EXPECT_EQ(next.x[0], At(s.closes, cIndex));
        EXPECT_EQ(next.x[3], At(s.closes, cIndex - 3));
        EXPECT_EQ(next.x[4], At(s.highs, cIndex));
        EXPECT_EQ(next.x[5], At(s.highs, cIndex - 1));
        EXPECT_EQ(next.x[6], At(s.lows, cIndex));
        EXPECT_EQ(next.x[7], At(s.lows, cIndex - 1));
        EXPECT_EQ(next.x[8], At(s.volumes, cIndex));
    }
    // Five days after: 16 rows lie on or before the training end date.
    const auto five = std::get<ForecastRows>(BuildForecastRows(s, s.dates[last - 5], PriceType::Low));
    EXPECT_EQ(five.dates[15], s.dates[last - 5]);
    EXPECT_EQ(five.samples[0].y, At(s.lows, last - 20));
    EXPECT_EQ(five.daysAfterEnd, 5u);
    EXPECT_EQ(std::get<ForecastRows>(BuildForecastRows(s, s.dates[last - 35], PriceType::Low)).daysAfterEnd,
              20u)
        << "an ended window holds the 20 days after the end";
    EXPECT_EQ(std::get<ForecastRows>(BuildForecastRows(s, s.dates[last], PriceType::Low)).daysAfterEnd, 0u);
}

TEST(ForecastRows, ATrainingEndDateMissingFromTheDataGetsAMessage) {
    const marketdata::DailySeries& s = Bars();
    const struct {
        const char* endDate;
        RowsUnavailable::Cause cause;
        const char* mentions;
    } cases[] = {
        {"2024-09-15", RowsUnavailable::Cause::EndDateNotTraded, "2024-09-15"},  // a Sunday
        {"2024-09-20", RowsUnavailable::Cause::DataBeforeEndDate, "系统日期"},   // after the last bar
        {"2010-01-06", RowsUnavailable::Cause::TooFewDays, "25"},
    };
    for (const auto& c : cases) {
        const auto built = BuildForecastRows(s, c.endDate, PriceType::High);
        ASSERT_TRUE(std::holds_alternative<RowsUnavailable>(built)) << c.endDate;
        EXPECT_EQ(std::get<RowsUnavailable>(built).cause, c.cause) << c.endDate;
        EXPECT_NE(std::get<RowsUnavailable>(built).message.find(c.mentions), std::string::npos)
            << std::get<RowsUnavailable>(built).message;
    }
    EXPECT_EQ(std::get<RowsUnavailable>(BuildForecastRows(s, "2024-09-20", PriceType::High)).message,
              kDataBeforeEndDateMessage);
}

// Rows made by hand: real prices R, the previous closes the baseline rule uses, and a model that returns
// the chosen output P of each row (the row number travels in x9).
struct Scripted {
    std::array<double, 21> real{};
    std::array<double, 21> close{};  // x1: the close before each row
    std::array<double, 22> output{};
    bool ended = false;
    std::size_t daysAfterEnd = 20;
    std::array<bool, 22> fails{};

    ForecastFigures Compute(PriceType type) const {
        ForecastRows rows;
        for (std::size_t r = 0; r < 22; ++r) {
            if (r < 21) {
                rows.dates[r] = "2024-08-" + std::to_string(10 + r);
                rows.samples[r].y = real[r];
                rows.samples[r].x[0] = close[r];
            }
            rows.samples[r].x[8] = static_cast<double>(r);
        }
        rows.ended = ended;
        rows.daysAfterEnd = daysAfterEnd;
        return ComputeForecast(rows, type, [this](const gp::Sample& s, double& out) {
            const auto r = static_cast<std::size_t>(s.x[8]);
            out = output[r];
            return !fails[r];
        });
    }
};

// Real prices rising by one every day; the model agrees on the first `agreeing` days and falls after.
Scripted Agreeing(int agreeing) {
    Scripted s;
    for (std::size_t r = 0; r < 21; ++r) {
        s.real[r] = 10.0 + static_cast<double>(r);
        s.close[r] = 20.0;  // the rule predicts flat every day: it never agrees with a rise
    }
    for (std::size_t r = 0; r < 22; ++r)
        s.output[r] = static_cast<int>(r) <= agreeing ? static_cast<double>(r) : -static_cast<double>(r);
    return s;
}

TEST(ForecastFigures, AccuracyIsTheShareOfAgreeingDays) {
    const struct {
        int agreeing;
        const char* text;
        const char* tip;
    } cases[] = {{10, "50", "(可预测)"},
                 {9, "45", "(不可预测)"},
                 {13, "65", "(可预测)"},
                 {0, "0", "(不可预测)"},
                 {20, "100", "(可预测)"}};
    for (const auto& c : cases) {
        const ForecastFigures f = Agreeing(c.agreeing).Compute(PriceType::High);
        EXPECT_EQ(f.agreeing, c.agreeing);
        EXPECT_EQ(f.accuracyText, c.text);
        EXPECT_EQ(PredictabilityTip(f.accuracy), c.tip) << c.agreeing;
        EXPECT_EQ(f.baselineAgreeing, 0);
        EXPECT_EQ(f.beatsBaseline, c.agreeing > 0);
    }
}

TEST(ForecastFigures, TrendsVerdictsAndStrategiesFollowEachLine) {
    Scripted s = Agreeing(20);
    // Line 3 (row 3 against row 2): predicted down while the price rose.
    s.output[3] = 0.5;
    // Line 5: model flat and real flat agree.
    s.output[5] = s.output[4];
    s.real[5] = s.real[4];
    // Row 7's evaluation fails and counts as 0.
    s.fails[7] = true;
    const ForecastFigures high = s.Compute(PriceType::High);
    EXPECT_EQ(high.lines[0].date, "2024-08-10");
    EXPECT_EQ(high.lines[0].predicted, "上涨");
    EXPECT_EQ(high.lines[0].verdict, "正确");
    EXPECT_EQ(high.lines[0].strategy, "卖出, 卖出价：10(及以上)") << "R of the day before";
    EXPECT_EQ(high.lines[2].predicted, "下跌");
    EXPECT_EQ(high.lines[2].real, "上涨");
    EXPECT_EQ(high.lines[2].verdict, "---");
    EXPECT_EQ(high.lines[2].strategy, "持股");
    EXPECT_EQ(high.lines[4].predicted, "持平");
    EXPECT_EQ(high.lines[4].real, "持平");
    EXPECT_EQ(high.lines[4].verdict, "正确");
    EXPECT_EQ(high.lines[4].strategy, "持股");
    EXPECT_EQ(high.outputs[7], 0.0);
    EXPECT_EQ(high.lines[6].predicted, "下跌");  // 6 -> 0
    EXPECT_EQ(high.lines[20].real, "未知");
    EXPECT_EQ(high.lines[20].verdict, "未知");

    const ForecastFigures low = s.Compute(PriceType::Low);
    EXPECT_EQ(low.lines[0].strategy, "持股") << "a low predicted to rise";
    EXPECT_EQ(low.lines[2].strategy, "买入, 买入价：12(及以下)") << "a low predicted to fall, R(2)";
    s.real[2] = 2747.74;
    EXPECT_EQ(s.Compute(PriceType::Low).lines[2].strategy, "买入, 买入价：2747.74(及以下)");
}

TEST(ForecastFigures, TheHeadlineIsLineTwentyOneWhileOpenAndLineTwentyOnceEnded) {
    Scripted s = Agreeing(20);
    s.output[21] = 19.5;  // down from P(20) = 20
    s.real[20] = 8.51;
    s.real[19] = 8.49;
    const ForecastFigures open = s.Compute(PriceType::High);
    EXPECT_EQ(open.status, "未结束");
    EXPECT_EQ(open.headlineLine, 21);
    EXPECT_EQ(open.forecastDate, "2024-08-30") << "the date of row 20";
    EXPECT_EQ(open.forecastTrend, "下跌↓  ＜8.51");
    EXPECT_EQ(open.forecastStrategy, "持股");
    EXPECT_EQ(open.forecast21, 19.5);

    s.ended = true;
    const ForecastFigures ended = s.Compute(PriceType::High);
    EXPECT_EQ(ended.status, "已结束");
    EXPECT_EQ(ended.headlineLine, 20);
    EXPECT_EQ(ended.forecastDate, "2024-08-29") << "the date of row 19";
    EXPECT_EQ(ended.forecastTrend, "上涨↑  ＞8.49");
    EXPECT_EQ(ended.forecastStrategy, "卖出, 卖出价：8.49(及以上)");
    EXPECT_EQ(ended.forecast21, 0.0);

    s.output[20] = s.output[19];
    EXPECT_EQ(s.Compute(PriceType::High).forecastTrend, "持平  ＝8.49");
}

TEST(ForecastFigures, TheBaselineIsTheRuleOfYesterdaysCloseJudgedTheSameWay) {
    // Real prices go up and down in turn, and so do the closes the rule predicts them by.
    Scripted s;
    for (std::size_t r = 0; r < 21; ++r) {
        s.real[r] = r % 2 ? 11.0 : 10.0;
        s.close[r] = r % 2 ? 11.0 : 10.0;
        s.output[r] = 5.0;  // the model says flat: never right
    }
    const ForecastFigures f = s.Compute(PriceType::High);
    EXPECT_EQ(f.baselineAgreeing, 20);
    EXPECT_EQ(f.baselineAccuracy, 100.0);
    EXPECT_EQ(f.agreeing, 0);
    EXPECT_FALSE(f.beatsBaseline);

    // A tie does not beat the rule.
    Scripted tie = Agreeing(3);
    for (std::size_t r = 0; r < 21; ++r) tie.close[r] = static_cast<double>(std::min<std::size_t>(r, 3));
    const ForecastFigures t = tie.Compute(PriceType::High);
    EXPECT_EQ(t.baselineAgreeing, 3);
    EXPECT_EQ(t.agreeing, 3);
    EXPECT_FALSE(t.beatsBaseline);
}

// Line 21 forecasts the day after the last known one: its price is that day's, R(20), not R(19).
TEST(ForecastFigures, TheNextDayQuotesTheLastKnownDay) {
    const struct {
        const char* why;
        PriceType type;
        double output21;  // against P(20) = 20
        const char* strategy;
        const char* trend;
    } cases[] = {
        {"a high predicted to rise: sell at R(20)", PriceType::High, 21.0, "卖出, 卖出价：8.51(及以上)",
         "上涨↑  ＞8.51"},
        {"a low predicted to fall: buy at R(20)", PriceType::Low, 19.5, "买入, 买入价：8.51(及以下)",
         "下跌↓  ＜8.51"},
        {"a high predicted to fall: hold", PriceType::High, 19.5, "持股", "下跌↓  ＜8.51"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Scripted s = Agreeing(20);
        s.daysAfterEnd = 5;
        s.output[21] = c.output21;
        s.real[19] = 8.49;
        s.real[20] = 8.51;
        const ForecastFigures f = s.Compute(c.type);
        EXPECT_EQ(f.lines[20].strategy, c.strategy);
        EXPECT_EQ(f.forecastStrategy, c.strategy);
        EXPECT_EQ(f.forecastTrend, c.trend);
    }
}

// While the forecast is open the first lines judge days of the training period; the figures after the
// training end count only the last daysAfterEnd lines.
TEST(ForecastFigures, AccuracyAfterTheTrainingEndCountsOnlyTheDaysAfterIt) {
    const struct {
        const char* why;
        std::size_t daysAfterEnd;
        int modelAgreeing;  // the model agrees on lines 1 .. this, and is wrong after
        int days, agreeing, baselineAgreeing;
        const char* text;
    } cases[] = {
        {"five days after the end: lines 16 .. 20", 5, 17, 5, 2, 5, "5 天中 2 天正确"},
        {"ended: all twenty, as the headline", 20, 13, 20, 13, 20, "20 天中 13 天正确"},
        {"no day after the end yet", 0, 20, 0, 0, 0, "尚无训练后的交易日"},
        {"one day after the end: line 20 alone", 1, 19, 1, 0, 1, "1 天中 0 天正确"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Scripted s = Agreeing(c.modelAgreeing);
        s.daysAfterEnd = c.daysAfterEnd;
        s.ended = c.daysAfterEnd == 20;
        // The rule is right every day: the closes rise with the real prices.
        for (std::size_t r = 0; r < 21; ++r) s.close[r] = static_cast<double>(r);
        const ForecastFigures f = s.Compute(PriceType::High);
        EXPECT_EQ(f.agreeing, c.modelAgreeing) << "the headline stays as it was";
        EXPECT_EQ(f.baselineAgreeing, 20);
        EXPECT_EQ(f.daysAfterEnd, c.days);
        EXPECT_EQ(f.agreeingAfterEnd, c.agreeing);
        EXPECT_EQ(f.baselineAgreeingAfterEnd, c.baselineAgreeing);
        EXPECT_EQ(AfterEndText(f.daysAfterEnd, f.agreeingAfterEnd), c.text);
        // The rule is right on every day, so only it is right where the model is wrong.
        EXPECT_EQ(f.oneSidedAfterEnd, (OneSidedDays{0, c.days - c.agreeing}));
        const RuleComparison rule = AfterEndComparison(f);
        EXPECT_EQ(rule.verdict, c.days == 0                ? RuleVerdict::NoDays
                                : c.days - c.agreeing >= 6 ? RuleVerdict::Behind
                                                           : RuleVerdict::NoDifference);
        for (std::size_t k = 1; k <= 20; ++k) {
            EXPECT_EQ(f.lines[k - 1].rule, "上涨") << "line " << k;
            EXPECT_EQ(f.lines[k - 1].day, f.dates[k]) << "line " << k;
        }
        if (c.daysAfterEnd == 20) {
            EXPECT_EQ(f.agreeingAfterEnd, f.agreeing);
        }
        // Line k judges row k: in the training period while row k is on or before the end date.
        for (std::size_t k = 1; k <= 20; ++k)
            EXPECT_EQ(f.lines[k - 1].inSample, k + c.daysAfterEnd <= 20) << "line " << k;
        EXPECT_FALSE(f.lines[20].inSample) << "the next trading day";
    }
}

}  // namespace
}  // namespace korvane::forecast
