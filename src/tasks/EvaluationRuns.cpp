#include "tasks/EvaluationRuns.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/Schema.h"
#include "storage/Transaction.h"
#include "storage/Vocabulary.h"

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

storage::ColumnDef UnfinishedPeriodsColumn() {
    using storage::QuoteIdentifier;
    const auto entry = [](std::string_view column) {
        return QuoteIdentifier(tbl::StockSelection) + "." + QuoteIdentifier(column);
    };
    const auto run = [](std::string_view column) { return "r." + QuoteIdentifier(column); };
    // The entry's runs: by code, price type and the ten period texts (trimmed as the runs store them).
    std::string match = run(col::StockCode) + " = " + entry(col::StockCode) + " AND " +
                        run(col::ForecastType) + " = " + entry(col::ForecastType);
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        match +=
            " AND " + run(col::Period(n)) + " = trim(" + entry(col::Period(n)) + ", ' ' || char(9, 10, 13))";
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
