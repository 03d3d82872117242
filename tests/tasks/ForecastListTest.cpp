// The filters, orders and batch steps of the forecast list, on a real table view.
#include <gtest/gtest.h>

#include <iterator>

#include "storage/Columns.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/ForecastList.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

// Three names carry a quote, a percent sign and CJK text, so each typed case below checks that
// such characters match literally and only in their own row.
TEST(ForecastList, FilterTextMatchesOnlyWhatWasTyped) {
    testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    for (const char* name : {"O'Neil", "50%折扣", "平安银行"}) {
        view.Append();
        view.SetText(col::StockCode, std::string("sz00000") + std::to_string(view.RecordCount()));
        view.SetText(col::StockName, name);
        view.SetText(col::ForecastType, "最高价");
        view.SetText(col::TrainEndDate, "2024-09-19");
        view.Post();
    }
    struct Case {
        const char* typed;
        std::size_t rows;
    } cases[] = {{"'", 1}, {"O'N", 1}, {"%", 1}, {"0%折", 1}, {"  平安 ", 1}, {"", 3}, {"   ", 3}, {"X", 0}};
    // "'" and "%" each find one row, so neither breaks the condition nor acts as a wildcard; "  平安
    // " is trimmed before matching; empty or blank text adds no condition, so all three rows stay.
    for (const Case& c : cases) {
        // The empty ForecastType term adds no condition of its own, so only the typed name narrows
        // the rows.
        view.SetFilter(ContainsFilter({{col::StockName, c.typed}, {col::ForecastType, ""}}));
        EXPECT_EQ(view.RecordCount(), c.rows) << c.typed;
    }
    // Blank terms drop out; the rest are trimmed, wrapped in %...% and joined with " and " in the
    // order given.
    EXPECT_EQ(ContainsFilter({{col::StockType, " 上证 "}, {col::StockCode, ""}, {col::StockName, "a"}}),
              "StockType like '%上证%' and StockName like '%a%'");
}

TEST(ForecastList, EveryOrderParsesAndTheGridShowsEighteenColumns) {
    testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    // Every sort string in kForecastListOrders must be accepted by a real view, not only built.
    for (const ListOrder& order : kForecastListOrders)
        EXPECT_NO_THROW(view.SetSort(order.sort)) << order.caption;
    EXPECT_EQ(ForecastListColumns().size(), 18u);
    EXPECT_EQ(ForecastListColumns()[12].alignment, CellAlignment::Left);
    EXPECT_EQ(RecordCountText(0), "记录数：[0]");
}

// Four rows whose figures cross, so that each order gives another pair of first and last rows.
TEST(ForecastList, EachOrderPutsTheRowWithTheBestOfItsColumnFirst) {
    testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    const struct {
        const char* code;
        const char* forecastAccuracy;
        const char* trendAccuracy;
        double above60, avg, min, max;
    } rows[] = {
        // Text accuracies compare as numbers: "100" above "95", "9" below "85".
        {"sh600003", "100", "9", 10, 50, 40, 60},
        {"sh600002", "95", "85", 70, 45, 20, 99},
        {"sh600004", "9", "60", 90, 80, 30, 70},
        {"sh600001", "40", "50", 20, 40, 45, 50},
    };
    for (const auto& r : rows) {
        view.Append();
        view.SetText(col::StockType, "上证A股");
        view.SetText(col::StockCode, r.code);
        view.SetText(col::ForecastType, "最高价");
        view.SetText(col::TrainEndDate, "2024-09-19");
        view.SetText(col::ForecastAccuracy, r.forecastAccuracy);
        view.SetText(col::TrainBestTrendAccuracy, r.trendAccuracy);
        view.SetNumber(col::AccuracyAbove60, r.above60);
        view.SetNumber(col::AccuracyAvg, r.avg);
        view.SetNumber(col::AccuracyMin, r.min);
        view.SetNumber(col::AccuracyMax, r.max);
        view.Post();
    }
    // The expected rows follow kForecastListOrders index by index: code ascends and every other
    // order descends. For example, AccuracyMin puts 45 (sh600001) first and 20 (sh600002) last,
    // while AccuracyMax puts 99 (sh600002) first and 50 (sh600001) last.
    const struct {
        const char* caption;
        const char* first;
        const char* last;
    } expected[] = {
        {"按股票代码", "sh600001", "sh600004"},
        {"按预测趋势准确度", "sh600003", "sh600004"},
        {"按训练趋势准确度", "sh600002", "sh600003"},
        {"按准确度超过60%的概率", "sh600004", "sh600003"},
        {"按平均准确度", "sh600004", "sh600001"},
        {"按最低准确度", "sh600001", "sh600002"},  // AccuracyMin, not AccuracyMax or the average
        {"按最高准确度", "sh600002", "sh600001"},
    };
    // Equal sizes keep the index within expected; ASSERT stops the test before the loop could read
    // past it.
    ASSERT_EQ(std::size(expected), kForecastListOrders.size());
    for (std::size_t i = 0; i < kForecastListOrders.size(); ++i) {
        SCOPED_TRACE(expected[i].caption);
        EXPECT_EQ(kForecastListOrders[i].caption, expected[i].caption);
        // The same view is sorted again on each pass, so First and Last read the two ends of that
        // order over all four rows.
        view.SetSort(kForecastListOrders[i].sort);
        view.First();
        EXPECT_EQ(view.GetText(col::StockCode), expected[i].first);
        view.Last();
        EXPECT_EQ(view.GetText(col::StockCode), expected[i].last);
    }
}

// If the trained entry still shows, the batch steps to the next position. If it left the filtered
// view, its follower moved into the same position, so the batch stays there. Either way the result
// is nullopt once the position reaches the count: (2, true, 3) would give 3, which is not below 3.
TEST(ForecastList, ABatchMovesPastAnEntryThatStaysAndTakesTheOneThatReplacedALeaver) {
    EXPECT_EQ(NextBatchPosition(0, true, 3), 1u);   // trained, still in view
    EXPECT_EQ(NextBatchPosition(0, false, 2), 0u);  // left the view: its follower took its place
    EXPECT_EQ(NextBatchPosition(2, true, 3), std::nullopt);
    EXPECT_EQ(NextBatchPosition(2, false, 2), std::nullopt);  // the last one left
    EXPECT_EQ(NextBatchPosition(0, false, 0), std::nullopt);
}

}  // namespace
}  // namespace korvane::tasks
