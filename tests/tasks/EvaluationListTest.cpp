// The filters, orders and columns of the evaluation list and of the securities list of its add window,
// on a real table view.
#include <gtest/gtest.h>

#include <iterator>

#include "storage/Columns.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/EvaluationList.h"
#include "tasks/EvaluationRuns.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

// Tests the evaluation list on a real table view: its 34 grid columns, its six filter boxes, its
// four derived columns, and every sort order, using rows whose figures cross so each order picks a
// different first and last row. They also check the filter text built from the boxes, the
// securities list of the add window and its cursor, and the wording of the batch-add summary. Row
// and AddRow supply the test rows; the derived columns have to be passed when the table is opened
// so that their orders can sort.
struct Row {
    const char* type;
    const char* code;
    const char* forecastType;
    const char* status;
    double above60, avg, min, max;
};

// Sets only the columns the orders and filters read; all other columns keep their defaults.
void AddRow(storage::TableView& view, const Row& r) {
    view.Append();
    view.SetText(col::StockType, r.type);
    view.SetText(col::StockCode, r.code);
    view.SetText(col::ForecastType, r.forecastType);
    view.SetText(col::TestStatus, r.status);
    view.SetNumber(col::AccuracyAbove60, r.above60);
    view.SetNumber(col::AccuracyAvg, r.avg);
    view.SetNumber(col::AccuracyMin, r.min);
    view.SetNumber(col::AccuracyMax, r.max);
    view.Post();
}

TEST(EvaluationList, TheGridShowsThirtyColumnsThenTheUnfinishedPeriodsWithTheGradeColouredAndNoPoolMark) {
    // Thirty table columns come first, with Accuracy1 to Accuracy10 at positions 10 to 19 and
    // Period1 to Period10 at 20 to 29, followed by the four derived columns.
    const GridColumns columns = EvaluationListColumns();
    ASSERT_EQ(columns.size(), 34u);
    EXPECT_EQ(columns[5].column, col::TestResult);
    EXPECT_EQ(columns[5].colour, ColourRule::GradeBackground);
    EXPECT_EQ(columns[6].caption, "准确度超过60%的概率(%)");
    EXPECT_EQ(columns[10].caption, "预测准确度1(%)");
    EXPECT_EQ(columns[19].column, "Accuracy10");
    EXPECT_EQ(columns[20].caption, "预测期间1");
    EXPECT_EQ(columns[29].column, "Period10");
    EXPECT_EQ(columns[30].caption, "未完成评测的期间");
    EXPECT_EQ(columns[30].column, kUnfinishedPeriodsColumn);
    // Then the model against the better rule.
    EXPECT_EQ(columns[31].caption, "规则准确率(%)");
    EXPECT_EQ(columns[31].column, kRuleAccuracyColumn);
    EXPECT_EQ(columns[32].caption, "领先规则(点)");
    EXPECT_EQ(columns[32].column, kRuleLeadColumn);
    EXPECT_EQ(columns[33].caption, "对比规则");
    EXPECT_EQ(columns[33].column, kRuleVerdictColumn);
    // Every column is centred, only the test result is coloured, and the pool mark is never shown.
    for (const GridColumn& c : columns) {
        EXPECT_NE(c.column, col::IsPool);
        EXPECT_EQ(c.alignment, CellAlignment::Center) << c.caption;
        if (c.column != col::TestResult) {
            EXPECT_EQ(c.colour, ColourRule::None) << c.caption;
        }
    }
    const ListDefinition list = EvaluationListDefinition();
    const char* names[] = {"cStockType",    "cStockCode",  "cStockName",
                           "cForecastType", "cTestStatus", "cTestResult"};
    ASSERT_EQ(list.filters.size(), std::size(names));
    for (std::size_t i = 0; i < list.filters.size(); ++i) EXPECT_EQ(list.filters[i].name, names[i]);
    // The list reads the column its table lacks.
    ASSERT_EQ(list.derived.size(), 4u);
    EXPECT_EQ(list.derived[0].name, kUnfinishedPeriodsColumn);
    EXPECT_EQ(list.derived[1].name, kRuleAccuracyColumn);
    EXPECT_EQ(list.derived[2].name, kRuleLeadColumn);
    EXPECT_EQ(list.derived[3].name, kRuleVerdictColumn);
    // The two numbers sort as numbers.
    EXPECT_TRUE(list.derived[1].sortsAsNumber);
    EXPECT_TRUE(list.derived[2].sortsAsNumber);
}

// Four rows whose figures cross, so that each order gives another pair of first and last rows; two of
// them tie on every figure and fall back on type, code and price type.
TEST(EvaluationList, EachOrderPutsTheRowWithTheBestOfItsColumnFirst) {
    testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::ReadOptions options;
    // The derived columns must be given when the view is opened, or the order by lead would have
    // no column to sort on.
    options.derived = EvaluationListDerived();
    storage::TableView view = database.OpenTable(storage::tbl::StockSelection, options);
    // Sorted by each figure from best to worst: the chance above 60 puts the sh600004 pair (90)
    // first and sh600003 (10) last; the average puts the pair (80) first and sh600001 (40) last.
    // The minimum puts sh600001 (45) first and sh600002 (20) last. The maximum puts sh600002 (99)
    // first and sh600001 (50) last. The tied sh600004 pair falls back on price type, with 最低价
    // before 最高价.
    const Row rows[] = {
        {"上证A股", "sh600003", "最高价", "已评测", 10, 50, 40, 60},
        {"上证A股", "sh600002", "最高价", "已评测", 70, 45, 20, 99},
        {"上证A股", "sh600004", "最低价", "已评测", 90, 80, 30, 70},
        {"上证A股", "sh600004", "最高价", "已评测", 90, 80, 30, 70},
        {"上证A股", "sh600001", "最高价", "已评测", 20, 40, 45, 50},
    };
    for (const Row& r : rows) AddRow(view, r);
    const struct {
        const char* caption;
        const char* first;
        const char* firstType;
        const char* last;
    } expected[] = {
        {"按股票代码", "sh600001", "最高价", "sh600004"},
        {"按准确度超过60%的概率", "sh600004", "最低价", "sh600003"},
        {"按平均准确度", "sh600004", "最低价", "sh600001"},
        {"按最低准确度", "sh600001", "最高价", "sh600002"},
        {"按最高准确度", "sh600002", "最高价", "sh600001"},
        // No entry here has a run: all without a lead, in the order of the code (sorted by the lead in
        // the test of the runs).
        {"按领先规则", "sh600001", "最高价", "sh600004"},
    };
    // Every predefined order must have a matching expected row.
    ASSERT_EQ(std::size(expected), kEvaluationListOrders.size());
    for (std::size_t i = 0; i < kEvaluationListOrders.size(); ++i) {
        SCOPED_TRACE(expected[i].caption);
        EXPECT_EQ(kEvaluationListOrders[i].caption, expected[i].caption);
        view.SetSort(kEvaluationListOrders[i].sort);
        view.First();
        EXPECT_EQ(view.GetText(col::StockCode), expected[i].first);
        EXPECT_EQ(view.GetText(col::ForecastType), expected[i].firstType);
        view.Last();
        EXPECT_EQ(view.GetText(col::StockCode), expected[i].last);
    }
}

TEST(EvaluationList, TypeAndStatusMakeTwoClausesInTheOrderOfTheBoxes) {
    const ListDefinition list = EvaluationListDefinition();
    // Empty boxes are skipped, and blanks around a value are trimmed. Each remaining value becomes
    // a like clause, joined with and in the order of the boxes.
    EXPECT_EQ(ListFilterText(list, {"上证A股", "", "", "", " 已评测 ", ""}),
              "StockType like '%上证A股%' and TestStatus like '%已评测%'");
    EXPECT_EQ(ListFilterText(list, {"", "60", "", "", "", ""}), "StockCode like '%60%'");
}

TEST(EvaluationList, TheSecuritiesShowInCodeOrderAndAreTakenWithoutMovingTheCursor) {
    testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView securities = database.OpenTable(storage::tbl::StockInfo);
    const ListDefinition list = SecuritiesListDefinition();
    // The securities list offers no orders to choose from; it is always sorted by its fixed sort.
    EXPECT_TRUE(list.orders.empty());
    securities.SetSort(list.sort);
    // The second box is the code, so sh60000 matches every code that contains it, at least two
    // here.
    securities.SetFilter(ListFilterText(list, {"", "sh60000", ""}));
    ASSERT_GE(securities.RecordCount(), 2u);
    // The cursor is put on the last row before SecuritiesInView so the test can check that
    // collecting the rows leaves it there.
    securities.Last();
    const std::vector<Security> inView = SecuritiesInView(securities);
    ASSERT_EQ(inView.size(), securities.RecordCount());
    for (std::size_t i = 1; i < inView.size(); ++i) EXPECT_LT(inView[i - 1].stockCode, inView[i].stockCode);
    EXPECT_EQ(inView.front().stockCode, "sh600000");
    EXPECT_EQ(inView.front().stockType, "上证A股");
    EXPECT_EQ(securities.Position(), securities.RecordCount() - 1);  // still on the last row
}

TEST(EvaluationList, TheBatchAddSummaryCountsEveryOutcome) {
    // 1 + 1 + 1 covers all 3, so no unprocessed part appears, and without a failed save there is
    // no save part either. In the second case 2 + 1 + 1 = 4 of 9 are handled, so 5 are counted as
    // unprocessed.
    EXPECT_EQ(BatchAddSummary({.total = 3, .added = 1, .duplicate = 1, .tooShort = 1}),
              "批量增加结束：增加 1 条，已存在 1 条，历史数据不足 1 条，下载失败 0 条。");
    EXPECT_EQ(BatchAddSummary({.total = 9, .added = 2, .failedDownload = 1, .failedSave = 1}),
              "批量增加结束：增加 2 条，已存在 0 条，历史数据不足 0 条，下载失败 1 条，保存失败 1 条，未处理 "
              "5 条。");
}

}  // namespace
}  // namespace korvane::tasks
