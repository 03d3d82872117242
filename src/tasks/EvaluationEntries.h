#pragma once

#include <array>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "forecast/Evaluation.h"
#include "storage/TableView.h"
#include "tasks/ForecastEntries.h"
#include "tasks/SeriesSource.h"

namespace korvane::tasks {

// The evaluation list's order "按股票代码", the order in which batch evaluations walk the entries.
inline constexpr std::string_view kEvaluationOrder =
    "StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC";

// A listed security as the securities list (StockInfo) holds it, each value trimmed.
struct Security {
    std::string stockType, stockCode, stockName;
};
// The security of the current row of a StockInfo view.
Security SecurityFromRow(const storage::TableView& row);

// The messages of the add window.
inline constexpr std::string_view kShortHistoryMessage =
    "该股票历史数据不够,无法进行模型训练!请您重新选择股票代码!";
inline constexpr std::string_view kDuplicateEvaluationMessage =
    "该股票代码在评测记录中已经存在!请您重新选择股票代码或将该股票代码的评测记录删除后重新增加!";

// The trading dates of `code` from the first history day up to `today` ("yyyy-mm-dd"), oldest first; or
// why they could not be loaded (for the user). A stop ends a download within about a second, as a
// failure.
std::variant<std::vector<std::string>, std::string> LoadTradingDates(SeriesSource& source,
                                                                     std::string_view code,
                                                                     std::string_view today,
                                                                     std::stop_token stop);

// Appends and posts a StockSelection row through `selections` (a writable view of the table): the
// security, `forecastType`, TestStatus "未评测", IsPool " " and the ten periods; every other column
// empty. A row with the same code and price type already there is a Duplicate, and the pending row is
// cancelled. Other storage failures throw storage::StorageError after cancelling.
AddResult AddEvaluationEntry(storage::TableView& selections, const Security& security,
                             std::string_view forecastType,
                             const std::array<std::string, forecast::kPeriodCount>& periods);

}  // namespace korvane::tasks
