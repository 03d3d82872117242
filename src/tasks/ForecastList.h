#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/TableView.h"
#include "tasks/GridColumns.h"

namespace korvane::tasks {

// What the forecast list and the add window show, filter and sort, without widgets.

// A filter of "column contains text" clauses joined by " and ", one per non-blank text (trimmed). The
// texts are quoted by the storage layer's builders, so a quote or a % typed into a box matches only
// itself.
std::string ContainsFilter(const std::vector<std::pair<std::string_view, std::string>>& texts);

// The orders of the forecast list, by the index of its sort choice.
struct ListOrder {
    std::string_view caption;
    std::string_view sort;
};
extern const std::array<ListOrder, 7> kForecastListOrders;

// The columns of the forecast list grid and of the pool grid of the add window.
GridColumns ForecastListColumns();
GridColumns PoolColumns();

// The pool rows the add window offers.
inline constexpr std::string_view kPoolSelect =
    "select * from StockSelection where IsPool='√' order by StockType ASC,StockCode ASC,ForecastType ASC";

// "记录数：[n]", the counter of a list.
std::string RecordCountText(std::size_t count);

// What names a forecast entry in a batch: the stock, its price type and training end date.
using EntryKey = std::array<std::string, 5>;
EntryKey KeyOf(const storage::TableView& row);

// Where a batch goes after the window of the entry at `position` closed. When that entry still stands
// there, the batch moves past it (it may have failed and would otherwise come back forever); when it
// left the view (its status no longer passes the filter) or moved, the entry that took its place comes
// next. Nothing when the view has no row at that place.
std::optional<std::size_t> NextBatchPosition(std::size_t position, bool sameEntryStillThere,
                                             std::size_t recordCount);

}  // namespace korvane::tasks
