// The dashboard's rules without windows: filter and order of the local rows, records of both sources,
// pages, colours, chart points and the readout.
#include <gtest/gtest.h>

#include "storage/Columns.h"
#include "support/DemoForecasts.h"
#include "support/TempFolder.h"
#include "tasks/Dashboard.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

// Tests the dashboard logic that needs no window: the filter text and sort for locally trained
// forecasts, and building DashboardRecords from table rows and from cloud report records. Both
// kinds of record must reject a missing or non-numeric value, naming the stock. They also test
// page buttons and page positions, accuracy and trend colours, chart lines with the extra next-day
// point, and the hover readout that finds the nearest chart point and formats its text.
TEST(Dashboard, TheLocalFilterKeepsTrainedForecastsOfTheChosenTypes) {
    // A selector of 全部 adds no clause, so only the trained-and-dated conditions remain.
    EXPECT_EQ(LocalDashboardFilter("全部", "全部"), "TrainStatus = '已训练' and ForecastDate<>''");
    EXPECT_EQ(LocalDashboardFilter("上证A股", "全部"),
              "StockType = '上证A股' and TrainStatus = '已训练' and ForecastDate<>''");
    EXPECT_EQ(LocalDashboardFilter("全部", "最低价"),
              "ForecastType = '最低价' and TrainStatus = '已训练' and ForecastDate<>''");
    // Each single quote in the value is doubled, so the injected text stays a literal and cannot
    // end the clause.
    EXPECT_EQ(LocalDashboardFilter("x' or '1'='1", "全部"),
              "StockType = 'x'' or ''1''=''1' and TrainStatus = '已训练' and ForecastDate<>''")
        << "a quote stays inside the value";
}

TEST(Dashboard, LocalRowsComeLatestDateFirstThenByAccuracyAsANumber) {
    korvane::testing::TempFolder home;
    const storage::Database database = OpenOrCreateDatabase(home.Path());
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    struct Row {
        const char* code;
        const char* date;
        const char* accuracy;
        const char* status;
    };
    // sh600005 is untrained and sh600006 has no forecast date, so the filter drops both. Among the
    // rows dated 2024-09-19, numeric order puts 100, then 95, then 5; as text "5" would come
    // before "95". The row dated 2024-09-18 comes last.
    const Row rows[] = {
        {"sh600001", "2024-09-18", "100", "已训练"}, {"sh600002", "2024-09-19", "5", "已训练"},
        {"sh600003", "2024-09-19", "95", "已训练"},  {"sh600004", "2024-09-19", "100", "已训练"},
        {"sh600005", "2024-09-19", "100", "未训练"}, {"sh600006", "", "100", "已训练"}};
    for (const Row& r : rows) {
        view.Append();
        view.SetText(col::StockCode, r.code);
        view.SetText(col::ForecastType, "最高价");
        view.SetText(col::TrainEndDate, "2024-08-20");
        view.SetText(col::TrainStatus, r.status);
        view.SetText(col::ForecastDate, r.date);
        view.SetText(col::ForecastAccuracy, r.accuracy);
        view.Post();
    }
    view.SetFilter(LocalDashboardFilter("全部", "全部"));
    view.SetSort(kDashboardSort);
    std::vector<std::string> order;
    for (view.First(); !view.Eof(); view.Next()) order.push_back(RecordFromRow(view).stockCode);
    EXPECT_EQ(order, (std::vector<std::string>{"sh600004", "sh600003", "sh600002", "sh600001"}));

    // The first row after sorting is edited to hold a non-numeric accuracy, which RecordFromRow
    // must reject.
    view.First();
    view.Edit();
    view.SetText(col::ForecastAccuracy, "n/a");
    view.Post();
    view.First();
    EXPECT_THROW(RecordFromRow(view), DashboardError);
}

// A report record with every attribute the dashboard reads: 21 dates and real values (index 0 to
// 20) and 22 forecasts (index 0 to 21), so Forecast21 is 41 and Date20 is 24-08-30.
ReportRecord CompleteRecord() {
    ReportRecord r = {
        {"StockCode", "sz000001"},      {"StockName", "平安银行"},     {"StockType", "深证A股"},
        {"ForecastType", "最低价"},     {"ForecastAccuracy", "49.99"}, {"ForecastDate", "2024-09-19"},
        {"ForecastTrend", "持平  ＝9"}, {"ForecastStrategy", "持股"},  {"ForecastStatus", "未结束"}};
    for (int i = 0; i <= 20; ++i) {
        r["Date" + std::to_string(i)] = "24-08-" + std::to_string(10 + i);
        r["Real" + std::to_string(i)] = std::to_string(10 + i);
    }
    for (int i = 0; i <= 21; ++i) r["Forecast" + std::to_string(i)] = std::to_string(20 + i);
    return r;
}

TEST(Dashboard, ACloudRecordNeedsEveryAttributeAndItsNumbers) {
    const DashboardRecord good = RecordFromReport(CompleteRecord());
    EXPECT_EQ(good.accuracy, 49.99);
    EXPECT_EQ(good.forecasts[21], 41);
    EXPECT_EQ(good.dates[20], "24-08-30");
    // The report carries no days after the training end.
    EXPECT_EQ(good.afterTraining, "—");
    // Each case either removes an attribute or gives it a value that does not read as a number (a
    // decimal comma, a percent sign). The error must name both the attribute and the stock code.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{{"Real7", std::nullopt},
                                                                         {"Forecast21", std::nullopt},
                                                                         {"ForecastStatus", std::nullopt},
                                                                         {"Real3", "12,5"},
                                                                         {"ForecastAccuracy", "65%"}}) {
        ReportRecord r = CompleteRecord();
        if (value)
            r[key] = *value;
        else
            r.erase(key);
        try {
            (void)RecordFromReport(r);
            ADD_FAILURE() << key << " accepted";
        } catch (const DashboardError& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("sz000001"), std::string::npos) << e.what();
        }
    }
}

// Each page holds four ranks, so 6 records need two page buttons, 16 need four and 17 need five.
// Forty records still show only the kPages buttons. PagePositions(5) starts at (5 − 1) × 4 = 16.
TEST(Dashboard, PagesShowFourRanksEachAndTheirButtonsFollowTheCount) {
    using Buttons = std::array<bool, kPages>;
    EXPECT_EQ(PageButtons(0), (Buttons{false, false, false, false, false}));
    EXPECT_EQ(PageButtons(6), (Buttons{true, true, false, false, false}));
    EXPECT_EQ(PageButtons(16), (Buttons{true, true, true, true, false}));
    EXPECT_EQ(PageButtons(17), (Buttons{true, true, true, true, true}));
    EXPECT_EQ(PageButtons(40), (Buttons{true, true, true, true, true}));
    EXPECT_EQ(PagePositions(1), (std::array<std::size_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(PagePositions(5), (std::array<std::size_t, 4>{16, 17, 18, 19}));
}

TEST(Dashboard, ColoursFollowTheAccuracyAndTheTrendWord) {
    // 50 is the lowest accuracy that is coloured Lime; 49.99 is Red.
    EXPECT_EQ(AccuracyColour(50), SignalColour::Lime);
    EXPECT_EQ(AccuracyColour(49.99), SignalColour::Red);
    EXPECT_EQ(AccuracyColour(100), SignalColour::Lime);
    EXPECT_EQ(TrendColour("上涨↑  ＞12.5"), SignalColour::Lime);
    EXPECT_EQ(TrendColour("下跌↓  ＜12.5"), SignalColour::Red);
    EXPECT_EQ(TrendColour("持平  ＝12.5"), SignalColour::Yellow);
    // The trend word without its arrow, and an empty text, leave the colour unchanged.
    EXPECT_EQ(TrendColour("上涨 without arrow"), SignalColour::Unchanged);
    EXPECT_EQ(TrendColour(""), SignalColour::Unchanged);
}

TEST(Dashboard, AnOpenForecastAddsTheNextTradingDay) {
    DashboardRecord r = RecordFromReport(CompleteRecord());
    // The 21 real values become 21 points. An unfinished forecast gets a 22nd forecast point at x
    // 21, holding Forecast21 under the next-trading-day label; a finished one does not.
    ChartLines open = LinesOf(r);
    ASSERT_EQ(open.real.size(), 21u);
    ASSERT_EQ(open.forecast.size(), 22u);
    EXPECT_EQ(open.forecast.back().label, "下一交易日");
    EXPECT_EQ(open.forecast.back().x, 21);
    EXPECT_EQ(open.forecast.back().y, 41);
    r.forecastStatus = "已结束";
    EXPECT_EQ(LinesOf(r).forecast.size(), 21u);
    EXPECT_EQ(WordingFor("最低价").realTitle, "真实最低价");
    EXPECT_EQ(WordingFor("最高价").forecastTitle, "预测最高价");
}

TEST(Dashboard, TheReadoutFindsThePointWithinOneHundredthOfTheRanges) {
    // The x values span 3 and the y values span 20, so one hundredth of each range is 0.03 and
    // 0.2. The point (1.02, 20.1) is within both of point 1, while (1.5, 25) is within neither of
    // any point.
    const std::vector<ChartPoint> line = {{0, 10, "a"}, {1, 20, "b"}, {2, 30, "c"}, {3, 30, "d"}};
    EXPECT_EQ(NearestPoint(line, 1, 20), 1u);
    EXPECT_EQ(NearestPoint(line, 1.02, 20.1), 1u) << "within 0.01 of both ranges";
    EXPECT_EQ(NearestPoint(line, 1.5, 25), std::nullopt);
    EXPECT_EQ(NearestPoint({{0, 5, "a"}, {0, 5, "b"}}, 0, 5), 1u) << "the later point wins a tie";
    // With every y equal, the y range is zero, yet a y off by 0.001 still finds the point.
    EXPECT_EQ(NearestPoint({{0, 5, "a"}, {1, 5, "b"}}, 1, 5.001), 1u) << "a flat line is not divided by zero";
    EXPECT_EQ(NearestPoint({}, 0, 0), std::nullopt);

    // The value is shown to at most three decimals without trailing zeros (12.3456 gives 12.346, 7
    // gives 7). true picks the real title over the forecast title, and blanks around the price
    // type are trimmed.
    EXPECT_EQ(ReadoutText({3, 12.3456, "24-09-19"}, true, "最高价"), "股票日期:24-09-19, 真实最高价:12.346");
    EXPECT_EQ(ReadoutText({21, 12.5, "下一交易日"}, false, "最低价"), "股票日期:下一交易日, 预测最低价:12.5");
    EXPECT_EQ(ReadoutText({0, 7, "24-09-19"}, false, " 最高价 "), "股票日期:24-09-19, 预测最高价:7");
}

}  // namespace
}  // namespace korvane::tasks
