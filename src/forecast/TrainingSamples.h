#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gp/GpParams.h"
#include "marketdata/DailySeries.h"
#include "storage/Vocabulary.h"

namespace korvane::forecast {

// The price a model predicts.
enum class PriceType { High, Low };

inline constexpr std::string_view kHighPrice = storage::vocab::HighPrice;
inline constexpr std::string_view kLowPrice = storage::vocab::LowPrice;

// "最高价" or "最低价" (surrounding blanks ignored); nothing for other text.
std::optional<PriceType> ParsePriceType(std::string_view text) noexcept;
// The same for a stored ForecastType that must be one of the two: throws std::invalid_argument saying
// what the text is.
PriceType RequirePriceType(std::string_view text);

// Days of history a training needs, days it trains on, and the days between
// the last training day and the end of the data.
inline constexpr std::size_t kTrainDays = 100;
inline constexpr std::size_t kForecastGap = 0;
inline constexpr std::size_t kMinHistoryDays = kTrainDays + kForecastGap + 10;

// First day a training download asks for.
inline constexpr std::string_view kHistoryBegin = "2010-01-01";

struct TrainingSet {
    gp::SampleSet samples;
    std::vector<std::string> dates;  // the day each sample predicts
};

// The sample of day `f` (f >= 4): inputs from days f-1 .. f-4, target the high
// or low of day f. Throws std::invalid_argument when a value is not a number.
gp::Sample MakeSample(const marketdata::DailySeries& series, std::size_t f, PriceType type);

// The 100 samples of the last 100 days of the series, oldest first; nothing
// when the series holds fewer than 110 days.
std::optional<TrainingSet> BuildTrainingSamples(const marketdata::DailySeries& series, PriceType type);

// The days of `series` from `begin` to `end` inclusive (dates "yyyy-mm-dd").
marketdata::DailySeries SliceByDate(const marketdata::DailySeries& series, std::string_view begin,
                                    std::string_view end);

}  // namespace korvane::forecast
