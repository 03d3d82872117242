#pragma once

// Forecast rows for the dashboard's tests, the gallery and the benchmarks: shaped like the rows the
// forecast window stores (real highs or lows of 21 trading days, model outputs, trend and strategy),
// built from real bars with a deterministic stand-in for the model.

#include <cmath>
#include <cstdint>
#include <string>

#include "common/Number.h"
#include "marketdata/DailySeries.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/TableView.h"
#include "storage/Vocabulary.h"

namespace korvane::testing {

struct DemoForecast {
    std::string code, name, type;  // StockCode, StockName, StockType
    bool high = true;              // ForecastType 最高价 or 最低价
    std::size_t trainEnd = 0;      // index of the training end date in the series
    uint32_t seed = 1;
};

// Appends and posts one StockForecast row for `demo` over `bars` (needs trainEnd >= 24).
inline void AddDemoForecast(storage::TableView& view, const marketdata::DailySeries& bars,
                            const DemoForecast& demo) {
    namespace col = storage::col;
    const auto& prices = demo.high ? bars.highs : bars.lows;
    const std::size_t last = std::min(demo.trainEnd + 20, bars.Size() - 1);
    const std::size_t first = last - 20;
    double real[21];
    double forecast[22];
    uint32_t state = demo.seed * 2654435761u + 1;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.012;
    };
    for (int i = 0; i <= 20; ++i) real[i] = *ParseDecimal(prices[first + static_cast<std::size_t>(i)]);
    for (int i = 0; i <= 21; ++i) {
        const double base = *ParseDecimal(prices[first + static_cast<std::size_t>(i) - 1]);
        forecast[i] = std::round(base * (1.0 + noise()) * 100.0) / 100.0;
    }
    int agree = 0;
    for (int k = 1; k <= 20; ++k) {
        const int p = (forecast[k] > forecast[k - 1]) - (forecast[k] < forecast[k - 1]);
        const int r = (real[k] > real[k - 1]) - (real[k] < real[k - 1]);
        agree += p == r;
    }
    const bool open = last - demo.trainEnd < 20;
    const int head = open ? 21 : 20;
    const double reference = real[head - 1];
    const bool up = forecast[head] > forecast[head - 1];
    const bool down = forecast[head] < forecast[head - 1];
    const std::string price = FormatShortest(reference);
    const std::string trend = up ? "上涨↑  ＞" + price : down ? "下跌↓  ＜" + price : "持平  ＝" + price;
    std::string strategy = "持股";
    if (demo.high && up) strategy = "卖出, 卖出价：" + price + "(及以上)";
    if (!demo.high && down) strategy = "买入, 买入价：" + price + "(及以下)";

    view.Append();
    view.SetText(col::StockType, demo.type);
    view.SetText(col::StockCode, demo.code);
    view.SetText(col::StockName, demo.name);
    view.SetText(col::ForecastType, demo.high ? "最高价" : "最低价");
    view.SetText(col::TrainEndDate, bars.dates[demo.trainEnd]);
    view.SetText(col::TrainStatus, storage::vocab::Trained);
    view.SetText(col::ForecastAccuracy, FormatUpToDecimals(agree * 100.0 / 20.0, 2));
    view.SetText(col::ForecastStatus, open ? storage::vocab::ForecastOpen : storage::vocab::ForecastEnded);
    view.SetText(col::ForecastDate, bars.dates[first + static_cast<std::size_t>(head) - 1]);
    view.SetText(col::ForecastTrend, trend);
    view.SetText(col::ForecastStrategy, strategy);
    for (int i = 0; i <= 20; ++i) {
        view.SetText(col::Date(i), marketdata::ChartLabel(bars.dates[first + static_cast<std::size_t>(i)]));
        view.SetNumber(col::Real(i), real[i]);
        view.SetNumber(col::Forecast(i), forecast[i]);
    }
    view.SetNumber(col::Forecast(21), open ? forecast[21] : 0.0);
    view.Post();
}

}  // namespace korvane::testing
