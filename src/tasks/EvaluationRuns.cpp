#include "tasks/EvaluationRuns.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/Number.h"
#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Schema.h"
#include "storage/Transaction.h"
#include "storage/Vocabulary.h"
#include "tasks/EvaluationTask.h"

namespace korvane::tasks {

namespace {

namespace col = storage::col;
namespace tbl = storage::tbl;

using Periods = std::array<std::string, forecast::kPeriodCount>;

Periods PeriodsOf(const storage::TableView& entry) {
    Periods periods;
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        periods[static_cast<std::size_t>(n - 1)] = std::string(TrimBlanks(entry.GetText(col::Period(n))));
    return periods;
}

struct RunRow {
    std::int64_t id = 0;
    std::string startTime;
    bool finished = false;
};

// The runs of the entry (code, price type, period texts), in the order they were recorded.
std::vector<RunRow> RunsOf(const storage::Database& database, std::string_view code,
                           std::string_view forecastType, const Periods& periods) {
    // Exact texts, as the list's column compares them, found through the table's lookup.
    storage::TableView runs = database.OpenRowsByIndex(
        tbl::EvaluationRun, {std::string(col::StockCode), std::string(col::ForecastType)},
        {std::string(code), std::string(forecastType)}, storage::ViewAccess::ReadOnly);
    std::vector<RunRow> found;
    for (runs.First(); !runs.Eof(); runs.Next()) {
        bool same = true;
        for (int n = 1; n <= forecast::kPeriodCount && same; ++n)
            same = runs.GetText(col::Period(n)) == TrimBlanks(periods[static_cast<std::size_t>(n - 1)]);
        if (!same) continue;
        found.push_back(
            {runs.RowId(), runs.GetText(col::StartTime), runs.GetNumber(col::Finished).value_or(0) != 0});
    }
    std::sort(found.begin(), found.end(), [](const RunRow& a, const RunRow& b) { return a.id < b.id; });
    return found;
}

// The record of period `index` of run `runId`: found through the table's key.
storage::TableView RunPeriodRow(const storage::Database& database, std::int64_t runId, int index,
                                storage::ViewAccess access) {
    return database.OpenRowByKey(tbl::EvaluationRunPeriod, {std::to_string(runId), std::to_string(index)},
                                 access);
}

void SetCount(storage::TableView& row, std::string_view column, std::optional<int> count) {
    if (count)
        row.SetNumber(column, *count);
    else
        row.SetNull(column);
}

// Undoes what a failed write left in `row`: a pending change is dropped and the rows are read again,
// since a view keeps what it saved in a transaction that rolled back.
void Restore(storage::TableView& row) noexcept {
    try {
        if (row.CurrentState() != storage::EditState::Browse) row.Cancel();
        row.Refresh();
    } catch (...) {
        // The failure that brought us here is the one to report.
    }
}

}  // namespace

std::int64_t WriteRunRow(const storage::Database& database, const storage::TableView& entry,
                         const EvaluationRunRecord& run) {
    if (run.id) return *run.id;
    // No run has the number 0: the view to append to reads nothing of the table.
    storage::TableView row = database.OpenRow(tbl::EvaluationRun, 0);
    row.Append();
    row.SetText(col::StockCode, entry.GetText(col::StockCode));
    row.SetText(col::ForecastType, entry.GetText(col::ForecastType));
    const Periods periods = PeriodsOf(entry);
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        row.SetText(col::Period(n), periods[static_cast<std::size_t>(n - 1)]);
    row.SetText(col::StartTime, run.startTime);
    row.SetNumber(col::Finished, 0);
    row.Post();
    return *row.LastInsertedRowId();
}

void WriteRunPeriod(const storage::Database& database, std::int64_t runId, const FinishedPeriod& period) {
    storage::TableView row = RunPeriodRow(database, runId, period.index, storage::ViewAccess::ReadWrite);
    if (row.Eof()) {
        row.Append();
        row.SetNumber(col::RunId, static_cast<double>(runId));
        row.SetNumber(col::PeriodIndex, period.index);
    }
    row.SetText(col::PeriodText, period.span);
    row.SetNumber(col::TestDays, period.score.days);
    row.SetNumber(col::ModelHits, period.score.hits);
    row.SetNumber(col::CloseHits, period.baselines.closeHits);
    row.SetNumber(col::MomentumHits, period.baselines.momentumHits);
    const auto& close = period.baselines.modelVsClose;
    const auto& momentum = period.baselines.modelVsMomentum;
    SetCount(row, col::ModelOnlyVsClose, close ? std::optional(close->firstOnly) : std::nullopt);
    SetCount(row, col::CloseOnly, close ? std::optional(close->secondOnly) : std::nullopt);
    SetCount(row, col::ModelOnlyVsMomentum, momentum ? std::optional(momentum->firstOnly) : std::nullopt);
    SetCount(row, col::MomentumOnly, momentum ? std::optional(momentum->secondOnly) : std::nullopt);
    row.Post();
}

void WriteRunFinished(const storage::Database& database, std::int64_t runId) {
    storage::TableView row = database.OpenRow(tbl::EvaluationRun, runId);
    if (row.Eof())
        throw std::invalid_argument("找不到评测运行记录 " + std::to_string(runId) + "，结果未保存");
    row.SetNumber(col::Finished, 1);
    row.Post();
}

UnfinishedPeriods ReadUnfinishedPeriods(const storage::Database& database, std::string_view code,
                                        std::string_view forecastType, const Periods& periods) {
    const std::vector<RunRow> runs = RunsOf(database, code, forecastType, periods);
    // Per period, the latest run that stored it: runs come in the order they were recorded.
    std::array<const RunRow*, forecast::kPeriodCount> latest{};
    for (const RunRow& run : runs)
        for (int n = 1; n <= forecast::kPeriodCount; ++n)
            if (!RunPeriodRow(database, run.id, n, storage::ViewAccess::ReadOnly).Eof())
                latest[static_cast<std::size_t>(n - 1)] = &run;
    UnfinishedPeriods unfinished;
    std::map<std::int64_t, std::size_t> partOf;  // run id -> its place in unfinished.runs
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        const RunRow* run = latest[static_cast<std::size_t>(n - 1)];
        if (run == nullptr || run->finished) continue;
        unfinished.periods.push_back(n);
        const auto [at, added] = partOf.emplace(run->id, unfinished.runs.size());
        if (added) unfinished.runs.push_back({run->id, run->startTime, {}});
        unfinished.runs[at->second].periods.push_back(n);
    }
    return unfinished;
}

UnfinishedPeriods ReadUnfinishedPeriods(const storage::Database& database, const storage::TableView& entry) {
    return ReadUnfinishedPeriods(database, entry.GetText(col::StockCode), entry.GetText(col::ForecastType),
                                 PeriodsOf(entry));
}

std::string PeriodRangesText(const std::vector<int>& periods) {
    std::string text;
    for (std::size_t i = 0; i < periods.size();) {
        std::size_t j = i;
        while (j + 1 < periods.size() && periods[j + 1] == periods[j] + 1) ++j;
        if (!text.empty()) text += "、";
        text += std::to_string(periods[i]);
        if (j > i) text += "–" + std::to_string(periods[j]);
        i = j + 1;
    }
    return text;
}

std::string UnfinishedPeriodsNotice(const UnfinishedPeriods& unfinished, bool evaluated) {
    if (unfinished.Empty()) return {};
    std::string text;
    for (const UnfinishedRun& run : unfinished.runs) {
        if (!text.empty()) text += "，";
        text +=
            "期间" + PeriodRangesText(run.periods) + "来自一次未完成的评测（开始于 " + run.startTime + "）";
    }
    return text + (evaluated ? "，评测结果仍是上次完整评测的结果" : "，这只股票还没有完整的评测结果");
}

namespace {

// A column of the StockSelection row a derived column is computed for.
std::string EntrySql(std::string_view column) {
    return storage::QuoteIdentifier(tbl::StockSelection) + "." + storage::QuoteIdentifier(column);
}

// The entry's period n trimmed as the runs and the baselines store it.
std::string EntryPeriodSql(int n) {
    return "trim(" + EntrySql(col::Period(n)) + ", ' ' || char(9, 10, 13))";
}

// The entry's runs, EvaluationRun as `r`: by code, price type and the ten period texts.
std::string RunMatchSql() {
    const auto run = [](std::string_view column) { return "r." + storage::QuoteIdentifier(column); };
    std::string match = run(col::StockCode) + " = " + EntrySql(col::StockCode) + " AND " +
                        run(col::ForecastType) + " = " + EntrySql(col::ForecastType);
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        match += " AND " + run(col::Period(n)) + " = " + EntryPeriodSql(n);
    return match;
}

}  // namespace

storage::ColumnDef UnfinishedPeriodsColumn() {
    using storage::QuoteIdentifier;
    const auto run = [](std::string_view column) { return "r." + QuoteIdentifier(column); };
    // The entry's runs: by code, price type and the ten period texts (trimmed as the runs store them).
    const std::string match = RunMatchSql();
    const std::string period = "p." + QuoteIdentifier(col::PeriodIndex);
    // Per period its latest run (the highest number; the engine takes the bare Finished column from the
    // row of the max), kept when that run did not finish.
    const std::string latest =
        "SELECT " + period + " AS n, max(" + run(col::RunId) + "), " + run(col::Finished) +
        " AS finished FROM " + QuoteIdentifier(tbl::EvaluationRun) + " r JOIN " +
        QuoteIdentifier(tbl::EvaluationRunPeriod) + " p ON p." + QuoteIdentifier(col::RunId) + " = " +
        run(col::RunId) + " WHERE " + match + " AND " + period + " BETWEEN 1 AND " +
        std::to_string(forecast::kPeriodCount) + " GROUP BY " + period;
    // Those periods as bits (period n: bit n - 1); the engine computes the one sum once however often the
    // text below names it. Each period then writes its part of the ranges: a period whose predecessor is
    // not marked starts a range (after "、" when an earlier one is marked), a marked one between a marked
    // predecessor and an unmarked successor ends it ("–n"). No marked period gives an empty text.
    const std::string mask = "sum(1 << (n - 1))";
    const auto marked = [&](int n) {
        return n < 1 || n > forecast::kPeriodCount ? std::string("0")
                                                   : "(" + mask + " & " + std::to_string(1 << (n - 1)) + ")";
    };
    std::string text;
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        const std::string number = std::to_string(n);
        const std::string earlier = "(" + mask + " & " + std::to_string((1 << (n - 1)) - 1) + ")";
        text += std::string(text.empty() ? "" : " || ") + "CASE WHEN " + marked(n) + " AND NOT " +
                marked(n - 1) + " THEN (CASE WHEN " + earlier + " THEN '、' ELSE '' END) || '" + number +
                "' WHEN " + marked(n) + " AND NOT " + marked(n + 1) + " THEN '–" + number + "' ELSE '' END";
    }
    storage::ColumnDef column{std::string(kUnfinishedPeriodsColumn), storage::ColumnType::Text, 50, false};
    column.expression = "SELECT " + text + " FROM (" + latest + ") WHERE finished = 0";
    return column;
}

std::string RuleMeasure::RuleAccuracyText() const {
    return FormatUpToDecimals(comparison.RuleAccuracy(), 2);
}

std::string RuleMeasure::LeadString() const {
    return forecast::LeadText(comparison.Lead());
}

std::string RuleMeasure::VerdictString() const {
    return tested ? std::string(comparison.VerdictString()) : std::string(forecast::kNoFigure);
}

std::string RuleMeasure::PValueString() const {
    return tested ? comparison.PValueString() : std::string(forecast::kNoFigure);
}

std::string RuleMeasureLine(const RuleMeasure& measure) {
    const forecast::RuleComparison& c = measure.comparison;
    const std::string rule(forecast::RuleName(measure.rule));
    if (!measure.tested) return rule + "：领先 " + measure.LeadString() + " 点（重新评测后才有配对检验）";
    return rule + " " + std::to_string(c.days) + " 天：模型对 " + std::to_string(c.modelHits) +
           " 天，规则对 " + std::to_string(c.ruleHits) + " 天；只有模型对 " + std::to_string(c.modelOnly) +
           " 天，只有规则对 " + std::to_string(c.ruleOnly) + " 天：" + measure.VerdictString() +
           "（p = " + measure.PValueString() + "）";
}

RuleMeasure MeasureAgainstRule(const EvaluationCounts& counts, bool fromRun) {
    RuleMeasure measure;
    measure.rule = forecast::BetterRule(counts.closeHits, counts.momentumHits);
    const bool close = measure.rule == forecast::TrivialRule::Close;
    const std::optional<forecast::OneSidedDays>& oneSided = close ? counts.vsClose : counts.vsMomentum;
    measure.comparison = forecast::CompareWithRule(counts.days, counts.modelHits,
                                                   close ? counts.closeHits : counts.momentumHits,
                                                   oneSided.value_or(forecast::OneSidedDays{}));
    measure.tested = fromRun && oneSided.has_value();
    return measure;
}

namespace {

int WholeNumber(const storage::TableView& row, std::string_view column) {
    return static_cast<int>(row.GetNumber(column).value_or(0.0));
}

// Adds one more period's one-sided days to a sum, which stays unknown once a period lacks them.
void AddOneSided(std::optional<forecast::OneSidedDays>& sum, const storage::TableView& row,
                 std::string_view modelOnly, std::string_view ruleOnly) {
    if (!sum) return;
    if (row.IsNull(modelOnly) || row.IsNull(ruleOnly)) {
        sum.reset();
        return;
    }
    sum->firstOnly += WholeNumber(row, modelOnly);
    sum->secondOnly += WholeNumber(row, ruleOnly);
}

}  // namespace

std::optional<RuleMeasure> ReadRuleMeasure(const storage::Database& database, std::string_view code,
                                           std::string_view forecastType, const Periods& periods) {
    const std::vector<RunRow> runs = RunsOf(database, code, forecastType, periods);
    const auto finished =
        std::find_if(runs.rbegin(), runs.rend(), [](const RunRow& run) { return run.finished; });
    EvaluationCounts counts;
    int found = 0;
    if (finished != runs.rend()) {
        counts.vsClose = forecast::OneSidedDays{};
        counts.vsMomentum = forecast::OneSidedDays{};
        for (int n = 1; n <= forecast::kPeriodCount; ++n) {
            const storage::TableView row =
                RunPeriodRow(database, finished->id, n, storage::ViewAccess::ReadOnly);
            if (row.Eof()) continue;
            ++found;
            counts.days += WholeNumber(row, col::TestDays);
            counts.modelHits += WholeNumber(row, col::ModelHits);
            counts.closeHits += WholeNumber(row, col::CloseHits);
            counts.momentumHits += WholeNumber(row, col::MomentumHits);
            AddOneSided(counts.vsClose, row, col::ModelOnlyVsClose, col::CloseOnly);
            AddOneSided(counts.vsMomentum, row, col::ModelOnlyVsMomentum, col::MomentumOnly);
        }
        if (found == 0) return std::nullopt;
        return MeasureAgainstRule(counts, true);
    }
    // Runs that never finished speak for periods of their own: the stored baselines are no longer those
    // of the entry's last complete evaluation.
    if (!runs.empty()) return std::nullopt;
    for (const PeriodBaseline& period : ReadBaselines(database, code, forecastType, periods)) {
        ++found;
        counts.days += period.days;
        counts.modelHits += period.modelHits;
        counts.closeHits += period.closeHits;
        counts.momentumHits += period.momentumHits;
    }
    if (found == 0) return std::nullopt;
    return MeasureAgainstRule(counts, false);
}

std::optional<RuleMeasure> ReadRuleMeasure(const storage::Database& database,
                                           const storage::TableView& entry) {
    return ReadRuleMeasure(database, entry.GetText(col::StockCode), entry.GetText(col::ForecastType),
                           PeriodsOf(entry));
}

namespace {

enum class MeasureFigure { Accuracy = 0, Lead = 1, Verdict = 2 };

// korvane_rule_measure(figure, fromRun, days, modelHits, closeHits, momentumHits, modelOnlyVsClose,
// closeOnly, modelOnlyVsMomentum, momentumOnly): the figure's text of MeasureAgainstRule over the sums;
// NULL without days counted. A one-sided sum that is NULL is not known.
storage::Value MeasureFunction(const std::vector<storage::Value>& arguments) {
    const auto whole = [&](std::size_t i) -> std::optional<int> {
        const std::optional<double> number = storage::ValueNumber(arguments.at(i));
        if (!number) return std::nullopt;
        return static_cast<int>(*number);
    };
    if (!whole(2)) return std::monostate{};
    EvaluationCounts counts;
    counts.days = *whole(2);
    counts.modelHits = whole(3).value_or(0);
    counts.closeHits = whole(4).value_or(0);
    counts.momentumHits = whole(5).value_or(0);
    if (whole(6) && whole(7)) counts.vsClose = forecast::OneSidedDays{*whole(6), *whole(7)};
    if (whole(8) && whole(9)) counts.vsMomentum = forecast::OneSidedDays{*whole(8), *whole(9)};
    const RuleMeasure measure = MeasureAgainstRule(counts, whole(1).value_or(0) != 0);
    switch (static_cast<MeasureFigure>(whole(0).value_or(0))) {
        case MeasureFigure::Accuracy:
            return measure.RuleAccuracyText();
        case MeasureFigure::Lead:
            return measure.LeadString();
        case MeasureFigure::Verdict:
            return measure.VerdictString();
    }
    return std::monostate{};
}

// The SQL of one figure: the sums of the latest finished run's periods, or, for an entry without any
// run, of its stored baselines, handed to the measure function. At most one of the two has periods.
std::string MeasureSql(MeasureFigure figure) {
    using storage::QuoteIdentifier;
    const auto q = [](std::string_view column) { return QuoteIdentifier(column); };
    const auto p = [&](std::string_view column) { return "p." + q(column); };
    const auto b = [&](std::string_view column) { return "b." + q(column); };
    const std::string latestFinished = "(SELECT max(r." + q(col::RunId) + ") FROM " + q(tbl::EvaluationRun) +
                                       " r WHERE " + RunMatchSql() + " AND r." + q(col::Finished) + " = 1)";
    // A one-sided sum stays NULL when a period lacks its count.
    const auto oneSided = [&](std::string_view column) {
        return "CASE WHEN count(" + p(column) + ") = count(*) THEN sum(" + p(column) + ") END";
    };
    const std::string fromRun =
        "SELECT 1 AS source, count(*) AS periods, sum(" + p(col::TestDays) + ") AS days, sum(" +
        p(col::ModelHits) + ") AS model, sum(" + p(col::CloseHits) + ") AS close, sum(" +
        p(col::MomentumHits) + ") AS momentum, " + oneSided(col::ModelOnlyVsClose) + " AS mc, " +
        oneSided(col::CloseOnly) + " AS c, " + oneSided(col::ModelOnlyVsMomentum) + " AS mm, " +
        oneSided(col::MomentumOnly) + " AS m FROM " + q(tbl::EvaluationRunPeriod) + " p WHERE " +
        p(col::RunId) + " = " + latestFinished;
    // An entry with any run reads no baseline: its code is looked up as NULL, which matches nothing, and
    // the test of its runs is made once as the lookup's key rather than once per baseline.
    const std::string baselineCode = "(CASE WHEN EXISTS (SELECT 1 FROM " + q(tbl::EvaluationRun) +
                                     " r WHERE " + RunMatchSql() + ") THEN NULL ELSE " +
                                     EntrySql(col::StockCode) + " END)";
    std::string periodText = "CASE " + b(col::PeriodIndex);
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        periodText += " WHEN " + std::to_string(n) + " THEN " + EntryPeriodSql(n);
    periodText += " END";
    const std::string fromBaselines =
        "SELECT 0, count(*), sum(" + b(col::TestDays) + "), sum(" + b(col::ModelHits) + "), sum(" +
        b(col::CloseHits) + "), sum(" + b(col::MomentumHits) + "), NULL, NULL, NULL, NULL FROM " +
        q(tbl::EvaluationBaseline) + " b WHERE " + b(col::StockCode) + " = " + baselineCode + " AND " +
        b(col::ForecastType) + " = " + EntrySql(col::ForecastType) + " AND " + b(col::PeriodText) + " = " +
        periodText;
    return "SELECT " + std::string(kRuleMeasureFunction) + "(" + std::to_string(static_cast<int>(figure)) +
           ", source, days, model, close, momentum, mc, c, mm, m) FROM (" + fromRun + " UNION ALL " +
           fromBaselines + ") WHERE periods > 0";
}

}  // namespace

std::vector<storage::ColumnDef> RuleMeasureColumns() {
    static const auto function = std::make_shared<const storage::SqlFunction>(
        storage::SqlFunction{std::string(kRuleMeasureFunction), 10, MeasureFunction});
    const auto column = [&](std::string_view name, bool number, MeasureFigure figure) {
        storage::ColumnDef def{std::string(name), storage::ColumnType::Text, 50, number};
        def.expression = MeasureSql(figure);
        def.functions = {function};
        return def;
    };
    return {column(kRuleAccuracyColumn, true, MeasureFigure::Accuracy),
            column(kRuleLeadColumn, true, MeasureFigure::Lead),
            column(kRuleVerdictColumn, false, MeasureFigure::Verdict)};
}

void DeleteEvaluationEntry(const storage::Database& database, storage::TableView& entry) {
    try {
        storage::Transaction transaction(database.SharedConnection());
        for (const RunRow& run : RunsOf(database, entry.GetText(col::StockCode),
                                        entry.GetText(col::ForecastType), PeriodsOf(entry))) {
            for (int n = 1; n <= forecast::kPeriodCount; ++n) {
                storage::TableView period = RunPeriodRow(database, run.id, n, storage::ViewAccess::ReadWrite);
                if (!period.Eof()) period.Delete();
            }
            database.OpenRow(tbl::EvaluationRun, run.id).Delete();
        }
        entry.Delete();
        transaction.Commit();
    } catch (...) {
        Restore(entry);
        throw;
    }
}

}  // namespace korvane::tasks
