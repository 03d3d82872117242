// The record of each evaluation run: which periods of an entry hold accuracies of a run that did not
// finish, read by the tasks' reader and by the list's derived column alike, through stops, complete
// runs, entries from before runs were recorded, and entries deleted and added again.
#include <gtest/gtest.h>

#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/StorageError.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationTask.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;
using Periods = std::array<std::string, forecast::kPeriodCount>;

Periods SomePeriods(int year) {
    Periods periods;
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        const std::string month = (n < 10 ? "0" : "") + std::to_string(n);
        const std::string y = std::to_string(year);
        periods[static_cast<std::size_t>(n - 1)] = y + "-" + month + "-02--" + y + "-" + month + "-27";
    }
    return periods;
}

// Period `index` of `periods` measured with `hits` of 20 days; the rules' hits and one-sided days are
// made to differ from period to period.
FinishedPeriod Measured(const Periods& periods, int index, int hits) {
    FinishedPeriod period;
    period.index = index;
    period.span = periods[static_cast<std::size_t>(index - 1)];
    period.score.days = 20;
    period.score.hits = hits;
    period.score.accuracy = hits * 5.0;
    period.score.accuracyText = std::to_string(hits * 5);
    period.accuracy = period.score.accuracy;
    period.text = period.score.accuracyText;
    period.baselines.days = 20;
    period.baselines.closeHits = 10;
    period.baselines.momentumHits = 8;
    period.baselines.modelVsClose = forecast::OneSidedDays{hits - 10 + index, index};
    period.baselines.modelVsMomentum = forecast::OneSidedDays{hits - 8 + 2, 2};
    return period;
}

const std::string kId = "0123456789abcdef0123";

// Two entries of the same periods (so that a run of one is never taken for the other's); `list` is
// the evaluation list's view of them, with the derived column, and `row` a view standing on the first.
struct Desk {
    korvane::testing::TempFolder folder;
    storage::Database database = OpenOrCreateDatabase(folder.Path());
    Periods periods = SomePeriods(2023);
    storage::TableView row = database.OpenTable(storage::tbl::StockSelection);
    int clock = 0;

    Desk() {
        AddEvaluationEntry(row, {"上证A股", "sh600000", "浦发银行"}, "最高价", periods);
        AddEvaluationEntry(row, {"深证A股", "sz000001", "平安银行"}, "最高价", periods);
        row.SetFilter(storage::EqualsClause(col::StockCode, "sh600000"));
    }

    std::string Now() { return "2024-09-20 10:0" + std::to_string(++clock) + ":00"; }

    // A run that stores `count` periods (1 .. count) and, when it gets to all ten, its summary.
    EvaluationRunRecord Run(int count, bool finish, int hits = 12) {
        std::vector<int> stored;
        for (int n = 1; n <= count; ++n) stored.push_back(n);
        return Run(stored, finish, hits);
    }
    EvaluationRunRecord Run(const std::vector<int>& stored, bool finish, int hits = 12) {
        EvaluationRunRecord run{Now(), std::nullopt};
        for (const int n : stored) StorePeriod(database, row, Measured(periods, n, hits), run);
        if (finish) StoreEvaluation(database, row, kId, Now(), run);
        return run;
    }

    UnfinishedPeriods Read() const { return ReadUnfinishedPeriods(database, row); }

    // The list's column for the first entry, as a list read afresh shows it.
    std::string Column() const {
        storage::ReadOptions options;
        options.derived = {UnfinishedPeriodsColumn()};
        options.filter = storage::EqualsClause(col::StockCode, "sh600000");
        return database.OpenTable(storage::tbl::StockSelection, options, storage::ViewAccess::ReadOnly)
            .GetText(kUnfinishedPeriodsColumn);
    }
};

TEST(EvaluationRuns, PeriodRangesAreWrittenAsRanges) {
    const struct {
        std::vector<int> periods;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{3}, "3"},
        {{1, 2, 3, 4, 5}, "1–5"},
        {{1, 3}, "1、3"},
        {{1, 2, 4, 7, 8, 9}, "1–2、4、7–9"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "1–10"},
    };
    for (const auto& c : cases) EXPECT_EQ(PeriodRangesText(c.periods), c.text);
}

TEST(EvaluationRuns, ThePeriodsOfARunThatDidNotFinishAreMarkedUntilAFinishedRunStoresThemAgain) {
    struct Step {
        const char* what;
        std::vector<int> periods;  // stored by the run, in this order
        bool finish;
        std::vector<int> marked;
        std::vector<std::size_t> runsStartedAt;  // the steps (from 0) whose runs the marks come from
    };
    const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<Step> steps = {
        {"a complete evaluation marks nothing", all, true, {}, {}},
        {"a re-evaluation stopped after five periods marks 1–5",
         {1, 2, 3, 4, 5},
         false,
         {1, 2, 3, 4, 5},
         {1}},
        {"a second one stopped after two: 1–2 from it, 3–5 still from the first",
         {1, 2},
         false,
         {1, 2, 3, 4, 5},
         {2, 1}},
        {"a re-evaluation that stores all ten but not its summary marks them all", all, false, all, {3}},
        {"a complete re-evaluation clears the marks", all, true, {}, {}},
        {"a stop before any period is stored leaves no record and changes nothing", {}, false, {}, {}},
        {"periods apart and out of order (no run stores so, the record allows it) make ranges apart",
         {10, 2, 3, 9, 5},
         false,
         {2, 3, 5, 9, 10},
         {6}},
    };
    Desk desk;
    std::vector<std::string> starts;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const EvaluationRunRecord run = desk.Run(step.periods, step.finish);
        starts.push_back(run.startTime);
        EXPECT_EQ(run.id.has_value(), !step.periods.empty());
        const UnfinishedPeriods read = desk.Read();
        EXPECT_EQ(read.periods, step.marked);
        ASSERT_EQ(read.runs.size(), step.runsStartedAt.size());
        for (std::size_t i = 0; i < read.runs.size(); ++i)
            EXPECT_EQ(read.runs[i].startTime, starts[step.runsStartedAt[i]]);
        // The list's column, computed by the engine, says the same.
        EXPECT_EQ(desk.Column(), PeriodRangesText(step.marked));
        // The other entry of the same periods has no run of its own.
        EXPECT_TRUE(ReadUnfinishedPeriods(desk.database, "sz000001", "最高价", desk.periods).Empty());
    }
    EXPECT_EQ(desk.Column(), "2–3、5、9–10");
    // Six runs stored periods; two of them finished.
    storage::TableView runs = desk.database.OpenTable(storage::tbl::EvaluationRun);
    EXPECT_EQ(runs.RecordCount(), 6u);
    int finished = 0;
    for (runs.First(); !runs.Eof(); runs.Next()) finished += runs.GetNumber(col::Finished) == 1.0;
    EXPECT_EQ(finished, 2);
}

TEST(EvaluationRuns, TheNoticeNamesEachRunThatDidNotFinishAndWhatTheGradeStandsFor) {
    UnfinishedPeriods unfinished;
    EXPECT_EQ(UnfinishedPeriodsNotice(unfinished, true), "");
    unfinished.runs = {{2, "2024-09-20 10:02:00", {1, 2}}, {1, "2024-09-20 10:01:00", {3, 4, 5}}};
    unfinished.periods = {1, 2, 3, 4, 5};
    EXPECT_EQ(
        UnfinishedPeriodsNotice(unfinished, true),
        "期间1–2来自一次未完成的评测（开始于 2024-09-20 10:02:00），期间3–5来自一次未完成的评测（开始于 "
        "2024-09-20 10:01:00），评测结果仍是上次完整评测的结果");
    // An entry without a grade has no earlier result to keep.
    unfinished.runs.pop_back();
    unfinished.periods = {1, 2};
    EXPECT_EQ(UnfinishedPeriodsNotice(unfinished, false),
              "期间1–2来自一次未完成的评测（开始于 2024-09-20 10:02:00），这只股票还没有完整的评测结果");
}

TEST(EvaluationRuns, EntriesFromBeforeRunsWereRecordedAndEntriesAddedAgainShowNoMarks) {
    Desk desk;
    // An entry evaluated before runs were recorded: accuracies and a grade, no run.
    desk.row.Edit();
    for (int n = 1; n <= forecast::kPeriodCount; ++n) desk.row.SetNumber(col::Accuracy(n), 55);
    desk.row.SetText(col::TestResult, "风险股");
    desk.row.SetText(col::TestStatus, "已评测");
    desk.row.Post();
    EXPECT_TRUE(desk.Read().Empty());
    EXPECT_EQ(desk.Column(), "");

    // Stopped after three periods, then deleted the way an older version deleted (the row alone) and
    // added again with the periods of a later day: the old run is not the new entry's.
    desk.Run(3, false);
    EXPECT_EQ(desk.Column(), "1–3");
    desk.row.Delete();
    const Periods later = SomePeriods(2024);
    AddEvaluationEntry(desk.row, {"上证A股", "sh600000", "浦发银行"}, "最高价", later);
    desk.row.SetFilter(storage::EqualsClause(col::StockCode, "sh600000"));
    EXPECT_TRUE(desk.Read().Empty());
    EXPECT_EQ(desk.Column(), "");
    EXPECT_EQ(ReadUnfinishedPeriods(desk.database, "sh600000", "最高价", desk.periods).periods,
              (std::vector<int>{1, 2, 3}))
        << "the old run is still there, under the old periods";
    EXPECT_TRUE(ReadUnfinishedPeriods(desk.database, "sh600000", "最低价", desk.periods).Empty());

    // Deleted through the list, an entry takes its runs along: added again with the same periods, it
    // starts clean. The other entry's runs stay.
    desk.periods = later;
    desk.Run(4, false);
    storage::TableView other = desk.database.OpenTable(storage::tbl::StockSelection);
    other.SetFilter(storage::EqualsClause(col::StockCode, "sz000001"));
    EvaluationRunRecord otherRun{"2024-09-20 11:00:00", std::nullopt};
    StorePeriod(desk.database, other, Measured(SomePeriods(2023), 1, 9), otherRun);
    const auto rows = [&](std::string_view table) { return desk.database.OpenTable(table).RecordCount(); };
    const std::size_t runsBefore = rows(storage::tbl::EvaluationRun);
    const std::size_t periodsBefore = rows(storage::tbl::EvaluationRunPeriod);
    DeleteEvaluationEntry(desk.database, desk.row);
    EXPECT_EQ(desk.row.RecordCount(), 0u);
    EXPECT_EQ(rows(storage::tbl::EvaluationRun), runsBefore - 1);
    EXPECT_EQ(rows(storage::tbl::EvaluationRunPeriod), periodsBefore - 4);
    AddEvaluationEntry(desk.row, {"上证A股", "sh600000", "浦发银行"}, "最高价", later);
    desk.row.SetFilter(storage::EqualsClause(col::StockCode, "sh600000"));
    EXPECT_TRUE(desk.Read().Empty());
    EXPECT_EQ(ReadUnfinishedPeriods(desk.database, other).periods, std::vector<int>{1});
}

TEST(EvaluationRuns, EachPeriodIsRecordedWithTheHitsAndTheOneSidedDaysAndNothingOfAFailedStore) {
    Desk desk;
    EvaluationRunRecord run{"2024-09-20 09:00:00", std::nullopt};
    // A period the row does not hold: nothing is stored, not even the run.
    FinishedPeriod wrong = Measured(desk.periods, 1, 12);
    wrong.span = "2020-01-02--2020-01-27";
    EXPECT_THROW(StorePeriod(desk.database, desk.row, wrong, run), std::invalid_argument);
    EXPECT_FALSE(run.id);
    EXPECT_EQ(desk.database.OpenTable(storage::tbl::EvaluationRun).RecordCount(), 0u);

    StorePeriod(desk.database, desk.row, Measured(desk.periods, 1, 12), run);
    FinishedPeriod unknown = Measured(desk.periods, 2, 15);
    unknown.baselines.modelVsClose.reset();
    unknown.baselines.modelVsMomentum.reset();
    StorePeriod(desk.database, desk.row, unknown, run);
    ASSERT_TRUE(run.id);

    storage::TableView stored = desk.database.OpenRow(storage::tbl::EvaluationRun, *run.id);
    EXPECT_EQ(stored.GetText(col::StockCode), "sh600000");
    EXPECT_EQ(stored.GetText(col::ForecastType), "最高价");
    EXPECT_EQ(stored.GetText(col::Period(10)), desk.periods[9]);
    EXPECT_EQ(stored.GetText(col::StartTime), "2024-09-20 09:00:00");
    EXPECT_EQ(stored.GetText(col::Finished), "0");

    const auto period = [&](int index) {
        return desk.database.OpenRowByKey(storage::tbl::EvaluationRunPeriod,
                                          {std::to_string(*run.id), std::to_string(index)});
    };
    const std::vector<std::pair<std::string_view, std::string>> first = {{col::PeriodText, desk.periods[0]},
                                                                         {col::TestDays, "20"},
                                                                         {col::ModelHits, "12"},
                                                                         {col::CloseHits, "10"},
                                                                         {col::MomentumHits, "8"},
                                                                         {col::ModelOnlyVsClose, "3"},
                                                                         {col::CloseOnly, "1"},
                                                                         {col::ModelOnlyVsMomentum, "6"},
                                                                         {col::MomentumOnly, "2"}};
    const storage::TableView one = period(1);
    for (const auto& [column, text] : first) EXPECT_EQ(one.GetText(column), text) << column;
    const storage::TableView two = period(2);
    EXPECT_EQ(two.GetText(col::ModelHits), "15");
    for (std::string_view column :
         {col::ModelOnlyVsClose, col::CloseOnly, col::ModelOnlyVsMomentum, col::MomentumOnly})
        EXPECT_TRUE(two.IsNull(column)) << column << ": not known is empty, not 0";

    // The summary that cannot be stored leaves the run unfinished.
    for (int n = 3; n <= 10; ++n) StorePeriod(desk.database, desk.row, Measured(desk.periods, n, 12), run);
    EXPECT_THROW(StoreEvaluation(desk.database, desk.row, std::string(51, 'k'), "2024-09-20 09:10:00", run),
                 storage::StorageError);
    EXPECT_EQ(desk.database.OpenRow(storage::tbl::EvaluationRun, *run.id).GetText(col::Finished), "0");
    EXPECT_EQ(desk.Column(), "1–10");
    StoreEvaluation(desk.database, desk.row, kId, "2024-09-20 09:10:00", run);
    EXPECT_EQ(desk.database.OpenRow(storage::tbl::EvaluationRun, *run.id).GetText(col::Finished), "1");
}

TEST(EvaluationRuns, AListViewShowsTheMarksOfARowAsSoonAsThePeriodIsStoredThroughIt) {
    Desk desk;
    desk.Run(10, true);
    // The evaluation list's view: the derived column read with the rows, and again when a row is saved.
    storage::ReadOptions options;
    options.derived = {UnfinishedPeriodsColumn()};
    options.columns = {std::string(col::StockCode), std::string(kUnfinishedPeriodsColumn)};
    storage::TableView list = desk.database.OpenTable(storage::tbl::StockSelection, options);
    ASSERT_EQ(list.GetText(col::StockCode), "sh600000");
    EXPECT_EQ(list.GetText(kUnfinishedPeriodsColumn), "");
    EvaluationRunRecord run{"2024-09-20 12:00:00", std::nullopt};
    StorePeriod(desk.database, list, Measured(desk.periods, 1, 14), run);
    StorePeriod(desk.database, list, Measured(desk.periods, 2, 14), run);
    EXPECT_EQ(list.GetText(kUnfinishedPeriodsColumn), "1–2");
    // Sorted on like a column of the table.
    list.SetSort(std::string(kUnfinishedPeriodsColumn) + " DESC");
    list.First();
    EXPECT_EQ(list.GetText(col::StockCode), "sh600000");
}

}  // namespace
}  // namespace korvane::tasks
