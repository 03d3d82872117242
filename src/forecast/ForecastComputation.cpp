/*
 * Builds and scores a forecast table around a training end date. BuildForecastRows finds the end
 * date and picks a window of kKnownRows consecutive trading days. The window ends kCheckedDays
 * after the end date, or on the last day held, and is followed by one synthetic row for the next
 * trading day. ComputeForecast runs the model on every row and turns each consecutive pair into a
 * trend line for prediction, reality and the close rule. It counts agreements overall and after
 * the end date, and picks the headline line by whether the window starts on the end date.
 */
#include "forecast/ForecastComputation.h"

#include <algorithm>

#include "common/Number.h"
#include "marketdata/KlineDates.h"
#include "storage/Vocabulary.h"

namespace korvane::forecast {

namespace {

// The inputs of a day whose previous day is `last` (row 21: the day after the last known one).
gp::Sample NextDaySample(const marketdata::DailySeries& series, std::size_t last) {
    // MakeSample reads days f - 1 .. f - 4 and the target of day f: give it a copy of the series with
    // one more day, so the inputs of both kinds of row come from one place.
    marketdata::DailySeries tail;
    // Needs last ≥ 3, which holds because BuildForecastRows calls this only with c ≥ kKnownRows +
    // 3.
    for (std::size_t i = last - 3; i <= last; ++i)
        tail.Append(series.dates[i], series.opens[i], series.closes[i], series.highs[i], series.lows[i],
                    series.volumes[i]);
    // The placeholder day's "0" values only reach that sample's target, which has no real
    // counterpart. Its inputs come from the four copied days.
    tail.Append(std::string(kNextTradingDay), "0", "0", "0", "0", "0");
    return MakeSample(tail, 4, PriceType::High);
}

}  // namespace

std::variant<ForecastRows, RowsUnavailable> BuildForecastRows(const marketdata::DailySeries& series,
                                                              std::string_view trainEndDate, PriceType type) {
    const auto found = std::find(series.dates.begin(), series.dates.end(), trainEndDate);
    if (found == series.dates.end()) {
        // Dates are compared as text, which for "yyyy-mm-dd" is date order. An end date after the
        // last day held means the data stops before it, while one inside the range was not traded.
        if (series.Size() == 0 || series.dates.back() < trainEndDate)
            return RowsUnavailable{RowsUnavailable::Cause::DataBeforeEndDate,
                                   std::string(kDataBeforeEndDateMessage)};
        return RowsUnavailable{RowsUnavailable::Cause::EndDateNotTraded,
                               "训练日期止 " + std::string(trainEndDate) +
                                   " 不是该股票的交易日（停牌或非交易日），无法预测。请您删除该预测记录，"
                                   "选择一个交易日重新增加"};
    }
    const auto d = static_cast<std::size_t>(found - series.dates.begin());
    // The window ends kCheckedDays trading days after the end date, or on the last day held when
    // fewer than that have passed.
    const std::size_t c = std::min(d + kCheckedDays, series.Size() - 1);
    // first = c - (kKnownRows - 1) must be at least 4, so that MakeSample can read the four days
    // before the first row.
    if (c < kKnownRows - 1 + 4)
        return RowsUnavailable{RowsUnavailable::Cause::TooFewDays,
                               "截至 " + series.dates[c] + " 的历史数据不足 25 个交易日，无法预测"};

    ForecastRows rows;
    const std::size_t first = c - (kKnownRows - 1);
    for (std::size_t r = 0; r < kKnownRows; ++r) {
        rows.dates[r] = series.dates[first + r];
        rows.samples[r] = MakeSample(series, first + r, type);
    }
    rows.samples[kKnownRows] = NextDaySample(series, c);
    // The first row is the end date exactly when c - d equals kKnownRows - 1.
    rows.ended = rows.dates[0] == trainEndDate;
    // This is the number of trading days after the end date inside the window, and 0 when c == d.
    rows.daysAfterEnd = c - d;
    return rows;
}

std::string_view TrendWord(double before, double after) {
    if (before < after) return kTrendUp;
    if (before > after) return kTrendDown;
    return kTrendFlat;
}

std::string PriceText(double price) {
    return FormatShortest(price);
}

std::string StrategyText(PriceType type, std::string_view predicted, double reference) {
    if (type == PriceType::High && predicted == kTrendUp)
        return "卖出, 卖出价：" + PriceText(reference) + "(及以上)";
    if (type == PriceType::Low && predicted == kTrendDown)
        return "买入, 买入价：" + PriceText(reference) + "(及以下)";
    return std::string(kHold);
}

std::string HeadlineTrend(std::string_view predicted, double reference) {
    const std::string price = PriceText(reference);
    if (predicted == kTrendUp) return "上涨↑  ＞" + price;
    if (predicted == kTrendDown) return "下跌↓  ＜" + price;
    return "持平  ＝" + price;
}

std::string AfterEndText(int days, int agreeing) {
    if (days <= 0) return "尚无训练后的交易日";
    return std::to_string(days) + " 天中 " + std::to_string(agreeing) + " 天正确";
}

RuleComparison AfterEndComparison(const ForecastFigures& figures) {
    return CompareWithRule(figures.daysAfterEnd, figures.agreeingAfterEnd, figures.baselineAgreeingAfterEnd,
                           figures.oneSidedAfterEnd);
}

std::string_view PredictabilityTip(double accuracy) {
    return accuracy >= kPredictableFrom ? "(可预测)" : "(不可预测)";
}

ForecastFigures ComputeForecast(const ForecastRows& rows, PriceType type, const ModelOutput& model) {
    ForecastFigures f;
    for (std::size_t r = 0; r < kKnownRows; ++r) {
        f.dates[r] = rows.dates[r];
        f.labels[r] = marketdata::ChartLabel(rows.dates[r]);
        f.reals[r] = rows.samples[r].y;
    }
    for (std::size_t r = 0; r < kForecastRows; ++r) {
        double out = 0.0;
        // A row the model fails on gets output 0, which then takes part in the trend comparisons
        // like any other output.
        f.outputs[r] = model(rows.samples[r], out) ? out : 0.0;
    }

    const auto& P = f.outputs;
    const auto& R = f.reals;
    // Rows after the training end are the last daysAfterEnd ones.
    const std::size_t afterEnd = std::min(rows.daysAfterEnd, kCheckedDays);
    // With daysAfterEnd = 3, the last three rows fall after the end, and the lines into them are
    // marked out of sample.
    const std::size_t firstAfterEnd = kKnownRows - afterEnd;
    for (std::size_t k = 1; k < kKnownRows; ++k) {
        TrendLine& line = f.lines[k - 1];
        line.date = f.dates[k - 1];
        line.day = f.dates[k];
        line.predicted = TrendWord(P[k - 1], P[k]);
        line.real = TrendWord(R[k - 1], R[k]);
        line.verdict = line.predicted == line.real ? kVerdictRight : kVerdictWrong;
        // The strategy quotes the real value of the line's earlier day as its reference price.
        line.strategy = StrategyText(type, line.predicted, R[k - 1]);
        line.inSample = k < firstAfterEnd;
        const bool right = line.predicted == line.real;
        if (right) ++f.agreeing;

        // The rule's output for row k is the close of the day before it, x1 of the row's sample.
        const double ruleBefore = rows.samples[k - 1].x[0];
        const double ruleAfter = rows.samples[k].x[0];
        line.rule = TrendWord(ruleBefore, ruleAfter);
        const bool ruleRight = line.rule == line.real;
        if (ruleRight) ++f.baselineAgreeing;

        if (!line.inSample) {
            ++f.daysAfterEnd;
            if (right) ++f.agreeingAfterEnd;
            if (ruleRight) ++f.baselineAgreeingAfterEnd;
            // The model comes first and the rule second, matching the order of CountOneSided.
            if (right && !ruleRight) ++f.oneSidedAfterEnd.firstOnly;
            if (ruleRight && !right) ++f.oneSidedAfterEnd.secondOnly;
        }
    }
    TrendLine& next = f.lines[kKnownRows - 1];
    next.date = f.dates[kKnownRows - 1];
    next.day = kNextTradingDay;
    // The next-day row's x1 comes from NextDaySample's copy of the series, so the rule compares
    // two real inputs even on the forecast line.
    next.rule = TrendWord(rows.samples[kKnownRows - 1].x[0], rows.samples[kKnownRows].x[0]);
    next.predicted = TrendWord(P[kKnownRows - 1], P[kKnownRows]);
    next.real = kUnknown;
    next.verdict = kUnknown;
    next.strategy = StrategyText(type, next.predicted, R[kKnownRows - 1]);

    // The denominator is kCheckedDays, not the number of lines compared.
    f.accuracy = f.agreeing * 100.0 / static_cast<double>(kCheckedDays);
    f.accuracyText = FormatUpToDecimals(f.accuracy, 2);
    f.baselineAccuracy = f.baselineAgreeing * 100.0 / static_cast<double>(kCheckedDays);
    f.beatsBaseline = f.agreeing > f.baselineAgreeing;

    f.ended = rows.ended;
    f.status = f.ended ? storage::vocab::ForecastEnded : storage::vocab::ForecastOpen;
    f.headlineLine = f.ended ? 20 : 21;
    const TrendLine& headline = f.lines[static_cast<std::size_t>(f.headlineLine) - 1];
    f.forecastDate = headline.date;
    // R[headlineLine - 1] is the same reference price that the headline line's strategy quotes, so
    // the two texts agree.
    f.forecastTrend = HeadlineTrend(headline.predicted, R[static_cast<std::size_t>(f.headlineLine) - 1]);
    f.forecastStrategy = headline.strategy;
    // An ended forecast reports 0 here instead of the model's output for the synthetic next-day
    // row.
    f.forecast21 = f.ended ? 0.0 : P[kKnownRows];
    return f;
}

}  // namespace korvane::forecast
