// The forecast task over the real K-line service and bars: entries added, trained and forecast, with every
// stored model and forecast row checked against a computation of its own; the log and the upload.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <thread>

#include "common/CloudPaths.h"
#include "common/Number.h"
#include "gp/Evaluate.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/StorageError.h"
#include "storage/Vocabulary.h"
#include "support/CannedHttpServer.h"
#include "support/LocalCloud.h"
#include "support/LocalKline.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/ForecastEntries.h"
#include "tasks/ForecastTask.h"
#include "tasks/PendingUploads.h"
#include "tasks/TrainTask.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

// Returns all bars from kHistoryBegin on, read from the CSV file under the data directory; the
// far-off end date leaves the slice open at the top.
marketdata::DailySeries Bars(const std::string& code) {
    return forecast::SliceByDate(marketdata::ReadDailyCsvFile(KORVANE_DATA_DIR "/kline/" + code + ".csv"),
                                 forecast::kHistoryBegin, "2099-12-31");
}

// Expects text that parses as a decimal; the optional result is dereferenced directly.
double Num(const std::string& text) {
    return *ParseDecimal(text);
}

// The nine inputs of day t, straight from the bars.
gp::InputVars Inputs(const marketdata::DailySeries& s, std::size_t t) {
    // Only days before t feed day t: the closes of t-1 to t-4, the highs and lows of t-1 and t-2,
    // and the volume of t-1. So t must be at least 4.
    gp::InputVars v{};
    for (std::size_t k = 0; k < 4; ++k) v[k] = Num(s.closes[t - 1 - k]);
    v[4] = Num(s.highs[t - 1]);
    v[5] = Num(s.highs[t - 2]);
    v[6] = Num(s.lows[t - 1]);
    v[7] = Num(s.lows[t - 2]);
    v[8] = Num(s.volumes[t - 1]);
    return v;
}

// A tree that fails to evaluate yields 0.0, and *failed, when given, records the failure.
double Output(const gp::TBiTreeNode* tree, const gp::InputVars& v, bool* failed = nullptr) {
    double out = 0.0;
    const bool ok = gp::TryEvaluateTree(tree, v, out);
    if (failed) *failed = !ok;
    return ok ? out : 0.0;
}

// Returns -1, 0 or 1 for a fall, no change or a rise, from two bool comparisons.
int Move(double before, double after) {
    return (after > before) - (after < before);
}

gp::TreePtr StoredTree(const storage::TableView& row) {
    gp::FlatTree lists;
    // The targets follow the column numbering Data1 to Data5, so the tree is rebuilt from the
    // lists in the order it was written.
    std::vector<std::string>* targets[] = {&lists.dataPar, &lists.data, &lists.level, &lists.lChild,
                                           &lists.rChild};
    for (int i = 0; i < 5; ++i) *targets[i] = gp::TextToList(row.GetBytes(col::Data(i + 1)));
    return gp::BuildTree(lists);
}

// The training columns of `row` against the stored tree scored on the 100 days ending on day d.
void CheckTrainingScores(const storage::TableView& row, const marketdata::DailySeries& s, std::size_t d,
                         bool high) {
    const gp::TreePtr tree = StoredTree(row);
    double sse = 0.0, prevP = 0.0, prevY = 0.0;
    int hits = 0;
    bool anyFailed = false;
    // The 100 days ending at d: for d = 500 that is days 401 to 500.
    for (std::size_t t = d - 99; t <= d; ++t) {
        bool failed = false;
        const double p = Output(tree.get(), Inputs(s, t), &failed);
        const double y = Num(high ? s.highs[t] : s.lows[t]);
        anyFailed = anyFailed || failed;
        sse += (p - y) * (p - y);
        // Moves start at the second day, so 99 pairs are compared; the first pass only seeds prevP
        // and prevY.
        if (t > d - 99) hits += Move(prevY, y) == Move(prevP, p);
        prevP = p;
        prevY = y;
    }
    // The percentage of the 99 moves that agree: 66 hits give 66.67, stored rounded as "67".
    const double trend = hits * 100.0 / 99.0;
    EXPECT_EQ(row.GetText(col::TrainBestTrendAccuracy), FormatFixed(std::nearbyint(trend), 0));
    // Price accuracy and fitness are checked only when every evaluation succeeded, since a failed
    // one enters sse here as an output of 0.
    if (!anyFailed) {
        // Price accuracy comes from the mean squared error over the 100 days: an error of 0 gives
        // 1000 / (ln 1 + 1) = 1000, and the value falls as the error grows.
        const double price = 1000.0 / (std::log(std::sqrt(sse / 100.0 + 1.0)) + 1.0);
        EXPECT_NEAR(Num(row.GetText(col::TrainBestPriceAccuracy)), price, 1e-9 * price);
        // Fitness mixes both scores: trend 50 and price 1000 give 0.25 + 0.5 = 0.75.
        EXPECT_NEAR(Num(row.GetText(col::TrainBestFitness)), trend / 200.0 + price / 2000.0, 1e-9);
    }
}

// The forecast columns of `row` against the stored tree applied to the days around day d.
void CheckForecastColumns(const storage::TableView& row, const marketdata::DailySeries& s, std::size_t d,
                          bool high) {
    const gp::TreePtr tree = StoredTree(row);
    // The last row's bar c is 20 days after d, or the last bar when fewer than 20 follow d; ended
    // holds only when all 20 exist.
    const std::size_t c = std::min(d + 20, s.Size() - 1);
    const bool ended = c - 20 == d;
    double real[21], out[22];
    for (std::size_t n = 0; n <= 20; ++n) {
        // Rows 0 to 20 map to bars c-20 to c, so when the data end early the window starts before
        // d. With 5 days after d, row 0 is bar d-15.
        const std::size_t b = c - 20 + n;
        real[n] = Num(high ? s.highs[b] : s.lows[b]);
        out[n] = Output(tree.get(), Inputs(s, b));
        const int i = static_cast<int>(n);
        // Dates are stored without the century: "2024-08-10" becomes "24-08-10".
        EXPECT_EQ(row.GetText(col::Date(i)), s.dates[b].substr(2)) << n;
        EXPECT_EQ(row.GetNumber(col::Real(i)), real[n]) << n;
        EXPECT_EQ(row.GetNumber(col::Forecast(i)), out[n]) << n;
    }
    // Only an open run has a next day to forecast, from the inputs of day c and the days before
    // it. Otherwise out[21] stays unset and is never read.
    if (!ended) {
        // The next trading day: its inputs come from the last known day c and the days before it.
        gp::InputVars next{};
        for (std::size_t k = 0; k < 4; ++k) next[k] = Num(s.closes[c - k]);
        next[4] = Num(s.highs[c]);
        next[5] = Num(s.highs[c - 1]);
        next[6] = Num(s.lows[c]);
        next[7] = Num(s.lows[c - 1]);
        next[8] = Num(s.volumes[c]);
        out[21] = Output(tree.get(), next);
    }
    int agree = 0;
    // Compares 20 moves between consecutive rows at five points each, so the accuracy runs from 0
    // to 100.
    for (int k = 1; k <= 20; ++k) agree += Move(out[k - 1], out[k]) == Move(real[k - 1], real[k]);
    EXPECT_EQ(row.GetText(col::ForecastAccuracy), std::to_string(agree * 5));
    EXPECT_EQ(row.GetText(col::ForecastStatus), ended ? "已结束" : "未结束");
    // An ended run stores 0 in the extra forecast slot.
    EXPECT_EQ(row.GetNumber(col::Forecast(21)), ended ? 0.0 : out[21]);
    // Trend and date look at the newest forecast move. When ended, that is the move into row 20,
    // with the date of bar c-1. When open, it is the move into the next day, with the date of bar
    // c. Either way the quoted price is the real price of the row before.
    const int head = ended ? 20 : 21;
    EXPECT_EQ(row.GetText(col::ForecastDate), s.dates[c - 21 + static_cast<std::size_t>(head)]);
    const int move = Move(out[head - 1], out[head]);
    const std::string price = FormatShortest(real[head - 1]);
    EXPECT_EQ(row.GetText(col::ForecastTrend), (move > 0   ? "上涨↑  ＞"
                                                : move < 0 ? "下跌↓  ＜"
                                                           : "持平  ＝") +
                                                   price);
    // A high-price forecast that rises gives the sell text at that price, and a low-price forecast
    // that falls gives the buy text; every other case holds.
    std::string strategy = "持股";
    if (high && move > 0) strategy = "卖出, 卖出价：" + price + "(及以上)";
    if (!high && move < 0) strategy = "买入, 买入价：" + price + "(及以下)";
    EXPECT_EQ(row.GetText(col::ForecastStrategy), strategy);
}

TrainRequest Small(const storage::TableView& row) {
    // Trains with population 40 over 30 generations and seed 5, taking code, type and end date
    // from the current row.
    TrainRequest request;
    request.code = row.GetText(col::StockCode);
    request.type = *forecast::ParsePriceType(row.GetText(col::ForecastType));
    request.endDate = row.GetText(col::TrainEndDate);
    request.params.popSize = 40;
    request.params.generations = 30;
    request.options.seed = 5;
    return request;
}

TEST(ForecastTask, StoredModelsAndForecastsAgreeWithAComputationOfTheirOwn) {
    korvane::testing::LocalKline kline;
    korvane::testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    KlineSource source({kline.Base()});

    // Days after d: 5 leaves the run open (c is the last bar), 20 ends it exactly (c - 20 == d),
    // and 35 ends it with 15 bars to spare.
    const struct {
        const char* code;
        const char* type;
        std::size_t daysAfter;
    } cases[] = {{"sz000001", "最低价", 5}, {"sh000001", "最高价", 20}, {"sz399001", "最高价", 35}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.type + " " + std::to_string(c.daysAfter));
        const marketdata::DailySeries bars = Bars(c.code);
        // d, the training end, lies daysAfter bars before the last bar.
        const std::size_t d = bars.Size() - 1 - c.daysAfter;
        const auto entry = FindNewEntry(database, c.code, c.type);
        ASSERT_TRUE(entry);
        ASSERT_EQ(AddForecastEntry(view, *entry, bars.dates[d]), AddResult::Added);
        // Adding the same entry and date again is refused as a duplicate, so each case leaves one
        // row.
        ASSERT_EQ(AddForecastEntry(view, *entry, bars.dates[d]), AddResult::Duplicate);
        // The new row is the last in the view, which the code check then confirms.
        view.Last();
        ASSERT_EQ(view.GetText(col::StockCode), c.code);
        EXPECT_EQ(view.GetText(col::TrainStatus), "未训练");

        // Training and forecasting run with empty callbacks.
        const TrainOutcome trained = RunTraining(Small(view), source, {}, {});
        ASSERT_TRUE(std::holds_alternative<TrainedModel>(trained));
        StoreTrainedModel(view, std::get<TrainedModel>(trained));

        const ForecastOutcome outcome = RunForecast(ForecastRequestFromRow(view), source, {}, {});
        ASSERT_TRUE(std::holds_alternative<ForecastDone>(outcome));
        // The forecast uses the model the row stored, so its formula matches the one training
        // produced.
        EXPECT_EQ(std::get<ForecastDone>(outcome).formula, std::get<TrainedModel>(trained).formula);
        StoreForecast(view, std::get<ForecastDone>(outcome).figures);
    }

    // Read back through a view of its own, as the dashboard and the next start read them.
    storage::TableView reread =
        database.OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
    // The loop below relies on rows coming back in the order they were added, stepping with Next
    // once per case.
    ASSERT_EQ(reread.RecordCount(), 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const marketdata::DailySeries bars = Bars(c.code);
        const std::size_t d = bars.Size() - 1 - c.daysAfter;
        const bool high = std::string(c.type) == "最高价";
        EXPECT_EQ(reread.GetText(col::TrainEndDate), bars.dates[d]);
        CheckTrainingScores(reread, bars, d, high);
        CheckForecastColumns(reread, bars, d, high);
        reread.Next();
    }
}

TEST(ForecastTask, AnEndDateTheDataDoNotHoldEndsWithAMessageAndADeadServiceAfterItsAttempts) {
    korvane::testing::LocalKline kline;
    KlineSource source({kline.Base()});
    ForecastRequest request;
    request.code = "sh000001";
    request.trainEndDate = "2024-09-15";                     // a Sunday
    request.model = {{"0"}, {"x1"}, {"1"}, {"-1"}, {"-1"}};  // the model "x1"
    auto outcome = RunForecast(request, source, {}, {});
    ASSERT_TRUE(std::holds_alternative<forecast::RowsUnavailable>(outcome));
    // The message names the end date that the bars do not hold.
    EXPECT_NE(std::get<forecast::RowsUnavailable>(outcome).message.find("2024-09-15"), std::string::npos);

    request.trainEndDate = "2024-09-05";
    request.today = "2024-09-01";  // a system date before the training end
    outcome = RunForecast(request, source, {}, {});
    ASSERT_TRUE(std::holds_alternative<forecast::RowsUnavailable>(outcome));
    // A system date before the training end gets its own fixed message.
    EXPECT_EQ(std::get<forecast::RowsUnavailable>(outcome).message, forecast::kDataBeforeEndDateMessage);

    // Nothing answers on port 9 of the loopback address. The callback sees each attempt numbered
    // from 1, and with three allowed, the task ends with LoadFailed after the third.
    KlineSource dead({"http://127.0.0.1:9"});
    std::vector<int> attempts;
    outcome = RunForecast(request, dead, [&](const LoadFailed& f) { attempts.push_back(f.attempt); }, {},
                          {.maxAttempts = 3, .pause = std::chrono::milliseconds(0)});
    ASSERT_TRUE(std::holds_alternative<LoadFailed>(outcome));
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
}

TEST(ForecastTask, RetriesWaitLongerAfterEachFailureUpToTheCap) {
    using std::chrono::milliseconds;
    // PauseAfter doubles the pause for each failure after the first and stops at the cap; standard
    // leaves the cap unset, and its default gives 4000 ms for a 1000 ms pause.
    const RetryPolicy standard{.maxAttempts = 0, .pause = milliseconds(1000)};
    const RetryPolicy wideCap{.pause = milliseconds(1000), .maxPause = milliseconds::max()};
    const RetryPolicy oddCap{.pause = milliseconds(3), .maxPause = milliseconds(10)};
    const RetryPolicy capBelowPause{.pause = milliseconds(500), .maxPause = milliseconds(100)};
    const struct {
        const char* why;
        const RetryPolicy& policy;
        int attempt;
        milliseconds pause;
    } cases[] = {
        {"the first failure", standard, 1, milliseconds(1000)},
        {"doubled", standard, 2, milliseconds(2000)},
        {"the cap", standard, 3, milliseconds(4000)},
        {"stays at the cap", standard, 10, milliseconds(4000)},
        {"after a hundred attempts", standard, 100, milliseconds(4000)},
        {"after a thousand", standard, 1000, milliseconds(4000)},
        {"after INT_MAX, without looping that often", standard, INT_MAX, milliseconds(4000)},
        {"an attempt number below one", standard, 0, milliseconds(1000)},
        {"doubling towards the largest cap never overflows", wideCap, 100, milliseconds::max()},
        {"the largest cap after INT_MAX attempts", wideCap, INT_MAX, milliseconds::max()},
        {"a doubling past the cap stops at it", oddCap, 3, milliseconds(10)},
        {"a cap below the pause: the pause", capBelowPause, 5, milliseconds(500)},
    };
    // Worked: standard gives 1000, 2000 and 4000, then stays at 4000. oddCap gives 3, 6, then 12
    // cut to 10. A cap below the pause yields the pause, 500. Attempt 0 is treated like the first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.policy.PauseAfter(c.attempt).count(), c.pause.count());
    }
    EXPECT_EQ(wideCap.PauseAfter(2).count(), 2000);
    EXPECT_EQ(oddCap.PauseAfter(2).count(), 6);
    // maxAttempts 0 is not exhausted even after 1000 attempts; with 4 the policy is exhausted at 4
    // but not at 3.
    EXPECT_FALSE(standard.Exhausted(1000));
    const RetryPolicy bounded{.maxAttempts = 4};
    EXPECT_FALSE(bounded.Exhausted(3));
    EXPECT_TRUE(bounded.Exhausted(4));
}

// A stored forecast row, for the log and upload tests.
struct StoredRow {
    // Declaration order matters: the folder first, then the database in it, then the two views
    // opened on it.
    korvane::testing::TempFolder folder;
    storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView row = database.OpenTable(storage::tbl::StockForecast);
    storage::TableView log = database.OpenTable(storage::tbl::SysLogForecast);

    StoredRow() {
        const NewEntry entry{"上证指数", "sh000001", "上证指数", "最高价", "优良股", "80", "66", "45", "85"};
        // Adds the entry trained to 2024-09-05; Last then moves onto the row just added.
        AddForecastEntry(row, entry, "2024-09-05");
        row.Last();
        forecast::ForecastRows rows;
        // 21 rows dated 2024-08-10 to 2024-08-30, with targets rising from 2700.5 in steps of 1.
        for (std::size_t r = 0; r < 21; ++r) {
            rows.dates[r] = "2024-08-" + std::to_string(10 + r);
            rows.samples[r].y = 2700.5 + static_cast<double>(r);
        }
        // The evaluator returns the target + 0.25, so Forecast n is Real n + 0.25; the upload test
        // expects 0.25 for the next day's output.
        StoreForecast(row, forecast::ComputeForecast(rows, forecast::PriceType::High,
                                                     [](const gp::Sample& s, double& out) {
                                                         // Unlike the target, so that the upload shows
                                                         // which of the two it carries.
                                                         out = s.y + 0.25;
                                                         return true;
                                                     }));
    }
};

TEST(ForecastTask, AnOutcomeIsLoggedOnceAndTheLogCheckMatchesOnlyEqualValues) {
    StoredRow s;
    // The first outcome for an installation is logged; the same outcome again, even at a later
    // time, is not.
    EXPECT_TRUE(AppendForecastLog(s.log, s.row, "id-1", "2024-09-19 15:00:00"));
    EXPECT_FALSE(AppendForecastLog(s.log, s.row, "id-1", "2024-09-19 16:00:00")) << "unchanged outcome";
    EXPECT_EQ(s.log.RecordCount(), 1u);
    // The log copies the row: all 20 forecast moves agree with the real ones, giving 100, and the
    // test result and maximum come from the entry.
    EXPECT_EQ(s.log.GetText(col::ForecastAccuracy), "100");
    EXPECT_EQ(s.log.GetText(col::TestResult), "优良股");
    EXPECT_EQ(s.log.GetNumber(col::AccuracyMax), 85.0);
    EXPECT_EQ(s.log.GetText(col::UpdateTime), "2024-09-19 15:00:00");

    // A different installation id alone makes the outcome new.
    EXPECT_TRUE(AppendForecastLog(s.log, s.row, "id-2", "t")) << "another installation";
    // A name with a quote and a percent sign matches only itself.
    s.row.SetText(col::StockName, "上证'指%");
    s.row.Post();
    EXPECT_TRUE(AppendForecastLog(s.log, s.row, "id-1", "t"));
    s.row.SetText(col::StockName, "上证'指数");
    s.row.Post();
    EXPECT_TRUE(AppendForecastLog(s.log, s.row, "id-1", "t")) << "'%' is no wildcard";
    EXPECT_FALSE(AppendForecastLog(s.log, s.row, "id-1", "t"));
    s.row.SetText(col::ForecastAccuracy, "95");
    s.row.Post();
    EXPECT_TRUE(AppendForecastLog(s.log, s.row, "id-1", "t")) << "another accuracy";
    // Five rows: two installations, two changed names and a changed accuracy.
    EXPECT_EQ(s.log.RecordCount(), 5u);
    EXPECT_TRUE(s.log.FilterText().empty()) << "the log's filter is restored";
}

TEST(ForecastTask, AnOutcomeWhoseUploadCannotBeRecordedIsNotLoggedEither) {
    StoredRow s;
    // Longer than the pending upload's query column takes: the log row appended first is taken back.
    const UploadQuery huge{{"KorvaneID", std::string(20000, 'k')}};
    // The log row and the pending upload are written in one transaction, so when recording the
    // upload throws, the log row is gone too. The same holds in a freshly opened view, and no
    // upload is left pending.
    EXPECT_THROW(LogNewOutcome(s.database, s.log, s.row, "id-1", "t", huge), storage::StorageError);
    EXPECT_EQ(s.log.RecordCount(), 0u) << "the view shows no row the rollback took back";
    EXPECT_EQ(s.database.OpenTable(storage::tbl::SysLogForecast).RecordCount(), 0u);
    EXPECT_TRUE(ReadPendingUploads(s.database).empty());
}

TEST(ForecastTask, AnEntryWithoutAValidTrainingEndDateIsNeverAdded) {
    korvane::testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    const auto entry = FindNewEntry(database, "sh000001", "最高价");
    ASSERT_TRUE(entry);
    // An empty date, an impossible day, a date without dashes and one with a trailing space are
    // each refused with invalid_argument.
    for (const char* date : {"", "2024-02-30", "20240919", "2024-09-19 "}) {
        EXPECT_THROW(AddForecastEntry(view, *entry, date), std::invalid_argument) << "“" << date << "”";
        // A refused add leaves the view in Browse instead of in a half-made append.
        EXPECT_EQ(view.CurrentState(), storage::EditState::Browse);
    }
    EXPECT_EQ(view.RecordCount(), 0u);
    // The same entry with a valid date is then added.
    EXPECT_EQ(AddForecastEntry(view, *entry, "2024-09-19"), AddResult::Added);
}

// Each column of the outcome makes it new on its own; the columns that are only copied do not.
TEST(ForecastTask, EveryOutcomeColumnAndOnlyThoseMakeAnOutcomeNew) {
    const struct {
        std::string_view column;
        const char* value;
        bool isNew;
    } cases[] = {
        {col::ForecastDate, "2024-09-20", true},        // a new day with everything else equal
        {col::ForecastTrend, "上涨↑  ＞2720.5", true},  // stored: 下跌↓  ＜2720.5
        {col::ForecastStrategy, "卖出, 卖出价：2720.5(及以上)", true},  // stored: 持股
        {col::ForecastAccuracy, "95", true},
        {col::ForecastStatus, "已结束", true},
        {col::TrainBestFitness, "0.123456789012", true},
        {col::TrainBestTrendAccuracy, "61", true},
        {col::StockType, "上证A股", true},
        {col::TestResult, "风险股", false},
        {col::TrainBestPriceAccuracy, "1.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // A fresh StoredRow per case, so each column change is tested alone against one logged
        // outcome.
        StoredRow s;
        // Fitness and trend accuracy first get values unlike the case values, so setting the case
        // value is a real change.
        s.row.SetText(col::TrainBestFitness, "0.5");
        s.row.SetText(col::TrainBestTrendAccuracy, "55");
        s.row.Post();
        ASSERT_TRUE(AppendForecastLog(s.log, s.row, "id-1", "2024-09-19 15:00:00"));
        s.row.SetText(c.column, c.value);
        s.row.Post();
        // Each column marked new makes a second log row. TestResult and TrainBestPriceAccuracy are
        // copied into the log but not compared, so changing them leaves one row.
        EXPECT_EQ(AppendForecastLog(s.log, s.row, "id-1", "2024-09-20 15:00:00"), c.isNew);
        EXPECT_EQ(s.log.RecordCount(), c.isNew ? 2u : 1u);
        // Whichever way, the current outcome is now known, so a third call adds nothing.
        EXPECT_FALSE(AppendForecastLog(s.log, s.row, "id-1", "2024-09-20 16:00:00")) << "then it is known";
    }
}

TEST(ForecastTask, TheUploadCarriesTheRowAndTheCloudServiceTakesIt) {
    StoredRow s;
    const auto query = ForecastUploadQuery(s.row, "0123456789abcdef0123", "2024-09-19 15:00:00");
    // 83 pairs: the installation id, 17 row columns, Date0 to Date20, Real0 to Real20, Forecast0
    // to Forecast21 and the update time. That puts Date0 at 18, Real0 at 39, Forecast0 at 60 and
    // Forecast21 at 81.
    ASSERT_EQ(query.size(), 1u + 17u + 21u + 21u + 22u + 1u);
    EXPECT_EQ(query.front().first, "KorvaneID");
    EXPECT_EQ(query[1].first, "StockType");
    EXPECT_EQ(query[17].first, "AccuracyMax");
    EXPECT_EQ(query[18], (std::pair<std::string, std::string>{"Date0", "24-08-10"}));
    EXPECT_EQ(query[39], (std::pair<std::string, std::string>{"Real0", "2700.5"}));
    EXPECT_EQ(query[81].first, "Forecast21");
    // Real n is the real price of row n, Forecast n the model's output, which differs from it here.
    for (std::size_t n = 0; n <= 20; ++n) {
        EXPECT_EQ(query[18 + n].first, "Date" + std::to_string(n));
        EXPECT_EQ(query[39 + n],
                  (std::pair<std::string, std::string>{"Real" + std::to_string(n),
                                                       FormatShortest(2700.5 + static_cast<double>(n))}));
        // Forecast n is 2700.75 + n, the target + 0.25 from the evaluator.
        EXPECT_EQ(query[60 + n],
                  (std::pair<std::string, std::string>{"Forecast" + std::to_string(n),
                                                       FormatShortest(2700.75 + static_cast<double>(n))}));
    }
    EXPECT_EQ(query[81].second, "0.25") << "the next day's output";
    EXPECT_EQ(query.back().first, "UpdateTime");

    korvane::testing::LocalCloud cloud;
    const CloudAccount account = cloud.AddAccount("forecaster", "password-1", "0123456789abcdef0123");
    // The local cloud service, with the account registered, takes the query without error.
    EXPECT_NO_THROW(UploadForecast(account, query));

    korvane::testing::CannedHttpServer failing;
    failing.Answer(500, "");
    // A 500 answer becomes a CloudError.
    EXPECT_THROW(UploadForecast({failing.Base(), "0123456789abcdef0123", "u", "p"}, query), CloudError);
}

// An upload the service did not take stays recorded: the same outcome again sends it, a new outcome
// sends it first, and only an acknowledgment forgets it.
TEST(ForecastTask, AnUploadTheServiceDidNotTakeIsSentAgainOldestFirst) {
    StoredRow s;
    korvane::testing::CannedHttpServer cloud;
    SettingsSecretStore secrets(s.folder.Path());
    AccountKeeper keeper({cloud.Base(), "0123456789abcdef0123", "forecaster", "password-1"}, secrets,
                         s.folder.Path());
    // Logs the row's current outcome together with its upload query, then returns whether it was
    // new along with every pending upload.
    auto logAndRead = [&](const std::string& time) {
        const bool isNew = LogNewOutcome(s.database, s.log, s.row, "0123456789abcdef0123", time,
                                         ForecastUploadQuery(s.row, "0123456789abcdef0123", time));
        return std::pair(isNew, ReadPendingUploads(s.database));
    };

    auto [isNew, pending] = logAndRead("2024-09-19 15:00:00");
    ASSERT_TRUE(isNew);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].path, "/WSSysLogForecastSave.asp");
    storage::TableView recorded = s.database.OpenTable(storage::tbl::PendingUpload);
    s.log.Last();
    // The pending upload records the id of the log row it reports; Last moves the log view onto
    // that row.
    EXPECT_EQ(recorded.GetText(col::LogRowID), std::to_string(s.log.RowId())) << "the log row it reports";

    // Refused, with the service's reason.
    cloud.Answer(403, R"(<?xml version="1.0"?><Reply><Item Reason="尚未注册"/></Reply>)");
    // A 403 reply with a Reason acknowledges nothing; the error carries the reason, which the
    // message appends after the connection notice, and the send is not marked stopped.
    SentUploads sent = SendPendingUploads(keeper, pending, {});
    EXPECT_TRUE(sent.acknowledged.empty());
    ASSERT_TRUE(sent.error);
    EXPECT_EQ(CloudErrorMessage(*sent.error, CloudContext::Upload),
              "连接服务器失败,请您检查网络是否正常!（尚未注册）");
    EXPECT_FALSE(sent.stopped);
    // Forgetting an empty list leaves the upload pending.
    ForgetPendingUploads(s.database, sent.acknowledged);

    // The same outcome is not logged again, but its upload is still there to send.
    std::tie(isNew, pending) = logAndRead("2024-09-19 16:00:00");
    EXPECT_FALSE(isNew);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(s.log.RecordCount(), 1u);

    // A new day's outcome: both go, the older first, then neither is left.
    s.row.SetText(col::ForecastDate, "2024-09-20");
    s.row.Post();
    std::tie(isNew, pending) = logAndRead("2024-09-20 15:00:00");
    ASSERT_TRUE(isNew);
    ASSERT_EQ(pending.size(), 2u);
    // Ids ascend in the order the uploads were recorded, and the acknowledgments below come back
    // in that order.
    EXPECT_LT(pending[0].id, pending[1].id);
    cloud.Answer(200, R"(<?xml version="1.0"?><Reply><Item Result="OK"/></Reply>)");
    const int before = cloud.Requests();
    sent = SendPendingUploads(keeper, pending, {});
    EXPECT_FALSE(sent.error);
    EXPECT_EQ(sent.acknowledged, (std::vector<std::int64_t>{pending[0].id, pending[1].id}));
    // One request per pending upload; the last parameters received belong to the newest outcome.
    EXPECT_EQ(cloud.Requests(), before + 2);
    EXPECT_EQ(cloud.ReceivedParams().find("ForecastDate")->second, "2024-09-20") << "the newest last";
    EXPECT_EQ(cloud.ReceivedParams().find("ForecastTrend")->second, s.row.GetText(col::ForecastTrend))
        << "the stored query arrives decoded as it was";
    // Only acknowledged ids are forgotten; both were acknowledged, so none is left.
    ForgetPendingUploads(s.database, sent.acknowledged);
    EXPECT_TRUE(ReadPendingUploads(s.database).empty());

    // A service that cannot be reached: nothing acknowledged, the plain notice.
    s.row.SetText(col::ForecastDate, "2024-09-23");
    s.row.Post();
    std::tie(isNew, pending) = logAndRead("2024-09-23 15:00:00");
    AccountKeeper unreachable({"http://127.0.0.1:9", "0123456789abcdef0123", "forecaster", "password-1"},
                              secrets, s.folder.Path());
    sent = SendPendingUploads(unreachable, pending, {});
    ASSERT_TRUE(sent.error);
    // With no answer at all, nothing is acknowledged and the error maps to the fixed unreachable
    // notice; the upload stays pending.
    EXPECT_EQ(CloudErrorMessage(*sent.error, CloudContext::Upload), kCloudUnreachableMessage);
    EXPECT_EQ(ReadPendingUploads(s.database).size(), 1u);
}

// A stop (the window closing) cuts the request in flight: no failure to report, nothing forgotten.
TEST(ForecastTask, AStopDuringAnUploadEndsItWithoutAFailure) {
    StoredRow s;
    korvane::testing::CannedHttpServer cloud;
    // The server stalls after taking the request, so the request stays in flight until the stop.
    cloud.Answer(200, "", korvane::testing::CannedHttpServer::Mode::Stall);
    SettingsSecretStore secrets(s.folder.Path());
    AccountKeeper keeper({cloud.Base(), "0123456789abcdef0123", "forecaster", "password-1"}, secrets,
                         s.folder.Path());
    ASSERT_TRUE(LogNewOutcome(s.database, s.log, s.row, "0123456789abcdef0123", "t",
                              ForecastUploadQuery(s.row, "0123456789abcdef0123", "t")));
    const std::vector<PendingUpload> pending = ReadPendingUploads(s.database);
    std::stop_source stop;
    SentUploads sent;
    // The send runs on a thread of its own so the test thread can stop it; sent is written there
    // and read only after join.
    std::thread sender([&] { sent = SendPendingUploads(keeper, pending, {.stop = stop.get_token()}); });
    // Waiting for the request to arrive makes the stop cut a request in flight rather than one not
    // yet sent.
    ASSERT_TRUE(cloud.WaitForRequests(1));
    stop.request_stop();
    sender.join();
    EXPECT_TRUE(sent.stopped);
    EXPECT_FALSE(sent.error);
    EXPECT_TRUE(sent.acknowledged.empty());
    // Nothing was acknowledged or forgotten, so the upload is still pending.
    EXPECT_EQ(ReadPendingUploads(s.database).size(), 1u);
}

}  // namespace
}  // namespace korvane::tasks
