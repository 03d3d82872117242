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

// One filter of a list. Most are editable boxes whose text narrows the list to rows whose column
// contains it; a fixed choice maps each of its choices to such a narrowing, a number box to an exact
// number, and a fixed filter narrows the list for good without being shown.
struct ListFilter {
    // Choices offered beside the fixed ones: the stored vocabularies and the securities list.
    enum class Offered { Fixed, StockTypes, SecurityCodes, SecurityNames };
    enum class Kind {
        // An editable box, empty at start: rows whose column contains the trimmed text.
        Contains,
        // A fixed choice (not editable) starting on `initialChoice`: rows whose column contains the
        // text `matches` gives for the chosen choice; an empty text narrows nothing ("全部").
        Choice,
        // An editable box, empty at start: rows whose column holds exactly the number typed. A text that
        // is no number from `low` to `high` narrows the list to no row and says why (FilterMistake).
        Number,
        // Never shown and never changed: rows whose column contains the text `matches` gives for
        // `initialChoice`. The list is read from the table with it, so rows that fail it are never read.
        Fixed,
    };

    std::string name;     // the box's object name, "cStockType"
    std::string caption;  // "股票类别:"
    std::string column;   // the column it narrows
    std::vector<std::string> choices{};
    Offered offered = Offered::Fixed;
    Kind kind = Kind::Contains;
    // Choice and Fixed: per choice, the text the column must contain (kept as is, blanks and all).
    std::vector<std::string> matches{};
    int initialChoice = 0;
    double low = 0.0, high = 100.0;  // Number: the numbers it takes
};

// One choice of the sort box.
struct ListOrder {
    std::string_view caption;
    std::string_view sort;
};

struct ListDefinition {
    std::string table;   // the table the list shows
    std::string select;  // or a select statement on it ("select * from ... where ..."); empty: the table
    // Columns computed from other tables that the list reads beside the table's (a list of a table only;
    // storage::ReadOptions::derived); the grid, the filters and the orders may name them.
    std::vector<storage::ColumnDef> derived{};
    GridColumns columns;
    std::vector<ListFilter> filters;
    std::vector<ListOrder> orders;  // the sort box's choices; none: no box
    std::size_t initialOrder = 0;   // the order chosen at start
    std::string sort;               // the fixed order of a list without a sort box ("StockCode ASC")
    int filtersPerRow = 5;          // shown filters per row of boxes
};

// A filter of "column contains text" clauses joined by " and ", one per non-blank text (trimmed). The
// texts are quoted by the storage layer's builders, so a quote or a % typed into a box matches only
// itself.
std::string ContainsFilter(const std::vector<std::pair<std::string_view, std::string>>& texts);

// The filter of a list whose boxes hold `texts` (in the order of its filters; a fixed filter's text is
// not read), and why it passes no row when a box holds a text it cannot take.
struct ListFilterOutcome {
    std::string filter;
    std::string
        mistake;  // for the user, next to the counter: "“超过60%概率”须为 0 到 100 的数字"; empty: none
};
ListFilterOutcome BuildListFilter(const ListDefinition& list, const std::vector<std::string>& texts);
// The filter alone (see BuildListFilter).
std::string ListFilterText(const ListDefinition& list, const std::vector<std::string>& texts);
// The clauses of the list's fixed filters: what is read from the table. Every filter BuildListFilter
// builds holds them, so it narrows the rows read.
std::string FixedFilterText(const ListDefinition& list);

// "记录数：[n]", the counter of a list.
std::string RecordCountText(std::size_t count);

// Where a batch goes after the window of the row at `position` closed. When that row still stands
// there, the batch moves past it (it may have failed and would otherwise come back forever); when it
// left the view (its status no longer passes the filter) or moved, the row that took its place comes
// next. Nothing when the view has no row at that place.
std::optional<std::size_t> NextBatchPosition(std::size_t position, bool sameEntryStillThere,
                                             std::size_t recordCount);

}  // namespace korvane::tasks
