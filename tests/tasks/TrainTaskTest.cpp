// The training task: loading with retries and stops, the engine run, and storing into a row.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "gp/Evaluate.h"
#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "support/CannedHttpServer.h"
#include "support/TempFolder.h"
#include "tasks/Dashboard.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/TrainTask.h"

namespace korvane::tasks {
namespace {

// The bundled daily bars of sh000001. The data folder macro is a string literal joined to the file
// name.
const std::string kBars = KORVANE_DATA_DIR "/kline/sh000001.csv";

// A source that fails a given number of times before it hands out the bundled bars, and counts calls.
class FlakySource final : public SeriesSource {
public:
    explicit FlakySource(int failures) : m_failures(failures) {}
    std::optional<std::string> Load(std::string_view code, std::string_view begin, std::string_view end,
                                    marketdata::DailySeries& series, std::stop_token stop) override {
        // The count goes up before the failure check, so tests count failed attempts as well as
        // the one that succeeds.
        ++calls;
        // This hook lets a test act while a load is under way, for example by requesting a stop.
        if (onLoad) onLoad();
        // The first m_failures calls fail. Clearing the series first means a failed attempt leaves
        // no partial bars behind.
        if (calls <= m_failures) {
            series.Clear();
            return "连接被拒绝";
        }
        // Later calls read the CSV with the same code, date range and stop token.
        return m_file.Load(code, begin, end, series, stop);
    }
    int calls = 0;
    std::function<void()> onLoad;  // runs while a load is under way

private:
    int m_failures;
    CsvFileSource m_file{kBars};
};

// The request is for the high price of sh000001. The fixed seed 11 makes runs repeatable, as the
// second run below checks.
TrainRequest Small(std::string endDate = "2024-09-19", int generations = 20) {
    TrainRequest request;
    request.code = "sh000001";
    request.type = forecast::PriceType::High;
    request.endDate = std::move(endDate);
    request.params.generations = generations;
    request.options.seed = 11;
    return request;
}

// maxAttempts 0 puts no cap on attempts in the shown cases (the dead-service case below retries
// until the stop). The zero pause keeps those retries fast.
constexpr RetryPolicy kNoPause{.maxAttempts = 0, .pause = std::chrono::milliseconds(0)};

TEST(TrainTask, TrainsOnTheHundredDaysEndingOnTheEndDate) {
    FlakySource source(0);
    std::vector<int> generations;
    std::optional<SamplesReady> samples;
    // The arguments are the request, the source, a progress callback for TrainEvent variants, and
    // a stop token.
    const TrainOutcome outcome = RunTraining(Small(), source,
                                             [&](const TrainEvent& event) {
                                                 if (const auto* s = std::get_if<SamplesReady>(&event))
                                                     samples = *s;
                                                 if (const auto* s = std::get_if<gp::RunSnapshot>(&event))
                                                     generations.push_back(s->generation);
                                             },
                                             {});
    ASSERT_TRUE(std::holds_alternative<TrainedModel>(outcome));
    const auto& trained = std::get<TrainedModel>(outcome);
    ASSERT_TRUE(samples);
    // The samples are the hundred days ending on the end date, and the last target is that day's
    // value, 2747.74.
    EXPECT_EQ(samples->dates.size(), 100u);
    EXPECT_EQ(samples->dates.back(), "2024-09-19");
    EXPECT_EQ(samples->targets.back(), 2747.74);
    // The expected snapshots with 20 generations: one at 10 and two at 20, the last one as the run
    // ends.
    EXPECT_EQ(generations, (std::vector<int>{10, 20, 20}));
    EXPECT_EQ(trained.generations, 20);
    EXPECT_EQ(trained.seed, 11u);

    // The stored lists rebuild the model that produced the outputs.
    const gp::TreePtr rebuilt = gp::BuildTree(trained.model);
    EXPECT_EQ(gp::ToInfix(rebuilt.get()), trained.formula);
    // The samples are rebuilt from the CSV, sliced from kHistoryBegin to the end date, to check
    // the stored outputs against the rebuilt tree.
    const auto set = forecast::BuildTrainingSamples(
        forecast::SliceByDate(marketdata::ReadDailyCsvFile(kBars), forecast::kHistoryBegin, "2024-09-19"),
        forecast::PriceType::High);
    ASSERT_EQ(trained.outputs.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
        gp::InputVars vars{};
        std::copy(set->samples[i].x.begin(), set->samples[i].x.end(), vars.begin());
        double expected = 0.0;
        // A sample the tree cannot evaluate is expected to have the output 0.0.
        if (!gp::TryEvaluateTree(rebuilt.get(), vars, expected)) expected = 0.0;
        EXPECT_EQ(trained.outputs[i], expected) << "sample " << i;
    }

    // The same seed trains the same model.
    FlakySource again(0);
    // A second source with no callback and no stop token must train the same formula.
    const TrainOutcome second = RunTraining(Small(), again, {}, {});
    EXPECT_EQ(std::get<TrainedModel>(second).formula, trained.formula);
}

TEST(TrainTask, AnEndDateTheHistoryDoesNotEndOnTrainsNothing) {
    // 2024-09-15 is a Sunday; 2024-09-30 lies after the last bar.
    for (const auto& [endDate, lastDay] :
         {std::pair{"2024-09-15", "2024-09-13"}, {"2024-09-30", "2024-09-19"}}) {
        FlakySource source(0);
        // An end date that is not the last bar's date yields HistoryTooShort. Its lastDate is the
        // last bar on or before that date.
        const TrainOutcome outcome = RunTraining(Small(endDate), source, {}, {});
        ASSERT_TRUE(std::holds_alternative<HistoryTooShort>(outcome)) << endDate;
        EXPECT_EQ(std::get<HistoryTooShort>(outcome).lastDate, lastDay);
    }
}

TEST(TrainTask, WhatAnotherAttemptCannotChangeEndsTheTrainingAtOnce) {
    struct Case {
        const char* why;
        std::string endDate;
        int expectedCalls;
        std::string reasonHas;
        bool cannotTrain;  // else HistoryTooShort
    };
    const Case cases[] = {
        {"an empty end date (an entry added before the trading days came) downloads nothing", "", 0,
         "不是 yyyy-mm-dd 格式的有效日期", true},
        {"a date that does not exist downloads nothing", "2024-02-30", 0, "有效日期", true},
        {"fewer than 110 days up to the end date: the history of a past date does not grow", "2010-03-01", 1,
         "110", false},
        {"no day at all before the end date", "2009-06-01", 1, "没有任何交易日", false},
    };
    for (const Case& c : cases) {
        FlakySource source(0);
        // The call count proves whether loading happened or was retried. kNoPause keeps any retry
        // from slowing the test.
        const TrainOutcome outcome = RunTraining(Small(c.endDate), source, {}, {}, kNoPause);
        EXPECT_EQ(source.calls, c.expectedCalls) << c.why;
        // The placeholder text fails the find below whenever the outcome is of the other kind.
        std::string reason = "(another outcome)";
        if (const auto* cannot = std::get_if<CannotTrain>(&outcome); cannot && c.cannotTrain)
            reason = cannot->reason;
        if (const auto* tooShort = std::get_if<HistoryTooShort>(&outcome); tooShort && !c.cannotTrain)
            reason = tooShort->reason;
        EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << c.why << ": " << reason;
    }
}

TEST(TrainTask, FailedLoadsAreRetriedUntilTheyWorkTheAttemptsEndOrTheUserStops) {
    {
        // Two failures and then a success: LoadFailed is reported for attempts 1 and 2, and the
        // third call trains.
        FlakySource source(2);
        std::vector<int> failedAttempts;
        const TrainOutcome outcome = RunTraining(
            Small(), source,
            [&](const TrainEvent& e) {
                if (const auto* f = std::get_if<LoadFailed>(&e)) failedAttempts.push_back(f->attempt);
            },
            {}, kNoPause);
        EXPECT_TRUE(std::holds_alternative<TrainedModel>(outcome));
        EXPECT_EQ(failedAttempts, (std::vector<int>{1, 2}));
        EXPECT_EQ(source.calls, 3);
    }
    {
        FlakySource source(5);
        // With maxAttempts 1 the first failure ends the run, and the outcome carries the source's
        // reason.
        const TrainOutcome outcome = RunTraining(Small(), source, {}, {}, {.maxAttempts = 1});
        ASSERT_TRUE(std::holds_alternative<LoadFailed>(outcome));
        EXPECT_EQ(std::get<LoadFailed>(outcome).reason, "连接被拒绝");
        EXPECT_EQ(source.calls, 1);
    }
    {
        // A dead service is retried until the user stops; nothing is trained.
        FlakySource source(1'000'000);
        std::stop_source stop;
        const TrainOutcome outcome = RunTraining(
            Small(), source,
            [&](const TrainEvent& e) {
                // The stop is requested from inside the progress callback at the third failure,
                // and no fourth call follows.
                if (const auto* f = std::get_if<LoadFailed>(&e); f && f->attempt == 3) stop.request_stop();
            },
            stop.get_token(), kNoPause);
        EXPECT_TRUE(std::holds_alternative<Stopped>(outcome));
        EXPECT_EQ(source.calls, 3);
    }
    {
        // The pause between attempts ends as soon as the stop comes from another thread.
        FlakySource source(1'000'000);
        std::stop_source stop;
        std::atomic<bool> failedOnce{false};
        // The stopper waits for the first event and then stops from its own thread. With a
        // one-hour pause this test returns only if the pause wakes on the stop. The jthread is
        // joined as it leaves scope.
        std::jthread stopper([&] {
            while (!failedOnce.load()) std::this_thread::yield();
            stop.request_stop();
        });
        const TrainOutcome outcome =
            RunTraining(Small(), source, [&](const TrainEvent&) { failedOnce.store(true); }, stop.get_token(),
                        {.maxAttempts = 0, .pause = std::chrono::hours(1)});
        EXPECT_TRUE(std::holds_alternative<Stopped>(outcome));
        EXPECT_EQ(source.calls, 1);
    }
    {
        FlakySource source(0);
        std::stop_source stop;
        stop.request_stop();
        // A token that is already stopped ends the run before any load.
        EXPECT_TRUE(std::holds_alternative<Stopped>(RunTraining(Small(), source, {}, stop.get_token())));
        EXPECT_EQ(source.calls, 0) << "a stop before the start is not lost";
    }
}

// Which events a training reported, by kind.
struct Reported {
    // Counter's lambda captures this, so a Reported must outlive the training it is passed to.
    int loadFailed = 0, samplesReady = 0, snapshots = 0;
    TrainProgress Counter() {
        return [this](const TrainEvent& e) {
            if (std::holds_alternative<LoadFailed>(e)) ++loadFailed;
            if (std::holds_alternative<SamplesReady>(e)) ++samplesReady;
            if (std::holds_alternative<gp::RunSnapshot>(e)) ++snapshots;
        };
    }
};

TEST(TrainTask, AStopWhileTheHistoryLoadsEndsTheTrainingBeforeTheEngineStarts) {
    // The load itself succeeds: the stop came while it ran, and nothing is trained from it.
    FlakySource source(0);
    std::stop_source stop;
    // The stop arrives during the load, and the load still succeeds. The outcome must still be
    // Stopped, with no samples, snapshots or failures reported.
    source.onLoad = [&] { stop.request_stop(); };
    Reported reported;
    const TrainOutcome outcome = RunTraining(Small(), source, reported.Counter(), stop.get_token());
    EXPECT_TRUE(std::holds_alternative<Stopped>(outcome));
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(reported.samplesReady + reported.snapshots, 0) << "the engine never started";
    EXPECT_EQ(reported.loadFailed, 0);
}

// The K-line source, remembering why its loads failed.
class RecordingKlineSource final : public SeriesSource {
public:
    // Every failure text from the wrapped KlineSource is kept, including cancellations that
    // RunTraining does not report as LoadFailed.
    explicit RecordingKlineSource(marketdata::KlineService service) : m_kline(std::move(service)) {}
    std::optional<std::string> Load(std::string_view code, std::string_view begin, std::string_view end,
                                    marketdata::DailySeries& series, std::stop_token stop) override {
        std::optional<std::string> failure = m_kline.Load(code, begin, end, series, stop);
        if (failure) failures.push_back(*failure);
        return failure;
    }
    std::vector<std::string> failures;

private:
    KlineSource m_kline;
};

TEST(TrainTask, AStopDuringADownloadFromASilentServiceCutsTheDownload) {
    korvane::testing::CannedHttpServer silent;
    // Silent for ten seconds, then a reply that is no K-line data: a download that ran on until then
    // would end as a broken reply instead of a cancelled one.
    silent.Answer(200, "not xml", korvane::testing::CannedHttpServer::Mode::Stall);
    RecordingKlineSource source({silent.Base(), std::chrono::seconds(5), std::chrono::seconds(60), {}});
    std::stop_source stop;
    Reported reported;
    // The download blocks on the stalled reply, so training runs on another thread while this
    // thread stops it.
    auto training = std::async(std::launch::async, [&] {
        return RunTraining(Small(), source, reported.Counter(), stop.get_token(), kNoPause);
    });
    // Waiting for the request means the stop lands while the download is under way.
    ASSERT_TRUE(silent.WaitForRequests(1));
    stop.request_stop();
    const TrainOutcome outcome = training.get();
    EXPECT_TRUE(std::holds_alternative<Stopped>(outcome));
    // The source saw one failure mentioning 已取消, but the training reported no LoadFailed for it.
    EXPECT_EQ(reported.loadFailed, 0) << "a cancelled download is no failure to show";
    ASSERT_EQ(source.failures.size(), 1u);
    EXPECT_NE(source.failures[0].find("已取消"), std::string::npos) << source.failures[0];
}

TEST(TrainTask, AStopDuringTheRunStillDeliversTheBestModelSoFar) {
    FlakySource source(0);
    std::stop_source stop;
    const TrainOutcome outcome = RunTraining(
        Small("2024-09-19", 1000), source,
        [&](const TrainEvent& e) {
            // The stop comes at the snapshot of generation 30 out of 1000. The outcome is still a
            // TrainedModel, holding that generation.
            if (const auto* s = std::get_if<gp::RunSnapshot>(&e); s && s->generation == 30)
                stop.request_stop();
        },
        stop.get_token());
    ASSERT_TRUE(std::holds_alternative<TrainedModel>(outcome));
    EXPECT_EQ(std::get<TrainedModel>(outcome).generations, 30);
}

TEST(TrainTask, StoringWritesTheModelAndTheTrainingColumnsIntoTheRow) {
    korvane::testing::TempFolder folder;
    // The database is created, then opened, and one forecast row is added that is not trained yet.
    CreateDatabase(folder.Path(), false);
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    namespace col = storage::col;
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    view.Append();
    view.SetText(col::StockCode, "sh000001");
    view.SetText(col::ForecastType, "最高价");
    view.SetText(col::TrainEndDate, "2024-09-19");
    view.SetText(col::TrainStatus, storage::vocab::NotTrained);
    view.Post();

    FlakySource source(0);
    TrainedModel trained = std::get<TrainedModel>(RunTraining(Small(), source, {}, {}));
    // 3725.9 s is 1 h 2 min 5 s, with the fraction dropped, so the stored use time is "01:02:05".
    trained.seconds = 3725.9;  // shown as whole seconds
    StoreTrainedModel(view, trained);

    storage::TableView reread = database.OpenTable(storage::tbl::StockForecast);
    EXPECT_EQ(reread.GetText(col::TrainStatus), "已训练");
    EXPECT_EQ(reread.GetText(col::TrainGene), "20");
    EXPECT_EQ(reread.GetText(col::TrainUseTime), "01:02:05");
    const std::string fitness = reread.GetText(col::TrainBestFitness);
    // The fitness text carries 12 digits after its point.
    EXPECT_EQ(fitness.size() - fitness.find('.') - 1, 12u) << fitness;
    // The trend accuracy is stored as a whole number, equal to the rounded score.
    EXPECT_EQ(reread.GetText(col::TrainBestTrendAccuracy).find('.'), std::string::npos);
    EXPECT_EQ(std::stod(reread.GetText(col::TrainBestTrendAccuracy)),
              std::round(trained.scores.trendAccuracy));
    gp::FlatTree lists;
    // Data(1) to Data(5) hold the flat tree lists in the order dataPar, data, level, lChild,
    // rChild.
    std::vector<std::string>* targets[] = {&lists.dataPar, &lists.data, &lists.level, &lists.lChild,
                                           &lists.rChild};
    for (int i = 0; i < 5; ++i) *targets[i] = gp::TextToList(reread.GetBytes(col::Data(i + 1)));
    EXPECT_EQ(gp::ToInfix(gp::BuildTree(lists).get()), trained.formula);
}

// A retrained row keeps no forecast of the model it replaced: not in the list, not on the dashboard,
// not in the next upload.
TEST(TrainTask, StoringANewModelClearsTheForecastOfTheOldOne) {
    // The row starts with a trained model, an evaluation grade and a finished forecast, including
    // 21 dates and reals and 22 forecasts.
    korvane::testing::TempFolder folder;
    const storage::Database database = OpenOrCreateDatabase(folder.Path());
    namespace col = storage::col;
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    view.Append();
    view.SetText(col::StockCode, "sh000001");
    view.SetText(col::ForecastType, "最高价");
    view.SetText(col::TrainEndDate, "2024-08-20");
    view.SetText(col::TrainStatus, storage::vocab::Trained);
    view.SetText(col::TestResult, "优良股");
    view.SetText(col::ForecastAccuracy, "65");
    view.SetText(col::ForecastStatus, storage::vocab::ForecastEnded);
    view.SetText(col::ForecastDate, "2024-09-18");
    view.SetText(col::ForecastTrend, "上涨↑  ＞2747.74");
    view.SetText(col::ForecastStrategy, "卖出, 卖出价：2747.74(及以上)");
    for (int i = 0; i <= 20; ++i) {
        view.SetText(col::Date(i), "24-08-" + std::to_string(10 + i));
        view.SetNumber(col::Real(i), 2700.0 + i);
    }
    for (int i = 0; i <= 21; ++i) view.SetNumber(col::Forecast(i), 2710.0 + i);
    view.Post();
    // This read-only dashboard view is opened before the store and refreshed after it, so it sees
    // both states of the row.
    storage::TableView dashboard =
        database.OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
    dashboard.SetFilter(LocalDashboardFilter("全部", "全部"));
    ASSERT_EQ(dashboard.RecordCount(), 1u) << "the old forecast is on the dashboard";

    FlakySource source(0);
    // The model is stored through the same view, which still sits on the seeded row.
    StoreTrainedModel(view, std::get<TrainedModel>(RunTraining(Small(), source, {}, {})));

    storage::TableView reread =
        database.OpenTable(storage::tbl::StockForecast, storage::ViewAccess::ReadOnly);
    for (const std::string_view column :
         {col::ForecastAccuracy, col::ForecastDate, col::ForecastTrend, col::ForecastStrategy})
        EXPECT_EQ(reread.GetText(column), "") << column;
    // The forecast status is reset to 未结束, while the other forecast texts and numbers are emptied.
    EXPECT_EQ(reread.GetText(col::ForecastStatus), "未结束");
    for (int i = 0; i <= 20; ++i) {
        EXPECT_EQ(reread.GetText(col::Date(i)), "") << i;
        EXPECT_EQ(reread.GetNumber(col::Real(i)), std::nullopt) << i;
    }
    for (int i = 0; i <= 21; ++i) EXPECT_EQ(reread.GetNumber(col::Forecast(i)), std::nullopt) << i;
    EXPECT_EQ(reread.GetText(col::TestResult), "优良股") << "the evaluation's columns stay";
    EXPECT_EQ(reread.GetText(col::TrainStatus), "已训练");

    // Refresh re-reads the file, and the row no longer passes the dashboard filter.
    dashboard.Refresh();
    EXPECT_EQ(dashboard.RecordCount(), 0u) << "the dashboard shows no forecast for the retrained row";
}

TEST(TrainTask, UseTimeIsHoursMinutesAndSeconds) {
    // Fractions of a second are dropped, so 59.99 gives 00:00:59. Hours are not limited to 24:
    // 90000 s is 25 h.
    EXPECT_EQ(FormatUseTime(0.4), "00:00:00");
    EXPECT_EQ(FormatUseTime(59.99), "00:00:59");
    EXPECT_EQ(FormatUseTime(3600), "01:00:00");
    EXPECT_EQ(FormatUseTime(90000), "25:00:00") << "a day does not wrap to 0";
}

// The five texts the training window shows and the forecast list stores.
TEST(TrainTask, TrainingFiguresAreFormattedAsShownAndStored) {
    // Fitness and price accuracy are shown with 12 decimals, and 742.6256251004787 rounds to
    // 742.625625100479. Trend accuracy becomes a whole number: 12.5 gives 12, 13.5 gives 14,
    // 50.500001 gives 51 and 49.49 gives 49.
    const struct {
        gp::Scores scores;
        int generations;
        double seconds;
        TrainingFigures expected;
    } cases[] = {
        {{0.871313131313131, 61.61616161616162, 742.6256251004787},
         1000,
         3725.9,
         {"0.871313131313", "62", "742.625625100479", "1000", "01:02:05"}},
        {{1.0 / 3.0, 12.5, 1000.0}, 0, 0.4, {"0.333333333333", "12", "1000.000000000000", "0", "00:00:00"}},
        // Halves of the trend accuracy go to the even neighbour; just above a half rounds up.
        {{2.0 / 3.0, 13.5, 6.8}, 7, 59.99, {"0.666666666667", "14", "6.800000000000", "7", "00:00:59"}},
        {{0.0, 50.500001, 0.0}, 1, 3600, {"0.000000000000", "51", "0.000000000000", "1", "01:00:00"}},
        {{0.5, 49.49, 0.0}, 10, 90000, {"0.500000000000", "49", "0.000000000000", "10", "25:00:00"}},
        {{1.0, 100.0, 1000.0}, 2, 61, {"1.000000000000", "100", "1000.000000000000", "2", "00:01:01"}},
    };
    for (const auto& c : cases) {
        const TrainingFigures figures = FormatTrainingFigures(c.scores, c.generations, c.seconds);
        // The trace names each case by its expected fitness and trend accuracy, so a failure shows
        // which case it was.
        SCOPED_TRACE(c.expected.fitness + " " + c.expected.trendAccuracy);
        EXPECT_EQ(figures.fitness, c.expected.fitness);
        EXPECT_EQ(figures.trendAccuracy, c.expected.trendAccuracy);
        EXPECT_EQ(figures.priceAccuracy, c.expected.priceAccuracy);
        EXPECT_EQ(figures.generations, c.expected.generations);
        EXPECT_EQ(figures.useTime, c.expected.useTime);
    }
}

}  // namespace
}  // namespace korvane::tasks
