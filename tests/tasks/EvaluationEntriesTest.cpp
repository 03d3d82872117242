// Evaluation entries: a security becomes a StockSelection row with its ten periods, once per price type.
#include <gtest/gtest.h>

#include "storage/Columns.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/EvaluationEntries.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

// Tests that a security and its ten evaluation periods, taken from trading dates in a CSV bar
// file, become one StockSelection row per price type. A second row for the same security and price
// type must be refused as a duplicate. The saved row must hold the trimmed name, default status
// and pool mark, the periods in order and empty accuracy columns. A bar file that cannot be read
// must give back a reason instead of dates.
const std::string kBars = KORVANE_DATA_DIR "/kline/sh000001.csv";

// EvaluationPeriods gives nothing when there are too few dates; throwing turns that into a test
// failure instead of reading an empty optional.
std::array<std::string, forecast::kPeriodCount> PeriodsOf(const std::vector<std::string>& dates) {
    const auto periods = forecast::EvaluationPeriods(dates);
    if (!periods) throw std::logic_error("too few dates");
    return *periods;
}

TEST(EvaluationEntries, AnEntryPerSecurityAndPriceTypeWithItsPeriods) {
    korvane::testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView selections = database.OpenTable(storage::tbl::StockSelection);
    CsvFileSource source(kBars);
    // LoadTradingDates returns either the dates or a text saying why they could not be loaded.
    const auto dates = LoadTradingDates(source, "sh000001", "2024-09-19", {});
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(dates));
    const auto periods = PeriodsOf(std::get<std::vector<std::string>>(dates));
    // The tenth period must end at the requested date.
    EXPECT_EQ(periods[9].substr(12), "2024-09-19");

    // The securities list holds the names padded as the data came; the entry keeps them trimmed.
    storage::TableView info = database.OpenTable(storage::tbl::StockInfo, storage::ViewAccess::ReadOnly);
    info.SetFilter("StockCode = 'sh000001'");
    ASSERT_FALSE(info.Eof());
    const Security security = SecurityFromRow(info);
    EXPECT_EQ(security.stockCode, "sh000001");

    // The same security and price type is refused a second time; the other price type is a new
    // entry, so two rows exist.
    EXPECT_EQ(AddEvaluationEntry(selections, security, "最高价", periods), AddResult::Added);
    EXPECT_EQ(AddEvaluationEntry(selections, security, "最高价", periods), AddResult::Duplicate);
    EXPECT_EQ(AddEvaluationEntry(selections, security, "最低价", periods), AddResult::Added);
    ASSERT_EQ(selections.RecordCount(), 2U);

    // A fresh read-only view checks what was actually stored, not what is still pending in the
    // writing view.
    storage::TableView reread =
        database.OpenTable(storage::tbl::StockSelection, storage::ViewAccess::ReadOnly);
    ASSERT_EQ(reread.RecordCount(), 2U);
    reread.SetFilter("ForecastType = '最低价'");
    ASSERT_EQ(reread.RecordCount(), 1U);
    EXPECT_EQ(reread.GetText(col::StockName), security.stockName);
    // A new entry starts unevaluated, with a single blank as its pool mark, and each Period column
    // holds the matching period in order.
    EXPECT_EQ(reread.GetText(col::TestStatus), "未评测");
    EXPECT_EQ(reread.GetText(col::IsPool), " ");
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        EXPECT_EQ(reread.GetText(col::Period(n)), periods[static_cast<std::size_t>(n - 1)]) << n;
        EXPECT_EQ(reread.GetText(col::Accuracy(n)), "") << n;
    }
    for (const std::string_view column :
         {col::TestResult, col::AccuracyAbove60, col::AccuracyAvg, col::AccuracyMin, col::AccuracyMax})
        EXPECT_EQ(reread.GetText(column), "") << column;
}

// A bar file that does not exist must give a non-empty reason rather than an empty date list.
TEST(EvaluationEntries, AFailedLoadSaysWhyInsteadOfGivingDates) {
    korvane::testing::TempFolder folder;
    CsvFileSource missing(folder.Path() / "none.csv");
    const auto dates = LoadTradingDates(missing, "sh000001", "2024-09-19", {});
    ASSERT_TRUE(std::holds_alternative<std::string>(dates));
    EXPECT_FALSE(std::get<std::string>(dates).empty());
}

}  // namespace
}  // namespace korvane::tasks
