#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/TableView.h"
#include "tasks/GridColumns.h"

namespace korvane::tasks {

// What a list window shows, filters and sorts, without widgets: the list panel of the window kit builds
// its boxes, sort choice, counter and grid from it, and the spreadsheet export reads the same columns.

// One filter box: its text narrows the list to rows whose column contains it.
struct ListFilter {
    // Choices offered beside the fixed ones: the stored vocabularies and the securities list.
    enum class Offered { Fixed, StockTypes, SecurityCodes, SecurityNames };

    std::string name;     // the box's object name, "cStockType"
    std::string caption;  // "股票类别:"
    std::string column;   // the column it narrows
    std::vector<std::string> choices{};
    Offered offered = Offered::Fixed;
};

// One choice of the sort box.
struct ListOrder {
    std::string_view caption;
    std::string_view sort;
};

struct ListDefinition {
    std::string table;   // the table the list shows
    std::string select;  // or a select statement on it ("select * from ... where ..."); empty: the table
    GridColumns columns;
    std::vector<ListFilter> filters;
    std::vector<ListOrder> orders;  // the sort box's choices, the first chosen at start; none: no box
    std::string sort;               // the fixed order of a list without a sort box ("StockCode ASC")
    int filtersPerRow = 5;
};

// A filter of "column contains text" clauses joined by " and ", one per non-blank text (trimmed). The
// texts are quoted by the storage layer's builders, so a quote or a % typed into a box matches only
// itself.
std::string ContainsFilter(const std::vector<std::pair<std::string_view, std::string>>& texts);

// The filter of a list whose boxes hold `texts`, in the order of its filters.
std::string ListFilterText(const ListDefinition& list, const std::vector<std::string>& texts);

// "记录数：[n]", the counter of a list.
std::string RecordCountText(std::size_t count);

// Where a batch goes after the window of the row at `position` closed. When that row still stands
// there, the batch moves past it (it may have failed and would otherwise come back forever); when it
// left the view (its status no longer passes the filter) or moved, the row that took its place comes
// next. Nothing when the view has no row at that place.
std::optional<std::size_t> NextBatchPosition(std::size_t position, bool sameEntryStillThere,
                                             std::size_t recordCount);

}  // namespace korvane::tasks
