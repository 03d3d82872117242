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
#include "tasks/EvaluationList.h"
#include "tasks/EvaluationTask.h"
#include "tasks/Selection.h"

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

// Ten periods of 20 days, each with these hits and one-sided days (model first); nothing for one-sided
// days not known.
struct PeriodCounts {
    int model, close, momentum;
    std::optional<forecast::OneSidedDays> vsClose, vsMomentum;
};

FinishedPeriod Counted(const Periods& periods, int index, const PeriodCounts& counts) {
    FinishedPeriod period = Measured(periods, index, counts.model);
    period.baselines.closeHits = counts.close;
    period.baselines.momentumHits = counts.momentum;
    period.baselines.modelVsClose = counts.vsClose;
    period.baselines.modelVsMomentum = counts.vsMomentum;
    return period;
}

// The three figures of the lists' derived columns for the first entry, read on a worker's connection as
// the lists read them: rule accuracy, lead, verdict.
std::vector<std::string> MeasureColumns(const Desk& desk) {
    storage::ReadOptions options;
    options.derived = RuleMeasureColumns();
    options.filter = storage::EqualsClause(col::StockCode, "sh600000");
    options.columns = {std::string(kRuleAccuracyColumn), std::string(kRuleLeadColumn),
                       std::string(kRuleVerdictColumn)};
    const storage::TableView view =
        desk.database.OpenRows(desk.database.OpenReader().ReadRows(storage::tbl::StockSelection, options));
    return {view.GetText(kRuleAccuracyColumn), view.GetText(kRuleLeadColumn),
            view.GetText(kRuleVerdictColumn)};
}

std::vector<std::string> Figures(const std::optional<RuleMeasure>& measure) {
    if (!measure) return {"", "", ""};
    return {measure->RuleAccuracyText(), measure->LeadString(), measure->VerdictString()};
}

TEST(EvaluationRuns, TheMeasureJudgesTheModelAgainstTheBetterRuleOverTheLatestFinishedRun) {
    Desk desk;
    EXPECT_FALSE(ReadRuleMeasure(desk.database, desk.row)) << "not evaluated: no measure";
    EXPECT_EQ(MeasureColumns(desk), (std::vector<std::string>{"", "", ""}));

    // An earlier finished run, the latest finished one, and a later one that stopped half-way.
    desk.Run(10, true, 11);
    desk.Run(10, true, 14);
    desk.Run(5, false, 18);
    const std::optional<RuleMeasure> measure = ReadRuleMeasure(desk.database, desk.row);
    ASSERT_TRUE(measure);
    // Measured(): close 10, momentum 8 per period; vs close the model alone 14 - 10 + n, the rule alone n.
    EXPECT_EQ(measure->rule, forecast::TrivialRule::Close);
    EXPECT_EQ(measure->comparison.days, 200);
    EXPECT_EQ(measure->comparison.modelHits, 140);
    EXPECT_EQ(measure->comparison.ruleHits, 100);
    EXPECT_EQ(measure->comparison.modelOnly, 95);
    EXPECT_EQ(measure->comparison.ruleOnly, 55);
    EXPECT_TRUE(measure->tested);
    EXPECT_EQ(Figures(measure), (std::vector<std::string>{"50", "+20", "显著胜过规则"}));
    EXPECT_EQ(measure->PValueString(), forecast::PValueText(forecast::PairedSignTest(95, 55)));
    EXPECT_EQ(MeasureColumns(desk), Figures(measure)) << "the list's columns say what the measure says";
    EXPECT_EQ(RuleMeasureLine(*measure),
              "收盘价规则 200 天：模型对 140 天，规则对 100 天；只有模型对 95 天，只有规则对 55 "
              "天：显著胜过规则（p = " +
                  measure->PValueString() + "）");
    // The other entry, of the same periods, is judged on its own runs only.
    storage::TableView other = desk.database.OpenTable(storage::tbl::StockSelection);
    other.SetFilter(storage::EqualsClause(col::StockCode, "sz000001"));
    EXPECT_FALSE(ReadRuleMeasure(desk.database, other));
}

TEST(EvaluationRuns, TheBetterRuleIsTheOneWithMoreHitsATieGoingToTheCloseRule) {
    const struct {
        const char* what;
        PeriodCounts counts;
        forecast::TrivialRule rule;
        std::vector<std::string> figures;
        bool tested;
    } cases[] = {
        // Per period model 12, close 10, momentum 13: momentum's one-sided days (0:1) decide, not the
        // close rule's (4:2, which would be ahead).
        {"momentum ahead of the close rule",
         {12, 10, 13, forecast::OneSidedDays{4, 2}, forecast::OneSidedDays{0, 1}},
         forecast::TrivialRule::Momentum,
         {"65", "-5", "显著不如规则"},
         true},
        // A tie: the close rule (3:2, no difference), not momentum (1:0, which would be ahead).
        {"a tie goes to the close rule",
         {12, 11, 11, forecast::OneSidedDays{3, 2}, forecast::OneSidedDays{1, 0}},
         forecast::TrivialRule::Close,
         {"55", "+5", "与规则无显著差异"},
         true},
        // A run imported from a file written before the one-sided days were counted.
        {"one-sided days not known: the average and the lead, no verdict",
         {9, 10, 8, std::nullopt, std::nullopt},
         forecast::TrivialRule::Close,
         {"50", "-5", "—"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Desk desk;
        EvaluationRunRecord run{desk.Now(), std::nullopt};
        for (int n = 1; n <= forecast::kPeriodCount; ++n)
            StorePeriod(desk.database, desk.row, Counted(desk.periods, n, c.counts), run);
        StoreEvaluation(desk.database, desk.row, kId, desk.Now(), run);
        const std::optional<RuleMeasure> measure = ReadRuleMeasure(desk.database, desk.row);
        ASSERT_TRUE(measure);
        EXPECT_EQ(measure->rule, c.rule);
        EXPECT_EQ(measure->tested, c.tested);
        EXPECT_EQ(Figures(measure), c.figures);
        EXPECT_EQ(MeasureColumns(desk), c.figures);
        if (!c.tested) {
            EXPECT_EQ(measure->PValueString(), "—");
        }
    }
}

TEST(EvaluationRuns, AnEntryFromBeforeRunsWereRecordedShowsTheRulesAverageAndTheLeadWithoutAVerdict) {
    Desk desk;
    // Its baselines, as an earlier version stored them, and one of an earlier entry's other periods.
    storage::TableView baselines = desk.database.OpenTable(storage::tbl::EvaluationBaseline);
    const auto add = [&](int index, const std::string& span, int model, int close, int momentum) {
        baselines.Append();
        baselines.SetText(col::StockCode, "sh600000");
        baselines.SetText(col::ForecastType, "最高价");
        baselines.SetNumber(col::PeriodIndex, index);
        baselines.SetText(col::PeriodText, span);
        baselines.SetNumber(col::TestDays, 20);
        baselines.SetNumber(col::ModelHits, model);
        baselines.SetNumber(col::CloseHits, close);
        baselines.SetNumber(col::MomentumHits, momentum);
        baselines.Post();
    };
    for (int n = 1; n <= 9; ++n) add(n, desk.periods[static_cast<std::size_t>(n - 1)], 13, 12, 14);
    add(10, "2020-01-02--2020-01-27", 0, 0, 20);
    // 180 days: model 117, close 108, momentum 126 (the better rule); lead (117 - 126) / 180 = -5.
    const std::optional<RuleMeasure> measure = ReadRuleMeasure(desk.database, desk.row);
    ASSERT_TRUE(measure);
    EXPECT_EQ(measure->rule, forecast::TrivialRule::Momentum);
    EXPECT_FALSE(measure->tested);
    EXPECT_EQ(Figures(measure), (std::vector<std::string>{"70", "-5", "—"}));
    EXPECT_EQ(measure->PValueString(), "—");
    EXPECT_EQ(MeasureColumns(desk), Figures(measure));
    EXPECT_EQ(RuleMeasureLine(*measure), "动量规则：领先 -5 点（重新评测后才有配对检验）");

    // A run that stops half-way measures periods of its own: no figures until one finishes.
    desk.Run(3, false);
    EXPECT_FALSE(ReadRuleMeasure(desk.database, desk.row));
    EXPECT_EQ(MeasureColumns(desk), (std::vector<std::string>{"", "", ""}));
}

TEST(EvaluationRuns, SmartSelectionSortsByTheLeadShowsOnlyTheStocksAheadAndStillSavesThePoolMark) {
    Desk desk;
    // sh600000 ahead (+20); sz000001 behind on hits, no significant difference (-5); sh600004 evaluated
    // before runs were recorded, with no verdict (0); sh600005 not evaluated.
    desk.Run(10, true, 14);
    storage::TableView other = desk.database.OpenTable(storage::tbl::StockSelection);
    other.SetFilter(storage::EqualsClause(col::StockCode, "sz000001"));
    EvaluationRunRecord run{desk.Now(), std::nullopt};
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        StorePeriod(desk.database, other, Measured(desk.periods, n, 9), run);
    StoreEvaluation(desk.database, other, kId, desk.Now(), run);
    AddEvaluationEntry(other, {"上证A股", "sh600004", "国际机场"}, "最高价", desk.periods);
    other.SetFilter(storage::EqualsClause(col::StockCode, "sh600004"));
    other.Edit();
    other.SetText(col::TestStatus, "已评测");
    other.SetText(col::TestResult, "一般股");
    other.Post();
    storage::TableView baseline = desk.database.OpenTable(storage::tbl::EvaluationBaseline);
    baseline.Append();
    baseline.SetText(col::StockCode, "sh600004");
    baseline.SetText(col::ForecastType, "最高价");
    baseline.SetNumber(col::PeriodIndex, 1);
    baseline.SetText(col::PeriodText, desk.periods[0]);
    baseline.SetNumber(col::TestDays, 20);
    baseline.SetNumber(col::ModelHits, 10);
    baseline.SetNumber(col::CloseHits, 10);
    baseline.SetNumber(col::MomentumHits, 10);
    baseline.Post();
    AddEvaluationEntry(other, {"上证A股", "sh600005", "包钢股份"}, "最高价", desk.periods);

    // As the window reads it: on a worker, then adopted by a view of the interface's connection.
    const ListDefinition list = SelectionListDefinition();
    storage::ReadOptions options;
    options.derived = list.derived;
    options.filter = FixedFilterText(list);
    storage::TableView view =
        desk.database.OpenRows(desk.database.OpenReader().ReadRows(storage::tbl::StockSelection, options));
    const auto lead = std::find_if(list.orders.begin(), list.orders.end(),
                                   [](const ListOrder& o) { return o.caption == "按领先规则"; });
    ASSERT_NE(lead, list.orders.end());
    view.SetSort(lead->sort);
    const auto shown = [&] {
        std::vector<std::string> rows;
        for (view.First(); !view.Eof(); view.Next())
            rows.push_back(view.GetText(col::StockCode) + " " + view.GetText(kRuleLeadColumn) + " " +
                           view.GetText(kRuleVerdictColumn));
        return rows;
    };
    EXPECT_EQ(shown(), (std::vector<std::string>{"sh600000 +20 显著胜过规则", "sh600004 0 —",
                                                 "sz000001 -5 与规则无显著差异"}));

    // The choice of the stocks ahead, beside the other boxes; the stocks compared are those with a verdict.
    std::vector<std::string> texts(list.filters.size());
    texts.back() = "显著胜过规则";
    view.SetFilter(ListFilterText(list, texts));
    EXPECT_EQ(shown(), (std::vector<std::string>{"sh600000 +20 显著胜过规则"}));
    EXPECT_EQ(ComparedWithRule(list, texts, view), 2u);
    texts[1] = "sz";
    EXPECT_EQ(ComparedWithRule(list, texts, view), 1u);
    EXPECT_EQ(view.RecordCount(), 1u) << "counting changes nothing shown";

    // The pool mark saves through the view with the derived columns, which the saved row reads again.
    view.First();
    SetPoolMark(view, true);
    EXPECT_EQ(view.GetText(kRuleVerdictColumn), "显著胜过规则");
    EXPECT_EQ(
        desk.database.OpenRowByKey(storage::tbl::StockSelection, {"sh600000", "最高价"}).GetText(col::IsPool),
        "√");
}

}  // namespace
}  // namespace korvane::tasks
