#pragma once

// A database with forecasts of the bundled securities, as a user's looks after some weeks of use.

#include <filesystem>
#include <string>
#include <vector>

#include "marketdata/DailySeries.h"
#include "storage/Columns.h"
#include "support/DemoForecasts.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::testing {

struct BundledSecurity {
    const char* code;
    const char* name;
    const char* type;
};
inline constexpr BundledSecurity kBundled[] = {{"sh000001", "上证指数", "上证指数"},
                                               {"sz000001", "平安银行", "深证A股"},
                                               {"sh000300", "沪深300", "上证指数"},
                                               {"sz399001", "深证成指", "深证指数"}};

inline marketdata::DailySeries BundledBars(const std::string& code) {
    return marketdata::ReadDailyCsvFile(std::string(KORVANE_DATA_DIR) + "/kline/" + code + ".csv");
}

// Creates the database of `folder` with `count` forecasts (at most 24): each bundled security, high
// and low, with training ending 5, 12 and 30 trading days before the end of the data.
inline void CreateDemoDatabase(const std::filesystem::path& folder, std::size_t count) {
    const storage::Database database = tasks::OpenOrCreateDatabase(folder);
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    std::size_t made = 0;
    uint32_t seed = 1;
    for (const std::size_t back : {5u, 12u, 30u})
        for (const BundledSecurity& s : kBundled) {
            const marketdata::DailySeries bars = BundledBars(s.code);
            for (const bool high : {true, false}) {
                if (made++ == count) return;
                AddDemoForecast(view, bars, {s.code, s.name, s.type, high, bars.Size() - 1 - back, seed++});
            }
        }
}

}  // namespace korvane::testing
