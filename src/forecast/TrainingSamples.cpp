/*
 * Reads the price type and builds GP training samples from a daily series whose values are held as
 * text and parsed only when a sample is made. BuildTrainingSamples turns the last 100 days into
 * samples through MakeSample, and SliceByDate cuts a series down to a date range.
 */
#include "forecast/TrainingSamples.h"

#include <stdexcept>

#include "common/Number.h"
#include "common/Text.h"
#include "common/Utf8.h"

namespace korvane::forecast {

namespace {

double ToReal(const std::string& text, const std::string& date) {
    // Blanks around the text are trimmed first; any text that still does not parse throws, naming
    // the day and the quoted value.
    if (const auto value = ParseDecimal(TrimBlanks(text))) return *value;
    throw std::invalid_argument(date + " 的行情数值“" + QuoteForMessage(text) + "”不是数字");
}

}  // namespace

std::optional<PriceType> ParsePriceType(std::string_view text) noexcept {
    text = TrimBlanks(text);
    if (text == kHighPrice) return PriceType::High;
    if (text == kLowPrice) return PriceType::Low;
    return std::nullopt;
}

PriceType RequirePriceType(std::string_view text) {
    if (const auto type = ParsePriceType(text)) return *type;
    throw std::invalid_argument("预测类别“" + QuoteForMessage(text) + "”不是 最高价 或 最低价");
}

// Reads days f-1 .. f-4, so f must be at least 4 and below the series size.
gp::Sample MakeSample(const marketdata::DailySeries& s, std::size_t f, PriceType type) {
    // Each value is read with the date of its own day, so an error names the day to look at.
    auto at = [&](const std::vector<std::string>& list, std::size_t day) {
        return ToReal(list[day], s.dates[day]);
    };
    gp::Sample sample;
    for (std::size_t k = 0; k < 4; ++k) sample.x[k] = at(s.closes, f - 1 - k);
    sample.x[4] = at(s.highs, f - 1);
    sample.x[5] = at(s.highs, f - 2);
    sample.x[6] = at(s.lows, f - 1);
    sample.x[7] = at(s.lows, f - 2);
    sample.x[8] = at(s.volumes, f - 1);
    sample.y = at(type == PriceType::High ? s.highs : s.lows, f);
    return sample;
}

std::optional<TrainingSet> BuildTrainingSamples(const marketdata::DailySeries& series, PriceType type) {
    const std::size_t n = series.Size();
    if (n < kMinHistoryDays) return std::nullopt;
    TrainingSet set;
    // With kForecastGap 0, f runs from n - 100 to n - 1: for n = 250 that is days 150 .. 249.
    // Because n >= 110, the first f is at least 10, well past the four days MakeSample reads back.
    for (std::size_t f = n - kForecastGap - kTrainDays; f <= n - kForecastGap - 1; ++f) {
        set.samples.push_back(MakeSample(series, f, type));
        set.dates.push_back(series.dates[f]);
    }
    return set;
}

marketdata::DailySeries SliceByDate(const marketdata::DailySeries& series, std::string_view begin,
                                    std::string_view end) {
    marketdata::DailySeries out;
    for (std::size_t i = 0; i < series.Size(); ++i) {
        // Dates in "yyyy-mm-dd" form compare in date order as plain strings, so this keeps the
        // inclusive range in the series' own order.
        if (series.dates[i] < begin || series.dates[i] > end) continue;
        out.Append(series.dates[i], series.opens[i], series.closes[i], series.highs[i], series.lows[i],
                   series.volumes[i]);
    }
    return out;
}

}  // namespace korvane::forecast
