#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "storage/TableView.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/GridColumns.h"
#include "tasks/ListDefinition.h"

namespace korvane::tasks {

// What the evaluation list and its add window show, filter and sort, without widgets.

// The orders of the evaluation list, by the index of its sort choice.
extern const std::array<ListOrder, 6> kEvaluationListOrders;

// The columns of the evaluation list grid: the stock, status and grade, the four summary figures, the
// ten accuracies and the ten periods; then the periods whose accuracies come from a run that did not
// finish (the derived column UnfinishedPeriodsColumn, which a view must read); then the model against the
// better trivial rule: the rule's accuracy, the lead and the verdict (RuleMeasureColumns).
GridColumns EvaluationListColumns();
// The derived columns the evaluation list and smart selection read beside the table's.
std::vector<storage::ColumnDef> EvaluationListDerived();

// The evaluation list (six filters, six orders) over StockSelection, with the derived column its grid
// shows.
ListDefinition EvaluationListDefinition();
// The securities list of the add window (three filters) over StockInfo, ordered by code.
ListDefinition SecuritiesListDefinition();

// What names an evaluation entry in a batch: its code and price type (the table's unique key).
using EvaluationKey = std::array<std::string, 2>;
EvaluationKey EvaluationKeyOf(const storage::TableView& row);

// The securities of every row in view of a StockInfo view, in view order, each value trimmed; the
// cursor does not move.
std::vector<Security> SecuritiesInView(const storage::TableView& securities);

// The end of a batch add, for the user: "批量增加结束：增加 1 条，已存在 1 条，历史数据不足 1 条，下载失败 0
// 条。", with the rows that could not be saved and those not reached when there are any.
struct BatchAddCount {
    std::size_t total = 0, added = 0, duplicate = 0, tooShort = 0, failedDownload = 0, failedSave = 0;
    std::size_t Reached() const noexcept {
        return added + duplicate + tooShort + failedDownload + failedSave;
    }
};
std::string BatchAddSummary(const BatchAddCount& count);

}  // namespace korvane::tasks
