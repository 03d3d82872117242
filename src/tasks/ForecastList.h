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
#include "tasks/ListDefinition.h"

namespace korvane::tasks {

// What the forecast list and the add window show, filter and sort, without widgets.

// The orders of the forecast list, by the index of its sort choice.
extern const std::array<ListOrder, 7> kForecastListOrders;

// The columns of the forecast list grid and of the pool grid of the add window.
GridColumns ForecastListColumns();
GridColumns PoolColumns();

// The forecast list (ten filters, seven orders) and the pool list of the add window (three filters).
ListDefinition ForecastListDefinition();
ListDefinition PoolListDefinition();

// The pool rows the add window offers.
inline constexpr std::string_view kPoolSelect =
    "select * from StockSelection where IsPool='√' order by StockType ASC,StockCode ASC,ForecastType ASC";

// What names a forecast entry in a batch: the stock, its price type and training end date.
using EntryKey = std::array<std::string, 5>;
EntryKey KeyOf(const storage::TableView& row);

}  // namespace korvane::tasks
