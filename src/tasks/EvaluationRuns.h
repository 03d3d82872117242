#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecast/Evaluation.h"
#include "forecast/RuleComparison.h"
#include "storage/Database.h"
#include "storage/TableView.h"
#include "tasks/RunProgress.h"

namespace korvane::tasks {

// The record of each evaluation run of an entry. An entry's row holds one accuracy per period and one
// grade, each written over the last: a run that stops half-way leaves the grade of an earlier complete
// run beside period accuracies of its own. The record says which run wrote what: one EvaluationRun row
// per run (the entry's code, price type and ten period texts, when it started, whether it finished) and
// one EvaluationRunPeriod row per period it stored (the model's and the two rules' hits, and per rule the
// days only the model and only the rule got right). A run's number grows with every run recorded, so
// the latest run to store a period is the one whose accuracy the row holds.

// One run as it is being recorded: when it began, and its number once its first period is stored (the
// run's row is written with that period, so a run that stores nothing leaves no record).
struct EvaluationRunRecord {
    std::string startTime;           // "yyyy-mm-dd hh:mm:ss"
    std::optional<std::int64_t> id;  // the EvaluationRun row
};

// The writes of a run's record, inside the caller's transaction; the entry's own row is written after
// them, so that a view that reads the runs beside the row (UnfinishedPeriodsColumn) sees them when it
// saves the row.
// The run's number: its row, written (unfinished, with the entry's code, price type and period texts of
// the current row of a StockSelection view) when it has none yet. The caller keeps the number once its
// transaction commits.
std::int64_t WriteRunRow(const storage::Database& database, const storage::TableView& entry,
                         const EvaluationRunRecord& run);
// A period the run stored; a period stored again by the same run replaces its record. One-sided counts
// that are not known are left empty.
void WriteRunPeriod(const storage::Database& database, std::int64_t runId, const FinishedPeriod& period);
// The run stored its summary: it finished.
void WriteRunFinished(const storage::Database& database, std::int64_t runId);

// Which periods of an entry hold accuracies of a run that did not finish: for each period, the latest
// run that stored it, when that run did not finish. Runs belong to an entry by code, price type and
// all ten period texts, so a run of a deleted entry never speaks for a new entry of the stock with
// other periods. An entry evaluated before runs were recorded has none.
struct UnfinishedRun {
    std::int64_t id = 0;
    std::string startTime;
    std::vector<int> periods;  // ascending
};
struct UnfinishedPeriods {
    std::vector<UnfinishedRun> runs;  // by their first period
    std::vector<int> periods;         // all of them, ascending
    bool Empty() const noexcept { return periods.empty(); }
};
UnfinishedPeriods ReadUnfinishedPeriods(const storage::Database& database, std::string_view code,
                                        std::string_view forecastType,
                                        const std::array<std::string, forecast::kPeriodCount>& periods);
// The same for the current row of a StockSelection view.
UnfinishedPeriods ReadUnfinishedPeriods(const storage::Database& database, const storage::TableView& entry);

// Period numbers as ranges: "1–5", "1–2、4、7–9"; empty for none. `periods` ascending.
std::string PeriodRangesText(const std::vector<int>& periods);

// For the user, empty when there is nothing to say: "期间1–5来自一次未完成的评测（开始于 2024-09-20
// 10:00:00），评测结果仍是上次完整评测的结果" (`evaluated`: the entry has a grade), or "…，这只股票还没有
// 完整的评测结果".
std::string UnfinishedPeriodsNotice(const UnfinishedPeriods& unfinished, bool evaluated);

// The derived column of a StockSelection view (storage::ReadOptions::derived) that gives each entry's
// periods from runs that did not finish as ReadUnfinishedPeriods and PeriodRangesText give them: "1–5",
// empty when none. Computed by the engine as the list is read, and for a row again when it is saved.
inline constexpr std::string_view kUnfinishedPeriodsColumn = "UnfinishedPeriods";
storage::ColumnDef UnfinishedPeriodsColumn();

// One measure of an evaluation entry: the model against the better trivial rule over the test days of the
// entry's latest finished run (the periods a grade comes from), with the paired sign test on the days only
// one of the two got right. An entry evaluated before runs were recorded (no run at all) has only the
// stored baselines (EvaluationBaseline): the rule's average and the lead come from them, verdict and p
// cannot be given. An entry not evaluated has no measure.

// The counts of an entry's periods summed: over one run's periods, or over the stored baselines.
struct EvaluationCounts {
    int days = 0;
    int modelHits = 0;
    int closeHits = 0;
    int momentumHits = 0;
    // Per rule, the days only the model (first) and only the rule got right; nothing when not known (a
    // run imported from a file written before they were counted, or the stored baselines).
    std::optional<forecast::OneSidedDays> vsClose{};
    std::optional<forecast::OneSidedDays> vsMomentum{};
};

struct RuleMeasure {
    forecast::TrivialRule rule = forecast::TrivialRule::Close;  // the better rule over those days
    forecast::RuleComparison comparison{};
    // Verdict and p stand: the counts of a finished run, with the better rule's one-sided days.
    bool tested = false;

    // The rule's accuracy, "0.##": "72.5".
    std::string RuleAccuracyText() const;
    // The model's lead in points from the hits, with its sign: "+2.5", "-1.5", "0".
    std::string LeadString() const;
    // The verdict ("显著胜过规则" ...), or "—" when not tested.
    std::string VerdictString() const;
    // p with three significant digits, or "—" when not tested.
    std::string PValueString() const;
};
// The better rule of the counts (a tie goes to the close rule) and the comparison with it; tested when
// the counts come from a run and that rule's one-sided days are known.
RuleMeasure MeasureAgainstRule(const EvaluationCounts& counts, bool fromRun);

// The measure as one line for the user: "收盘价规则 200 天：模型对 141 天，规则对 144 天；只有模型对 20
// 天，只有 规则对 23 天：与规则无显著差异（p = 0.761）"; for an entry evaluated before runs were recorded
// "收盘价规则： 领先 -1.5 点（重新评测后才有配对检验）".
std::string RuleMeasureLine(const RuleMeasure& measure);

// The measure of an entry (code, price type, period texts as ReadUnfinishedPeriods matches them); nothing
// when it has neither a finished run nor, without any run, stored baselines.
std::optional<RuleMeasure> ReadRuleMeasure(const storage::Database& database, std::string_view code,
                                           std::string_view forecastType,
                                           const std::array<std::string, forecast::kPeriodCount>& periods);
// The same for the current row of a StockSelection view.
std::optional<RuleMeasure> ReadRuleMeasure(const storage::Database& database,
                                           const storage::TableView& entry);

// The derived columns of a StockSelection view that show the measure, empty for an entry without one:
// the better rule's accuracy ("72.5"), the lead ("+2.5"; both sort as numbers) and the verdict ("—" for
// an entry evaluated before runs were recorded). The engine only sums an entry's counts; the program's
// function kRuleMeasureFunction, installed on each connection that reads the columns, judges them with
// MeasureAgainstRule.
inline constexpr std::string_view kRuleAccuracyColumn = "RuleAccuracy";
inline constexpr std::string_view kRuleLeadColumn = "RuleLead";
inline constexpr std::string_view kRuleVerdictColumn = "RuleVerdict";
inline constexpr std::string_view kRuleMeasureFunction = "korvane_rule_measure";
std::vector<storage::ColumnDef> RuleMeasureColumns();

// Deletes the current row of a StockSelection view and the record of its runs, in one transaction; on a
// failure nothing is deleted and the view reads its rows again.
void DeleteEvaluationEntry(const storage::Database& database, storage::TableView& entry);

}  // namespace korvane::tasks
