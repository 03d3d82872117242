#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "forecast/RuleComparison.h"
#include "forecast/TrainingSamples.h"
#include "gp/GpParams.h"
#include "marketdata/DailySeries.h"

namespace korvane::forecast {

// A forecast applies a trained model to the 21 known trading days that end on the 20th trading day after
// the training end date (or on the latest day, while fewer have passed), and to the next trading day.
inline constexpr std::size_t kKnownRows = 21;     // rows 0 .. 20
inline constexpr std::size_t kForecastRows = 22;  // row 21: the next trading day
inline constexpr std::size_t kCheckedDays = 20;   // trading days after the training end that are checked

// The date text of row 21.
inline constexpr std::string_view kNextTradingDay = "下一交易日";

// Trend words, verdicts and strategies, exactly as shown and stored.
inline constexpr std::string_view kTrendUp = "上涨";
inline constexpr std::string_view kTrendDown = "下跌";
inline constexpr std::string_view kTrendFlat = "持平";
inline constexpr std::string_view kVerdictRight = "正确";
inline constexpr std::string_view kVerdictWrong = "---";
inline constexpr std::string_view kUnknown = "未知";
inline constexpr std::string_view kHold = "持股";

// Rows 0 .. 21 of a forecast: the date of each known row and the sample of every row (row 21's target 0).
struct ForecastRows {
    std::array<std::string, kKnownRows> dates;  // "yyyy-mm-dd", oldest first
    std::array<gp::Sample, kForecastRows> samples;
    bool ended = false;  // row 0 is the training end date: 20 trading days have followed it
    // Trading days after the training end among rows 1 .. 20 (the last ones): 0 .. 20, 20 once ended.
    std::size_t daysAfterEnd = 0;
};

// Why rows cannot be laid out for a training end date.
struct RowsUnavailable {
    enum class Cause {
        DataBeforeEndDate,  // the data end before the training end date (a wrong system date, say)
        EndDateNotTraded,   // the data reach past the date, but it is no trading day of this security
        TooFewDays,         // fewer than 24 days before the window's first row
    } cause;
    std::string message;  // for the user
};

// The message the forecast shows when the data end before the training end date.
inline constexpr std::string_view kDataBeforeEndDateMessage = "装载数据失败!请检查您的系统日期是否正确!";

// Lays out the rows over `series` (oldest first) for a model trained up to `trainEndDate`. Throws
// std::invalid_argument when a value the rows use is not a number.
std::variant<ForecastRows, RowsUnavailable> BuildForecastRows(const marketdata::DailySeries& series,
                                                              std::string_view trainEndDate, PriceType type);

// "上涨" if before < after, "下跌" if before > after, "持平" if they are equal.
std::string_view TrendWord(double before, double after);

// The suggestion for a day whose predicted trend is `predicted`, where `reference` is the real price of
// the day before: sell at or above it when a high is predicted to rise, buy at or below it when a low is
// predicted to fall, hold otherwise.
std::string StrategyText(PriceType type, std::string_view predicted, double reference);

// A price as the forecast writes it into texts: the shortest form that reads back as the same number.
std::string PriceText(double price);

// The headline trend: "上涨↑  ＞2747.74", "下跌↓  ＜2747.74" or "持平  ＝2747.74".
std::string HeadlineTrend(std::string_view predicted, double reference);

// "(可预测)" from 50 on, "(不可预测)" below.
std::string_view PredictabilityTip(double accuracy);
inline constexpr double kPredictableFrom = 50.0;

// One line of the daily trends: line k (1 .. 21) shows the date of row k - 1 and, for row k, the
// predicted and the real trend, the verdict and the strategy. Line 21 has "未知" as real trend and verdict.
struct TrendLine {
    std::string date;  // of row k - 1
    std::string predicted, real, verdict, strategy;
    std::string day;   // the date of row k, the day the line judges; "下一交易日" on line 21
    std::string rule;  // the close rule's trend for row k (its output: the close of the day before)
    // Row k is on or before the training end date: the model was trained on the day it judges.
    bool inSample = false;
};

// Everything a forecast computes from its rows and its model.
struct ForecastFigures {
    std::array<std::string, kKnownRows> dates;       // "yyyy-mm-dd"
    std::array<std::string, kKnownRows> labels;      // "yy-mm-dd": the chart labels and Date0 .. Date20
    std::array<double, kKnownRows> reals{};          // R: real high (or low) of rows 0 .. 20
    std::array<double, kForecastRows> outputs{};     // P: the model's output, 0 where it fails
    std::array<TrendLine, kForecastRows - 1> lines;  // lines 1 .. 21 at 0 .. 20

    int agreeing = 0;          // days 1 .. 20 whose predicted and real trends agree
    double accuracy = 0.0;     // agreeing * 100 / 20
    std::string accuracyText;  // "0.##": "65", stored as ForecastAccuracy

    bool ended = false;
    std::string status;  // "未结束" or "已结束"
    // The headline: line 21 while the forecast is open, line 20 once it has ended.
    int headlineLine = 21;
    std::string forecastDate;      // the date of that line
    std::string forecastTrend;     // HeadlineTrend of its predicted trend
    std::string forecastStrategy;  // its strategy
    double forecast21 = 0.0;       // P(21) while open, 0 once ended

    // The rule "tomorrow's high (or low) = yesterday's close" judged the same way over the same 20 days.
    int baselineAgreeing = 0;
    double baselineAccuracy = 0.0;
    bool beatsBaseline = false;  // the model agreed on more days than the rule

    // The same two judged on the days after the training end only. While the forecast is open the first
    // of the 20 lines judge days the model was trained on, which flatters the headline accuracy; these
    // count only what the model had not seen. Once ended they equal the headline figures.
    int daysAfterEnd = 0;              // lines judging a day after the training end
    int agreeingAfterEnd = 0;          // of those, the model's correct ones
    int baselineAgreeingAfterEnd = 0;  // and the rule's
    // Of those days, the ones only the model and the ones only the rule got right (model first).
    OneSidedDays oneSidedAfterEnd{};
};

// The model against the close rule on the days after the training end, with the paired test.
RuleComparison AfterEndComparison(const ForecastFigures& figures);

// "5 天中 3 天正确": `agreeing` correct days among `days` after the training end; "尚无训练后的交易日"
// when there are none yet.
std::string AfterEndText(int days, int agreeing);

// The model's output for one sample; false when the evaluation fails.
using ModelOutput = std::function<bool(const gp::Sample&, double&)>;

ForecastFigures ComputeForecast(const ForecastRows& rows, PriceType type, const ModelOutput& model);

}  // namespace korvane::forecast
