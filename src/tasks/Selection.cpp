#include "tasks/Selection.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/Number.h"
#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Transaction.h"
#include "storage/Vocabulary.h"
#include "tasks/EvaluationList.h"
#include "tasks/EvaluationRuns.h"

namespace korvane::tasks {

namespace col = storage::col;
namespace vocab = storage::vocab;

GridColumns SelectionColumns() {
    // The evaluation list's grid with the pool mark after the grade.
    GridColumns columns = EvaluationListColumns();
    const auto grade = std::find_if(columns.begin(), columns.end(),
                                    [](const GridColumn& c) { return c.column == col::TestResult; });
    columns.insert(grade + 1, {"我的股票池", std::string(col::IsPool)});
    return columns;
}

ListDefinition SelectionListDefinition() {
    using Offered = ListFilter::Offered;
    using Kind = ListFilter::Kind;
    ListDefinition list;
    list.table = std::string(storage::tbl::StockSelection);
    list.derived = EvaluationListDerived();
    list.columns = SelectionColumns();
    list.filters = {
        {"cStockType", "股票类别:", std::string(col::StockType), {}, Offered::StockTypes},
        {"cStockCode", "股票代码:", std::string(col::StockCode), {}, Offered::SecurityCodes},
        {"cStockName", "股票简称:", std::string(col::StockName), {}, Offered::SecurityNames},
        {"cForecastType", "预测类别:", std::string(col::ForecastType), {"最高价", "最低价"}},
        {"cTestStatus",
         "评测状态:",
         std::string(col::TestStatus),
         {"未评测", "已评测"},
         Offered::Fixed,
         Kind::Fixed,
         {"未评测", "已评测"},
         1},
        {"cTestResult",
         "评测结果:",
         std::string(col::TestResult),
         {"优良股", "一般股", "风险股", "高风险股"}},
        // "未添加" matches the one blank of a row out of the pool, "已添加" the tick.
        {"cIsPool",
         "我的股票池:",
         std::string(col::IsPool),
         {"全部", "未添加", "已添加"},
         Offered::Fixed,
         Kind::Choice,
         {"", std::string(vocab::NotInPool), std::string(vocab::InPool)},
         0},
        {"cAccuracyAbove60",
         "超过60%概率:",
         std::string(col::AccuracyAbove60),
         {"100", "90", "80", "70", "60", "50", "40", "30", "20", "10", "0"},
         Offered::Fixed,
         Kind::Number},
        {std::string(kAheadFilterName),
         "对比规则:",
         std::string(kRuleVerdictColumn),
         {"全部", std::string(forecast::VerdictText(forecast::RuleVerdict::Ahead))},
         Offered::Fixed,
         Kind::Choice,
         {"", std::string(forecast::VerdictText(forecast::RuleVerdict::Ahead))},
         0},
    };
    list.orders.assign(kEvaluationListOrders.begin(), kEvaluationListOrders.end());
    list.initialOrder = kSelectionInitialOrder;
    list.filtersPerRow = 4;
    return list;
}

std::size_t ComparedWithRule(const ListDefinition& list, std::vector<std::string> texts,
                             const storage::TableView& view) {
    // The same boxes with the choice on "全部", and only the entries a verdict was given for: every
    // verdict names the rule, "—" does not.
    for (std::size_t i = 0; i < list.filters.size() && i < texts.size(); ++i)
        if (list.filters[i].name == kAheadFilterName) texts[i] = list.filters[i].choices.front();
    const ListFilterOutcome outcome = BuildListFilter(list, texts);
    if (!outcome.mistake.empty()) return 0;
    return view.CountPassing(
        storage::JoinClauses({outcome.filter, storage::ContainsClause(kRuleVerdictColumn, "规则")}));
}

std::string ChanceNote(std::size_t compared, bool onlyAhead) {
    if (compared == 0) return {};
    const std::string chance = FormatUpToDecimals(static_cast<double>(compared) * kChanceShare, 1);
    const std::string share = "（参与比较的 " + std::to_string(compared) + " 只的 2.5 %）";
    if (onlyAhead) return "其中约 " + chance + " 只可能纯属偶然" + share;
    return "纯属偶然也会有约 " + chance + " 只显著胜过规则" + share;
}

std::string RiskyGradeQuestion(std::string_view grade) {
    return "该股票为【" + std::string(grade) + "】,您确认要添加到我的股票池吗?";
}

bool InPool(const storage::TableView& row) {
    return !TrimBlanks(row.GetText(col::IsPool)).empty();
}

std::string GradeOf(const storage::TableView& row) {
    return std::string(TrimBlanks(row.GetText(col::TestResult)));
}

bool IsRiskyGrade(std::string_view grade) {
    return grade == vocab::GradeRisky || grade == vocab::GradeHighRisk;
}

PoolToggle DecideToggle(const storage::TableView& row) {
    using Action = PoolToggle::Action;
    if (InPool(row)) return {Action::Remove, {}};
    const std::string grade = GradeOf(row);
    if (grade.empty()) return {Action::NoGrade, std::string(kNoGradeMessage)};
    if (IsRiskyGrade(grade)) return {Action::Ask, RiskyGradeQuestion(grade)};
    return {Action::Add, {}};
}

void SetPoolMark(storage::TableView& row, bool inPool) {
    row.Edit();
    try {
        row.SetText(col::IsPool, inPool ? vocab::InPool : vocab::NotInPool);
        row.Post();
    } catch (...) {
        // A refused save leaves the row as it was, not pending for the next move to save.
        row.Cancel();
        throw;
    }
}

namespace {

// Gives the rows of the view that `wanted` picks the mark of `inPool`, walking by position.
std::size_t Walk(storage::TableView& view, bool inPool,
                 const std::function<bool(const storage::TableView&)>& wanted) {
    const std::string_view mark = inPool ? vocab::InPool : vocab::NotInPool;
    std::size_t saved = 0;
    std::optional<std::size_t> position;
    if (view.RecordCount() > 0) position = 0;
    while (position) {
        view.MoveTo(*position);
        const std::int64_t row = view.RowId();
        if (wanted(view) && view.GetText(col::IsPool) != mark) {
            SetPoolMark(view, inPool);
            ++saved;
        }
        bool stillThere = false;
        if (*position < view.RecordCount()) {
            view.MoveTo(*position);
            stillThere = view.RowId() == row;
        }
        position = NextBatchPosition(*position, stillThere, view.RecordCount());
    }
    return saved;
}

// The walk in one transaction: a long list is saved at once, and a failure leaves every mark as it was.
std::size_t MarkAll(const storage::Database& database, storage::TableView& view, bool inPool,
                    const std::function<bool(const storage::TableView&)>& wanted) {
    std::size_t saved = 0;
    try {
        storage::Transaction transaction(database.SharedConnection());
        saved = Walk(view, inPool, wanted);
        transaction.Commit();
    } catch (...) {
        // The view still shows the marks saved before the failure: it reads what the file holds. The
        // failure that stopped the walk is the one to report, whatever becomes of the reading.
        try {
            view.Refresh();
        } catch (...) {
        }
        throw;
    }
    view.First();
    return saved;
}

}  // namespace

std::size_t AddAllToPool(const storage::Database& database, storage::TableView& view) {
    return MarkAll(database, view, true, [](const storage::TableView& row) { return !GradeOf(row).empty(); });
}

std::size_t CancelAllFromPool(const storage::Database& database, storage::TableView& view) {
    return MarkAll(database, view, false, [](const storage::TableView&) { return true; });
}

}  // namespace korvane::tasks
