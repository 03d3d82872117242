// The filters, orders and batch steps of the forecast list, on a real table view.
#include <gtest/gtest.h>

#include "storage/Columns.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/ForecastList.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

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
    for (const Case& c : cases) {
        view.SetFilter(ContainsFilter({{col::StockName, c.typed}, {col::ForecastType, ""}}));
        EXPECT_EQ(view.RecordCount(), c.rows) << c.typed;
    }
    EXPECT_EQ(ContainsFilter({{col::StockType, " 上证 "}, {col::StockCode, ""}, {col::StockName, "a"}}),
              "StockType like '%上证%' and StockName like '%a%'");
}

TEST(ForecastList, EveryOrderParsesAndTheGridShowsEighteenColumns) {
    testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    for (const ListOrder& order : kForecastListOrders)
        EXPECT_NO_THROW(view.SetSort(order.sort)) << order.caption;
    EXPECT_EQ(ForecastListColumns().size(), 18u);
    EXPECT_EQ(ForecastListColumns()[12].alignment, CellAlignment::Left);
    EXPECT_EQ(RecordCountText(0), "记录数：[0]");
}

TEST(ForecastList, ABatchMovesPastAnEntryThatStaysAndTakesTheOneThatReplacedALeaver) {
    EXPECT_EQ(NextBatchPosition(0, true, 3), 1u);   // trained, still in view
    EXPECT_EQ(NextBatchPosition(0, false, 2), 0u);  // left the view: its follower took its place
    EXPECT_EQ(NextBatchPosition(2, true, 3), std::nullopt);
    EXPECT_EQ(NextBatchPosition(2, false, 2), std::nullopt);  // the last one left
    EXPECT_EQ(NextBatchPosition(0, false, 0), std::nullopt);
}

}  // namespace
}  // namespace korvane::tasks
