#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/Database.h"
#include "storage/TableView.h"

namespace korvane::tasks {

// The forecast list's order "按股票代码", the order in which batch runs walk the entries.
inline constexpr std::string_view kEntryOrder =
    "StockType ASC,StockCode ASC,TrainEndDate ASC,ForecastType ASC";

// What a new forecast entry copies: the stock and price type, and the evaluation's grade and accuracies
// (empty for a stock that was never evaluated).
struct NewEntry {
    std::string stockType, stockCode, stockName, forecastType;
    std::string testResult;
    std::string accuracyAbove60, accuracyAvg, accuracyMin, accuracyMax;  // as text, "" when empty
};

// The entry of the current row of a StockSelection view (a pool row), each value trimmed.
NewEntry EntryFromPoolRow(const storage::TableView& pool);

// The entry for `code` and `forecastType` ("最高价" or "最低价"): from its pool row when the stock is in
// the pool, else from the securities list (StockInfo) without grade; nothing when neither knows the code.
std::optional<NewEntry> FindNewEntry(const storage::Database& database, std::string_view code,
                                     std::string_view forecastType);

// The message of a duplicate add.
inline constexpr std::string_view kDuplicateEntryMessage =
    "该股票代码在预测记录中已经存在!请您更改【训练日期止】后重新增加!";

enum class AddResult { Added, Duplicate };

// Appends and posts a StockForecast row through `forecasts` (a writable view of the table): the entry,
// `trainEndDate`, TrainStatus "未训练" and ForecastStatus "未结束". A row with the same code, price type and
// training end date already there is a Duplicate, and the pending row is cancelled. Other storage
// failures throw storage::StorageError after cancelling. A `trainEndDate` that is no valid
// "yyyy-mm-dd" date throws std::invalid_argument, and nothing is appended.
AddResult AddForecastEntry(storage::TableView& forecasts, const NewEntry& entry,
                           std::string_view trainEndDate);

}  // namespace korvane::tasks
