#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Database.h"
#include "storage/TableView.h"
#include "tasks/GridColumns.h"
#include "tasks/ListDefinition.h"

namespace korvane::tasks {

// Smart selection, without widgets: what the selection list shows, filters and sorts, and the pool
// mark (IsPool) of its rows, shared by the selection window, the evaluation report and the command line.

// The selection list has the evaluation list's orders (kEvaluationListOrders) and starts on index 1.
inline constexpr std::size_t kSelectionInitialOrder = 1;

// The grid of the selection list: type, code, name, price type, status, grade (in its colour), pool
// mark, the four summary accuracies, the ten period accuracies, the ten periods and those from a run
// that did not finish.
GridColumns SelectionColumns();

// The selection list: the evaluated StockSelection rows (a fixed filter on TestStatus "已评测") under
// the boxes of type, code, name, price type, grade, pool choice, share of good periods and the choice
// of only the stocks whose model is significantly ahead of the better rule (kAheadFilterName).
ListDefinition SelectionListDefinition();
inline constexpr std::string_view kAheadFilterName = "cRuleVerdict";

// Picking the stocks significantly ahead finds some by chance alone: a two-sided test at 5 % calls a
// model that is no better than the rule "ahead" on 2.5 % of the stocks compared.
inline constexpr double kChanceShare = 0.025;
// The stocks compared with the rule among those the list's boxes (`texts`, in the order of its filters)
// show with the ahead choice on "全部": those with a verdict. Counted on `view`, a view of the list.
std::size_t ComparedWithRule(const ListDefinition& list, std::vector<std::string> texts,
                             const storage::TableView& view);
// For the user, beside the choice: "其中约 3 只可能纯属偶然（参与比较的 120 只的 2.5 %）" while it shows
// only the stocks ahead, "纯属偶然也会有约 3 只显著胜过规则（参与比较的 120 只的 2.5 %）" otherwise;
// empty when none was compared.
std::string ChanceNote(std::size_t compared, bool onlyAhead);

// The messages of the pool commands.
inline constexpr std::string_view kNoGradeMessage = "该股票没有评测,请您先进行股票评测!";
inline constexpr std::string_view kAddAllQuestion = "您确认要全部添加到我的股票池吗?";
inline constexpr std::string_view kCancelAllQuestion = "您确认要全部撤销我的股票池吗?";
// "该股票为【风险股】,您确认要添加到我的股票池吗?"
std::string RiskyGradeQuestion(std::string_view grade);

// Whether the current row of a StockSelection view is in the pool: its IsPool holds more than blanks
// (an empty mark, as a blank one, is not in the pool).
bool InPool(const storage::TableView& row);
// The current row's grade, trimmed; empty for an entry not evaluated.
std::string GradeOf(const storage::TableView& row);
// "风险股" and "高风险股": a grade whose stock goes into the pool only on the user's yes.
bool IsRiskyGrade(std::string_view grade);

// What toggling the pool mark of a row comes to.
struct PoolToggle {
    enum class Action {
        Remove,   // in the pool: out it goes, without a question
        NoGrade,  // not evaluated: `message` says so, and nothing changes
        Ask,      // a risky grade: only on Yes to `message`
        Add,      // any other grade: in it goes, without a question
    };
    Action action = Action::Add;
    std::string message;
};
PoolToggle DecideToggle(const storage::TableView& row);

// Saves the pool mark of the view's current row: "√" in the pool, " " (one blank) out of it. Under a
// filter on the mark the row may leave the view (the cursor then stands on the row after it).
void SetPoolMark(storage::TableView& row, bool inPool);

// Marks every graded row of the view "√" (rows without a grade are left alone; no question for risky
// grades), or unmarks every row, walking the view from the first row by position: a row that the live
// filter takes out of view leaves its place to the next one, a row that stays is passed, so each row is
// met once. Rows whose mark is already right are not saved again. All in one transaction of `database`
// (the view's): when a save fails, no mark is changed, the view reads its rows again and the error is
// thrown. Returns the rows saved; the cursor ends on the first row.
std::size_t AddAllToPool(const storage::Database& database, storage::TableView& view);
std::size_t CancelAllFromPool(const storage::Database& database, storage::TableView& view);

}  // namespace korvane::tasks
