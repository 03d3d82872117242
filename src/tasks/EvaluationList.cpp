/*
 * Builds the widget-free definitions of the evaluation list over StockSelection and the securities
 * list over StockInfo, with their grid columns, filters, orders and derived columns. It also keys
 * an entry row, reads every security in a view and words the summary of a batch add.
 * EvaluationListDefinition puts together EvaluationListColumns, EvaluationListDerived and
 * kEvaluationListOrders. The grid's last columns name derived columns, so a view must be opened
 * with EvaluationListDerived for them to exist.
 */
#include "tasks/EvaluationList.h"

#include <stdexcept>

#include "common/Text.h"
#include "storage/Columns.h"
#include "tasks/EvaluationRuns.h"

namespace korvane::tasks {

namespace col = storage::col;

namespace {

// Finds the column by exact name, and throws invalid_argument when it is absent, so
// SecuritiesInView fails before reading any row.
std::size_t ColumnIndex(const storage::TableView& view, std::string_view name) {
    const auto& columns = view.Columns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return i;
    throw std::invalid_argument("no column " + std::string(name));
}

}  // namespace

// The array index is the sort choice. Every order after the first sorts by one figure descending,
// then falls back to the first order's key, which is also kEvaluationOrder, so ties keep code
// order.
const std::array<ListOrder, 6> kEvaluationListOrders = {{
    {"按股票代码", "StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC"},
    {"按准确度超过60%的概率",
     "AccuracyAbove60 DESC, StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC"},
    {"按平均准确度", "AccuracyAvg DESC, StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC"},
    {"按最低准确度", "AccuracyMin DESC, StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC"},
    {"按最高准确度", "AccuracyMax DESC, StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC"},
    // Entries without a measure (not evaluated) come last.
    {"按领先规则", "RuleLead DESC, StockType ASC,StockCode ASC,ForecastType ASC,TestStatus ASC"},
}};

std::vector<storage::ColumnDef> EvaluationListDerived() {
    // The unfinished-periods column comes first, followed by the rule measure columns in the order
    // RuleMeasureColumns returns them.
    std::vector<storage::ColumnDef> derived = {UnfinishedPeriodsColumn()};
    for (storage::ColumnDef& column : RuleMeasureColumns()) derived.push_back(std::move(column));
    return derived;
}

GridColumns EvaluationListColumns() {
    GridColumns columns = {
        {"股票类别", std::string(col::StockType)},
        {"股票代码", std::string(col::StockCode)},
        {"股票简称", std::string(col::StockName)},
        {"预测类别", std::string(col::ForecastType)},
        {"评测状态", std::string(col::TestStatus)},
        {"评测结果", std::string(col::TestResult), CellAlignment::Center, ColourRule::GradeBackground},
        {"准确度超过60%的概率(%)", std::string(col::AccuracyAbove60)},
        {"平均准确度(%)", std::string(col::AccuracyAvg)},
        {"最低准确度(%)", std::string(col::AccuracyMin)},
        {"最高准确度(%)", std::string(col::AccuracyMax)},
    };
    // Both loops run i from 1 to 10: i = 3 gives "预测准确度3(%)" over col::Accuracy(3), and later
    // "预测期间3" over col::Period(3).
    for (int i = 1; i <= 10; ++i)
        columns.push_back({"预测准确度" + std::to_string(i) + "(%)", col::Accuracy(i)});
    for (int i = 1; i <= 10; ++i)
        columns.push_back({"预测期间" + std::to_string(i), col::Period(i), CellAlignment::Center,
                           ColourRule::None, "2024-08-22--2024-09-19"});
    // These four columns are derived, not stored; they read the names produced by
    // UnfinishedPeriodsColumn and RuleMeasureColumns.
    columns.push_back({"未完成评测的期间", std::string(kUnfinishedPeriodsColumn)});
    columns.push_back({"规则准确率(%)", std::string(kRuleAccuracyColumn)});
    columns.push_back({"领先规则(点)", std::string(kRuleLeadColumn)});
    columns.push_back({"对比规则", std::string(kRuleVerdictColumn), CellAlignment::Center, ColourRule::None,
                       "与规则无显著差异"});
    return columns;
}

ListDefinition EvaluationListDefinition() {
    using Offered = ListFilter::Offered;
    ListDefinition list;
    list.table = std::string(storage::tbl::StockSelection);
    list.derived = EvaluationListDerived();
    list.columns = EvaluationListColumns();
    // The first three filters offer values from the data (types, codes, names), and the other
    // three offer fixed choices; with three per row they fill two rows.
    list.filters = {
        {"cStockType", "股票类别:", std::string(col::StockType), {}, Offered::StockTypes},
        {"cStockCode", "股票代码:", std::string(col::StockCode), {}, Offered::SecurityCodes},
        {"cStockName", "股票简称:", std::string(col::StockName), {}, Offered::SecurityNames},
        {"cForecastType", "预测类别:", std::string(col::ForecastType), {"最高价", "最低价"}},
        {"cTestStatus", "评测状态:", std::string(col::TestStatus), {"未评测", "已评测"}},
        {"cTestResult",
         "评测结果:",
         std::string(col::TestResult),
         {"优良股", "一般股", "风险股", "高风险股"}},
    };
    // The orders are copied in array order, so a sort choice's index still selects the same entry.
    list.orders.assign(kEvaluationListOrders.begin(), kEvaluationListOrders.end());
    list.filtersPerRow = 3;
    return list;
}

ListDefinition SecuritiesListDefinition() {
    using Offered = ListFilter::Offered;
    ListDefinition list;
    list.table = std::string(storage::tbl::StockInfo);
    list.columns = {
        {"股票类别", std::string(col::StockType)},
        {"股票代码", std::string(col::StockCode)},
        {"股票简称", std::string(col::StockName)},
    };
    list.filters = {
        {"cStockType", "股票类别:", std::string(col::StockType), {}, Offered::StockTypes},
        {"cStockCode", "股票代码:", std::string(col::StockCode), {}, Offered::SecurityCodes},
        {"cStockName", "股票简称:", std::string(col::StockName), {}, Offered::SecurityNames},
    };
    // The securities list has no order choices, only this fixed sort.
    list.sort = "StockCode ASC";
    list.filtersPerRow = 3;
    return list;
}

EvaluationKey EvaluationKeyOf(const storage::TableView& row) {
    // Texts are taken untrimmed as stored; rows with the same code and price type give equal keys.
    return {row.GetText(col::StockCode), row.GetText(col::ForecastType)};
}

std::vector<Security> SecuritiesInView(const storage::TableView& securities) {
    // The indexes are resolved once, and TextAt then reads by record index, so the cursor never
    // moves; an empty view gives an empty vector.
    const std::size_t type = ColumnIndex(securities, col::StockType);
    const std::size_t code = ColumnIndex(securities, col::StockCode);
    const std::size_t name = ColumnIndex(securities, col::StockName);
    std::vector<Security> out;
    const std::size_t count = securities.RecordCount();
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({std::string(TrimBlanks(securities.TextAt(i, type))),
                       std::string(TrimBlanks(securities.TextAt(i, code))),
                       std::string(TrimBlanks(securities.TextAt(i, name)))});
    return out;
}

std::string BatchAddSummary(const BatchAddCount& count) {
    std::string summary = "批量增加结束：增加 " + std::to_string(count.added) + " 条，已存在 " +
                          std::to_string(count.duplicate) + " 条，历史数据不足 " +
                          std::to_string(count.tooShort) + " 条，下载失败 " +
                          std::to_string(count.failedDownload) + " 条";
    // Save failures are mentioned only when there are any.
    if (count.failedSave > 0) summary += "，保存失败 " + std::to_string(count.failedSave) + " 条";
    const std::size_t reached = count.Reached();
    // The check keeps the unsigned subtraction from wrapping. With total 5, added 2, duplicate 1
    // and failedDownload 1, reached is 4, and the text gains "，未处理 1 条".
    if (reached < count.total) summary += "，未处理 " + std::to_string(count.total - reached) + " 条";
    return summary + "。";
}

}  // namespace korvane::tasks
