// The evaluation run over bundled bars: ten periods measured in order and stored as they come, stops,
// histories too short for a period, the summary with its log row and upload stored together, the
// baselines, and every stored accuracy against a run rebuilt here from the bars.
#include <gtest/gtest.h>

#include <set>

#include "common/CloudPaths.h"
#include "common/Number.h"
#include "gp/Evaluate.h"
#include "marketdata/HttpClient.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "storage/StorageError.h"
#include "support/LocalCloud.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationTask.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;

constexpr uint64_t kSeed = 7;
constexpr RetryPolicy kNoPause{.maxAttempts = 0, .pause = std::chrono::milliseconds(0)};

// The last `days` bars of the Shanghai index up to 2024-09-19: with 310 days the first period's history
// holds exactly the 130 days a period needs.
marketdata::DailySeries Bars(std::size_t days = forecast::kEntryHistoryDays) {
    const marketdata::DailySeries all =
        forecast::SliceByDate(marketdata::ReadDailyCsvFile(KORVANE_DATA_DIR "/kline/sh000001.csv"),
                              forecast::kHistoryBegin, "2024-09-19");
    const std::size_t n = all.Size();
    return forecast::SliceByDate(all, all.dates[n - days], all.dates[n - 1]);
}

// The days of `series` before `day` dropped: a history that holds only its last `keep` days.
marketdata::DailySeries LastDays(const marketdata::DailySeries& series, std::size_t keep) {
    if (series.Size() <= keep) return series;
    return forecast::SliceByDate(series, series.dates[series.Size() - keep], series.dates.back());
}

// Bars from memory, cut at the end date asked for; loads can be made to fail or to bring too little.
class BarSource final : public SeriesSource {
public:
    explicit BarSource(marketdata::DailySeries bars) : m_bars(std::move(bars)) {}
    std::optional<std::string> Load(std::string_view, std::string_view begin, std::string_view end,
                                    marketdata::DailySeries& series, std::stop_token) override {
        ++calls;
        ends.emplace_back(end);
        if (onLoad) onLoad(calls);
        series = forecast::SliceByDate(m_bars, begin, end);
        if (calls <= failLoads) return "无法连接 K 线服务 http://127.0.0.1:1，请确认服务已启动（连接被拒绝）";
        if (calls <= shortLoads) series = LastDays(series, forecast::kPeriodHistoryDays - 1);
        if (alter) alter(series);
        sizes.push_back(series.Size());
        return std::nullopt;
    }
    int calls = 0;
    int failLoads = 0;   // the first this many loads fail
    int shortLoads = 0;  // the first this many bring one day too few for a period
    std::function<void(int)> onLoad;
    std::function<void(marketdata::DailySeries&)> alter;
    std::vector<std::string> ends;   // the end date of every load
    std::vector<std::size_t> sizes;  // the days of every load that worked

private:
    marketdata::DailySeries m_bars;
};

std::array<std::string, forecast::kPeriodCount> PeriodsOf(const marketdata::DailySeries& bars) {
    return *forecast::EvaluationPeriods(bars.dates);
}

gp::GpParams SmallParams() {
    gp::GpParams params;
    params.popSize = 10;
    params.generations = 20;
    return params;
}

EvaluationRequest SmallRequest(const std::array<std::string, forecast::kPeriodCount>& periods) {
    EvaluationRequest request;
    request.code = "sh000001";
    request.type = forecast::PriceType::High;
    request.periods = periods;
    request.params = SmallParams();
    request.seed = kSeed;
    return request;
}

// A database with the evaluation entry of the bars (high price) and a second entry beside it; `row` stands
// on the first.
struct Entry {
    korvane::testing::TempFolder folder;
    storage::Database database = OpenOrCreateDatabase(folder.Path());
    marketdata::DailySeries bars = Bars();
    std::array<std::string, forecast::kPeriodCount> periods = PeriodsOf(bars);
    storage::TableView row = database.OpenTable(storage::tbl::StockSelection);
    EvaluationRunRecord run{"2024-09-20 14:00:00", std::nullopt};  // the periods below are stored in

    explicit Entry(std::string_view type = "最高价") {
        const Security security{"上证指数", "sh000001", "上证指数"};
        AddEvaluationEntry(row, {"深证A股", "sz000001", "平安银行"}, type, periods);
        AddEvaluationEntry(row, security, type, periods);
        row.SetFilter(storage::JoinClauses({storage::EqualsClause(col::StockCode, "sh000001")}));
    }

    // The entry as the file holds it.
    storage::TableView Stored(std::string_view code = "sh000001") const {
        storage::ReadOptions options;
        options.filter = storage::EqualsClause(col::StockCode, code);
        return database.OpenTable(storage::tbl::StockSelection, options, storage::ViewAccess::ReadOnly);
    }

    void SetAccuracies(const std::array<double, forecast::kPeriodCount>& values) {
        row.Edit();
        for (int n = 1; n <= forecast::kPeriodCount; ++n)
            row.SetNumber(col::Accuracy(n), values[static_cast<std::size_t>(n - 1)]);
        row.Post();
    }
};

// The events of a run, by kind, in order.
struct Events {
    std::vector<std::string> kinds;  // "start 1", "samples", "report 10", "judged", "finish 1", ...
    std::vector<SamplesReady> samples;
    std::vector<TestDaysJudged> judged;
    std::vector<PeriodFinished> finished;
    std::vector<LoadFailed> failures;
    int period = 0;
    EvaluationProgress Recorder(std::function<void(const RunEvent&, int period)> also = {}) {
        return [this, also](const RunEvent& event) {
            std::visit(
                [this](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, PeriodStarted>) {
                        period = e.index;
                        EXPECT_EQ(e.count, 10);
                        kinds.push_back("start " + std::to_string(e.index));
                    } else if constexpr (std::is_same_v<E, SamplesReady>) {
                        kinds.push_back("samples");
                        samples.push_back(e);
                    } else if constexpr (std::is_same_v<E, gp::RunSnapshot>) {
                        kinds.push_back("report " + std::to_string(e.generation));
                    } else if constexpr (std::is_same_v<E, TestDaysJudged>) {
                        kinds.push_back("judged");
                        judged.push_back(e);
                    } else if constexpr (std::is_same_v<E, PeriodFinished>) {
                        kinds.push_back("finish " + std::to_string(e.index));
                        finished.push_back(e);
                    } else if constexpr (std::is_same_v<E, LoadFailed>) {
                        kinds.push_back("failed " + std::to_string(e.attempt));
                        failures.push_back(e);
                    } else {
                        kinds.push_back("other");
                    }
                },
                event);
            if (also) also(event, period);
        };
    }
};

TEST(EvaluationTask, TenPeriodsAreMeasuredInOrderAndEachIsStoredAsSoonAsItIsKnown) {
    Entry entry;
    BarSource source(entry.bars);
    Events events;
    RunProgress shown(20);  // what a window is handed
    int measuredCount = 0;
    const EvaluationRun run =
        RunEvaluation(SmallRequest(entry.periods), source,
                      events.Recorder([&](const RunEvent& event, int) { shown.Apply(event); }),
                      [&](const PeriodResult& period) {
                          ++measuredCount;
                          EXPECT_EQ(period.index, measuredCount);
                          // The file holds the periods before this one, and none from here on.
                          const storage::TableView stored = entry.Stored();
                          for (int n = 1; n <= forecast::kPeriodCount; ++n)
                              EXPECT_EQ(stored.GetText(col::Accuracy(n)).empty(), n >= period.index)
                                  << period.index << " " << n;
                          StorePeriod(entry.database, entry.row, period, entry.run);
                      },
                      {});
    ASSERT_EQ(run.end, EvaluationRun::End::Complete);
    EXPECT_FALSE(run.failure);
    ASSERT_EQ(run.periods.size(), 10u);

    // Each period: its history up to its last day, exactly 130 days for the first; every engine report
    // judged once on the test days (the repeated final report is not judged again).
    ASSERT_EQ(source.ends.size(), 10u);
    EXPECT_EQ(source.sizes.front(), forecast::kPeriodHistoryDays);
    std::vector<std::string> expectedKinds;
    for (int n = 1; n <= 10; ++n) {
        expectedKinds.insert(expectedKinds.end(),
                             {"start " + std::to_string(n), "samples", "report 10", "judged", "report 20",
                              "judged", "report 20", "finish " + std::to_string(n)});
    }
    EXPECT_EQ(events.kinds, expectedKinds);

    const storage::TableView stored = entry.Stored();
    std::set<uint64_t> seeds;
    for (int n = 1; n <= 10; ++n) {
        const std::size_t i = static_cast<std::size_t>(n - 1);
        const PeriodResult& period = run.periods[i];
        const std::string& span = entry.periods[i];
        EXPECT_EQ(period.index, n);
        EXPECT_EQ(period.span, span);
        EXPECT_EQ(source.ends[i], forecast::PeriodLastDay(span));
        EXPECT_EQ(period.seed, PeriodSeed(kSeed, "sh000001", forecast::PriceType::High, n));
        seeds.insert(period.seed);
        EXPECT_EQ(period.generations, 20);
        EXPECT_EQ(period.score.days, 20);
        EXPECT_EQ(stored.GetText(col::Accuracy(n)), period.score.accuracyText) << n;
        EXPECT_EQ(events.finished[i].score.accuracyText, period.score.accuracyText);
        // The last judgement of a period is of the model it is measured with.
        const TestDaysJudged& last = events.judged[2 * i + 1];
        EXPECT_EQ(last.score.hits, period.score.hits) << n;
        EXPECT_EQ(last.score.priceError, period.score.priceError) << n;
        ASSERT_EQ(last.dates.size(), 20u);
        EXPECT_EQ(last.dates.front() + "--" + last.dates.back(), span);
        EXPECT_EQ(events.samples[i].dates.size(), 100u);
        EXPECT_LT(events.samples[i].dates.back(), last.dates.front());
    }
    EXPECT_EQ(seeds.size(), 10u) << "every period has a seed of its own";
    // Measuring stores the periods only: the grade and the status wait for StoreEvaluation.
    EXPECT_EQ(stored.GetText(col::TestStatus), "未评测");
    EXPECT_EQ(stored.GetText(col::TestResult), "");
    EXPECT_EQ(stored.GetText(col::AccuracyAvg), "");
    EXPECT_EQ(entry.Stored("sz000001").GetText(col::Accuracy(1)), "") << "the other entry";
    EXPECT_EQ(shown.View().testAccuracy, run.periods.back().score.accuracyText);

    // The baselines of every period stand beside the model's hits.
    const std::vector<PeriodBaseline> baselines =
        ReadBaselines(entry.database, "sh000001", "最高价", entry.periods);
    ASSERT_EQ(baselines.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(baselines[i].index, static_cast<int>(i) + 1);
        EXPECT_EQ(baselines[i].span, entry.periods[i]);
        EXPECT_EQ(baselines[i].days, 20);
        EXPECT_EQ(baselines[i].modelHits, run.periods[i].score.hits);
        EXPECT_EQ(baselines[i].closeHits, run.periods[i].baselines.closeHits);
        EXPECT_EQ(baselines[i].momentumHits, run.periods[i].baselines.momentumHits);
    }

    // The run's record: one run, not finished yet, with each period's hits and the days only the model
    // or only a rule got right, which differ as the hits do.
    ASSERT_TRUE(entry.run.id);
    EXPECT_EQ(entry.database.OpenTable(storage::tbl::EvaluationRun).RecordCount(), 1u);
    EXPECT_EQ(entry.database.OpenRow(storage::tbl::EvaluationRun, *entry.run.id).GetText(col::Finished), "0");
    for (std::size_t i = 0; i < 10; ++i) {
        const forecast::BaselineScores& rules = run.periods[i].baselines;
        ASSERT_TRUE(rules.modelVsClose && rules.modelVsMomentum) << i;
        const int hits = run.periods[i].score.hits;
        EXPECT_EQ(rules.modelVsClose->firstOnly - rules.modelVsClose->secondOnly, hits - rules.closeHits);
        EXPECT_EQ(rules.modelVsMomentum->firstOnly - rules.modelVsMomentum->secondOnly,
                  hits - rules.momentumHits);
        const storage::TableView recorded = entry.database.OpenRowByKey(
            storage::tbl::EvaluationRunPeriod, {std::to_string(*entry.run.id), std::to_string(i + 1)});
        EXPECT_EQ(recorded.GetNumber(col::ModelHits), hits);
        EXPECT_EQ(recorded.GetNumber(col::CloseOnly), rules.modelVsClose->secondOnly);
        EXPECT_EQ(recorded.GetNumber(col::ModelOnlyVsMomentum), rules.modelVsMomentum->firstOnly);
    }

    // A window stores the periods from the view it is handed: the same values. (The other entry has
    // the same periods.)
    storage::TableView other = entry.database.OpenTable(storage::tbl::StockSelection);
    other.SetFilter(storage::EqualsClause(col::StockCode, "sz000001"));
    ASSERT_EQ(shown.View().finished.size(), 10u);
    EvaluationRunRecord otherRun{"2024-09-20 14:30:00", std::nullopt};
    for (const FinishedPeriod& period : shown.View().finished)
        StorePeriod(entry.database, other, period, otherRun);
    const storage::TableView otherStored = entry.Stored("sz000001");
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(otherStored.GetText(col::Accuracy(n)), stored.GetText(col::Accuracy(n))) << n;
    const std::vector<PeriodBaseline> otherBaselines =
        ReadBaselines(entry.database, "sz000001", "最高价", entry.periods);
    ASSERT_EQ(otherBaselines.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(otherBaselines[i].modelHits, baselines[i].modelHits);
        EXPECT_EQ(otherBaselines[i].closeHits, baselines[i].closeHits);
        EXPECT_EQ(otherBaselines[i].momentumHits, baselines[i].momentumHits);
    }
}

// The nine inputs of day t, straight from the bars.
gp::InputVars Inputs(const marketdata::DailySeries& s, std::size_t t) {
    const auto num = [](const std::string& text) { return *ParseDecimal(text); };
    gp::InputVars v{};
    for (std::size_t k = 0; k < 4; ++k) v[k] = num(s.closes[t - 1 - k]);
    v[4] = num(s.highs[t - 1]);
    v[5] = num(s.highs[t - 2]);
    v[6] = num(s.lows[t - 1]);
    v[7] = num(s.lows[t - 2]);
    v[8] = num(s.volumes[t - 1]);
    return v;
}

int Move(double before, double after) {
    return (after > before) - (after < before);
}

// Every stored accuracy against a run of its own: the bars cut at the period's last day, the engine
// with the period's seed on the 100 days before the period, and the best model's moves counted on the
// period's 20 days from the bars themselves.
TEST(EvaluationTask, EveryStoredAccuracyIsWhatTheBestModelOfThatPeriodsRunScoresOnItsDays) {
    for (const bool high : {true, false}) {
        SCOPED_TRACE(high ? "high price" : "low price");
        Entry entry(high ? "最高价" : "最低价");
        BarSource source(entry.bars);
        EvaluationRequest request = EvaluationRequestFromRow(entry.row);
        request.params = SmallParams();
        request.seed = kSeed;
        const EvaluationRun run = RunEvaluation(
            request, source, {},
            [&](const PeriodResult& period) { StorePeriod(entry.database, entry.row, period, entry.run); },
            {});
        ASSERT_EQ(run.end, EvaluationRun::End::Complete);
        const storage::TableView stored = entry.Stored();

        for (int n = 1; n <= 10; ++n) {
            const std::string& span = entry.periods[static_cast<std::size_t>(n - 1)];
            const marketdata::DailySeries cut =
                forecast::SliceByDate(entry.bars, forecast::kHistoryBegin, forecast::PeriodLastDay(span));
            const auto samples = forecast::BuildPeriodSamples(
                cut, high ? forecast::PriceType::High : forecast::PriceType::Low);
            ASSERT_TRUE(samples);
            gp::GpRunOptions options;
            options.seed = PeriodSeed(kSeed, request.code, request.type, n);
            gp::GpRun engine(SmallParams(), samples->training, options);
            engine.Run();
            const gp::TBiTreeNode* best = engine.BestSoFar().tree.get();

            // The period is the last 20 days of the cut bars; the day before it, the last training day,
            // is where the first day's moves start.
            const std::size_t days = cut.Size();
            int hits = 0;
            double before = 0.0, realBefore = 0.0;
            for (std::size_t t = days - 21; t < days; ++t) {
                double output = 0.0;
                if (!gp::TryEvaluateTree(best, Inputs(cut, t), output)) output = 0.0;
                const double real = *ParseDecimal(high ? cut.highs[t] : cut.lows[t]);
                if (t > days - 21) hits += Move(before, output) == Move(realBefore, real);
                before = output;
                realBefore = real;
            }
            EXPECT_EQ(stored.GetNumber(col::Accuracy(n)), hits * 5.0) << "period " << n;
            EXPECT_EQ(run.periods[static_cast<std::size_t>(n - 1)].score.hits, hits) << "period " << n;
        }
    }
}

struct StopCase {
    const char* why;
    int period;       // the period during which the user stops
    bool duringLoad;  // in its download, else in its engine run
    EvaluationRun::End end;
    std::size_t measured;
};

TEST(EvaluationTask, AStopEndsTheRunAfterThePeriodUnderWayAndLeavesTheLaterOnesAsTheyWere) {
    const StopCase cases[] = {
        {"during the fifth period's training: the fifth is still measured and stored", 5, false,
         EvaluationRun::End::Stopped, 5},
        {"during the fifth period's download: the fifth is not measured", 5, true,
         EvaluationRun::End::Stopped, 4},
        {"during the tenth period's training: nothing is left to stop, the evaluation is complete", 10, false,
         EvaluationRun::End::Complete, 10},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.why);
        Entry entry;
        // An earlier evaluation's values, which a stopped run must keep.
        entry.SetAccuracies({35, 35, 35, 35, 35, 35, 35, 35, 35, 35});
        entry.row.Edit();
        entry.row.SetText(col::TestResult, "高风险股");
        entry.row.SetText(col::TestStatus, "已评测");
        entry.row.SetNumber(col::AccuracyAvg, 35);
        entry.row.Post();

        BarSource source(entry.bars);
        std::stop_source stop;
        if (c.duringLoad)
            source.onLoad = [&](int call) {
                if (call == c.period) stop.request_stop();
            };
        Events events;
        const EvaluationRun run = RunEvaluation(
            SmallRequest(entry.periods), source, events.Recorder([&](const RunEvent& event, int period) {
                if (!c.duringLoad && period == c.period && std::holds_alternative<gp::RunSnapshot>(event))
                    stop.request_stop();
            }),
            [&](const PeriodResult& period) { StorePeriod(entry.database, entry.row, period, entry.run); },
            stop.get_token(), kNoPause);
        EXPECT_EQ(run.end, c.end);
        ASSERT_EQ(run.periods.size(), c.measured);
        EXPECT_EQ(events.finished.size(), c.measured);
        EXPECT_EQ(source.calls, c.period) << "no period after the stop is loaded";
        EXPECT_TRUE(events.failures.empty()) << "a load cut short by the stop is no failure";
        if (!c.duringLoad) {
            EXPECT_LT(run.periods.back().generations, 20) << "the engine ended early";
        }

        const storage::TableView stored = entry.Stored();
        for (int n = 1; n <= 10; ++n) {
            const std::size_t i = static_cast<std::size_t>(n - 1);
            const std::string expected = i < c.measured ? run.periods[i].score.accuracyText : "35";
            EXPECT_EQ(stored.GetText(col::Accuracy(n)), expected) << n;
        }
        EXPECT_EQ(stored.GetText(col::TestResult), "高风险股");
        EXPECT_EQ(stored.GetText(col::TestStatus), "已评测");
        EXPECT_EQ(stored.GetText(col::AccuracyAvg), "35");
    }
}

struct LoadCase {
    const char* why;
    int failLoads;
    int shortLoads;
    int maxAttempts;
    bool stopAtThirdFailure;
    EvaluationRun::End end;
    std::vector<int> attempts;  // of the failures reported
    const char* reasonHas;
};

TEST(EvaluationTask, AHistoryThatCannotServeThePeriodIsLoadedAgainUntilItDoesTheAttemptsEndOrTheUserStops) {
    const LoadCase cases[] = {
        {"129 days up to the period's last day: loaded again, and the 130 days that come then evaluate",
         0,
         2,
         0,
         false,
         EvaluationRun::End::Stopped,
         {1, 2},
         "历史数据不足：截至 "},
        {"too short every time: retried until the user stops",
         0,
         1'000'000,
         0,
         true,
         EvaluationRun::End::Stopped,
         {1, 2, 3},
         "只有 129 个交易日，至少需要 130 个"},
        {"too short every time, with a limited number of attempts: the run gives up",
         0,
         1'000'000,
         2,
         false,
         EvaluationRun::End::GaveUp,
         {1, 2},
         "只有 129 个交易日"},
        {"a service that cannot be reached is reported as such",
         2,
         0,
         0,
         false,
         EvaluationRun::End::Stopped,
         {1, 2},
         "无法连接 K 线服务"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.why);
        Entry entry;
        BarSource source(entry.bars);
        source.failLoads = c.failLoads;
        source.shortLoads = c.shortLoads;
        std::stop_source stop;
        Events events;
        RetryPolicy retry = kNoPause;
        retry.maxAttempts = c.maxAttempts;
        const EvaluationRun run = RunEvaluation(
            SmallRequest(entry.periods), source, events.Recorder([&](const RunEvent& event, int) {
                if (const auto* f = std::get_if<LoadFailed>(&event);
                    f && f->attempt == 3 && c.stopAtThirdFailure)
                    stop.request_stop();
            }),
            // One period measured is enough to see that the history served.
            [&](const PeriodResult&) { stop.request_stop(); }, stop.get_token(), retry);
        EXPECT_EQ(run.end, c.end);
        std::vector<int> attempts;
        for (const LoadFailed& failed : events.failures) {
            attempts.push_back(failed.attempt);
            EXPECT_NE(failed.reason.find(c.reasonHas), std::string::npos) << failed.reason;
        }
        EXPECT_EQ(attempts, c.attempts);
        const bool served = c.shortLoads < 10 && c.failLoads < 10;
        EXPECT_EQ(run.periods.size(), served ? 1u : 0u);
        EXPECT_EQ(events.samples.size(), served ? 1u : 0u)
            << "no engine runs on a history that did not serve";
        if (c.end == EvaluationRun::End::GaveUp) {
            ASSERT_TRUE(run.failure);
            EXPECT_EQ(run.failure->attempt, c.maxAttempts);
            EXPECT_EQ(source.calls, c.maxAttempts);
        }
    }
}

TEST(EvaluationTask, AHistoryThatLacksDaysOfThePeriodDoesNotMeasureOtherDaysUnderItsName) {
    Entry entry;
    // Enough days before the first period that only the missing day can be the fault.
    BarSource longer(Bars(400));
    const std::string lastDay = forecast::PeriodLastDay(entry.periods[0]);
    // The service's data end the day before the first period's last day.
    longer.alter = [&](marketdata::DailySeries& series) {
        if (!series.dates.empty() && series.dates.back() == lastDay)
            series = forecast::SliceByDate(series, series.dates.front(), series.dates[series.Size() - 2]);
    };
    std::stop_source stop;
    Events events;
    const EvaluationRun run =
        RunEvaluation(SmallRequest(entry.periods), longer, events.Recorder([&](const RunEvent& event, int) {
            if (std::holds_alternative<LoadFailed>(event)) stop.request_stop();
        }),
                      {}, stop.get_token(), kNoPause);
    EXPECT_EQ(run.end, EvaluationRun::End::Stopped);
    EXPECT_TRUE(run.periods.empty());
    ASSERT_EQ(events.failures.size(), 1u);
    EXPECT_NE(events.failures[0].reason.find("历史数据与评测期间不符"), std::string::npos)
        << events.failures[0].reason;
}

TEST(EvaluationTask, WhatTheEngineOrThePeriodTextsCannotServeIsRefusedBeforeAnyDownload) {
    Entry entry;
    BarSource source(entry.bars);
    EvaluationRequest badParams = SmallRequest(entry.periods);
    badParams.params.popSize = 0;
    EXPECT_THROW(RunEvaluation(badParams, source, {}, {}, {}), std::invalid_argument);
    EvaluationRequest badPeriod = SmallRequest(entry.periods);
    badPeriod.periods[6] = "2024-06-01--";
    EXPECT_THROW(RunEvaluation(badPeriod, source, {}, {}, {}), std::invalid_argument);
    EXPECT_EQ(source.calls, 0);
}

TEST(EvaluationTask, TheRequestOfARowTakesItsCodeTypeAndPeriods) {
    Entry entry;
    const EvaluationRequest request = EvaluationRequestFromRow(entry.row);
    EXPECT_EQ(request.code, "sh000001");
    EXPECT_EQ(request.type, forecast::PriceType::High);
    EXPECT_EQ(request.periods, entry.periods);
    EXPECT_FALSE(request.seed);

    const struct {
        const char* why;
        std::string column;
        const char* value;
    } refused[] = {
        {"a price type the entries never hold", std::string(col::ForecastType), "收盘价"},
        {"a period without its last day", col::Period(4), "2024-01-02--"},
        {"a last day that is no date", col::Period(10), "2024-01-02--2024-13-45"},
    };
    for (const auto& c : refused) {
        Entry broken;
        broken.row.Edit();
        broken.row.SetText(c.column, c.value);
        broken.row.Post();
        EXPECT_THROW(EvaluationRequestFromRow(broken.row), std::invalid_argument) << c.why;
    }
}

// Reads the one log row and the one pending upload, as the file holds them.
struct Stored {
    std::size_t logRows = 0;
    std::size_t uploads = 0;
    std::vector<std::pair<std::string, std::string>> log;  // every column but the key
    std::int64_t logId = 0;
    std::string path, query;
    std::int64_t uploadLogId = 0;
};
Stored ReadStored(const storage::Database& database) {
    Stored stored;
    storage::TableView log = database.OpenTable(storage::tbl::SysLogTest, storage::ViewAccess::ReadOnly);
    stored.logRows = log.RecordCount();
    if (!log.Eof()) {
        stored.logId = log.RowId();
        for (const storage::ColumnDef& column : log.Columns())
            stored.log.emplace_back(column.name, log.GetText(column.name));
    }
    storage::TableView pending =
        database.OpenTable(storage::tbl::PendingUpload, storage::ViewAccess::ReadOnly);
    stored.uploads = pending.RecordCount();
    if (!pending.Eof()) {
        stored.path = pending.GetText(col::UploadPath);
        stored.query = pending.GetText(col::UploadQuery);
        stored.uploadLogId = static_cast<std::int64_t>(*pending.GetNumber(col::LogRowID));
    }
    return stored;
}

const std::string kKorvaneId = "0123456789abcdef0123";
const std::string kTime = "2024-09-20 15:00:01";

TEST(EvaluationTask, TheSummaryGradeStatusLogRowAndUploadAreStoredTogether) {
    Entry entry;
    // A list of the entries not evaluated yet: the evaluated row leaves it when it is saved, and the
    // next row must not stand in for it in the log.
    entry.row.SetFilter(storage::EqualsClause(col::TestStatus, "未评测"));
    ASSERT_EQ(entry.row.RecordCount(), 2u);
    entry.row.Last();
    ASSERT_EQ(entry.row.GetText(col::StockCode), "sh000001");
    entry.SetAccuracies({55, 60, 65, 50, 70, 60, 47.5, 80, 55, 60});

    const forecast::EvaluationSummary summary =
        StoreEvaluation(entry.database, entry.row, kKorvaneId, kTime, entry.run);
    EXPECT_EQ(summary.grade, "一般股");
    EXPECT_EQ(entry.row.RecordCount(), 1u) << "the evaluated entry left the list";

    const storage::TableView row = entry.Stored();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"KorvaneID", kKorvaneId}, {"StockType", "上证指数"},  {"StockCode", "sh000001"},
        {"StockName", "上证指数"}, {"ForecastType", "最高价"}, {"TestResult", "一般股"},
        {"AccuracyAbove60", "60"}, {"AccuracyAvg", "60"},      {"AccuracyMin", "47.5"},
        {"AccuracyMax", "80"},     {"UpdateTime", kTime}};
    for (std::size_t i = 1; i + 1 < expected.size(); ++i)
        EXPECT_EQ(row.GetText(expected[i].first), expected[i].second) << expected[i].first;
    EXPECT_EQ(row.GetText(col::TestStatus), "已评测");

    const Stored stored = ReadStored(entry.database);
    EXPECT_EQ(stored.logRows, 1u);
    EXPECT_EQ(stored.log, expected);
    EXPECT_EQ(stored.uploads, 1u);
    EXPECT_EQ(stored.path, "/WSSysLogTestSave.asp");
    EXPECT_EQ(stored.uploadLogId, stored.logId);
    // The query's keys in the service's order, its numbers in their shortest form.
    EXPECT_EQ(stored.query, marketdata::FormEncode(expected));
    EXPECT_EQ(TestUploadQuery(entry.Stored(), kKorvaneId, kTime), expected);

    // The cloud service takes the recorded upload.
    korvane::testing::LocalCloud cloud;
    SettingsSecretStore secrets(entry.folder.Path());
    AccountKeeper keeper(cloud.AddAccount("evaluator", "password-1", kKorvaneId), secrets,
                         entry.folder.Path());
    const std::vector<PendingUpload> pending = ReadPendingUploads(entry.database);
    const SentUploads sent = SendPendingUploads(keeper, pending, {});
    EXPECT_FALSE(sent.error) << (sent.error ? sent.error->what() : "");
    ASSERT_EQ(sent.acknowledged.size(), 1u);
    EXPECT_EQ(sent.acknowledged[0], pending[0].id);
}

TEST(EvaluationTask, AFailureWhileTheEvaluationIsStoredLeavesEverythingAsItWas) {
    Entry entry;
    entry.SetAccuracies({55, 60, 65, 50, 70, 60, 45, 80, 55, 60});
    // The account identity does not fit the log's column: the row is saved first, and then taken back.
    const std::string tooLong(51, 'k');
    EXPECT_THROW(StoreEvaluation(entry.database, entry.row, tooLong, kTime, entry.run),
                 storage::StorageError);

    const storage::TableView row = entry.Stored();
    EXPECT_EQ(row.GetText(col::TestStatus), "未评测");
    EXPECT_EQ(row.GetText(col::TestResult), "");
    EXPECT_EQ(row.GetText(col::AccuracyAvg), "");
    const Stored stored = ReadStored(entry.database);
    EXPECT_EQ(stored.logRows, 0u);
    EXPECT_EQ(stored.uploads, 0u);
    // The view shows what the file holds, not the values it saved before the rollback.
    EXPECT_EQ(entry.row.CurrentState(), storage::EditState::Browse);
    EXPECT_EQ(entry.row.GetText(col::TestStatus), "未评测");
    EXPECT_EQ(entry.row.GetText(col::AccuracyAvg), "");

    // Stored again with a fitting identity, everything goes in.
    StoreEvaluation(entry.database, entry.row, kKorvaneId, kTime, entry.run);
    EXPECT_EQ(entry.Stored().GetText(col::TestStatus), "已评测");
    EXPECT_EQ(ReadStored(entry.database).uploads, 1u);
}

PeriodResult Measured(const std::string& span, int index, int modelHits, int closeHits, int momentumHits) {
    PeriodResult period;
    period.index = index;
    period.span = span;
    period.score.days = 20;
    period.score.hits = modelHits;
    period.score.accuracy = modelHits * 5.0;
    period.score.accuracyText = std::to_string(modelHits * 5);
    period.baselines = {20, closeHits, momentumHits};
    return period;
}

TEST(EvaluationTask, BaselinesAreKeptPerPeriodReplacedWhenMeasuredAgainAndReadOnlyForTheirPeriods) {
    Entry entry;
    StorePeriod(entry.database, entry.row, Measured(entry.periods[2], 3, 10, 11, 9), entry.run);
    StorePeriod(entry.database, entry.row, Measured(entry.periods[0], 1, 12, 10, 8), entry.run);
    StorePeriod(entry.database, entry.row, Measured(entry.periods[2], 3, 14, 12, 7),
                entry.run);  // measured again

    std::vector<PeriodBaseline> read = ReadBaselines(entry.database, "sh000001", "最高价", entry.periods);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].index, 1);
    EXPECT_EQ(read[1].index, 3);
    EXPECT_EQ(read[1].modelHits, 14);
    EXPECT_EQ(read[1].closeHits, 12);
    EXPECT_EQ(read[1].momentumHits, 7);
    EXPECT_EQ(entry.Stored().GetText(col::Accuracy(3)), "70");
    EXPECT_EQ(entry.database.OpenTable(storage::tbl::EvaluationBaseline).RecordCount(), 2u);

    // The entry deleted and added again with other periods: the old records say nothing about them.
    std::array<std::string, forecast::kPeriodCount> later = entry.periods;
    later[0] = "2024-09-02--2024-09-27";
    read = ReadBaselines(entry.database, "sh000001", "最高价", later);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].index, 3);
    EXPECT_TRUE(ReadBaselines(entry.database, "sh000001", "最低价", entry.periods).empty());
    EXPECT_TRUE(ReadBaselines(entry.database, "sz000001", "最高价", entry.periods).empty());

    // A period the row does not hold is refused, and nothing of it is stored.
    EXPECT_THROW(StorePeriod(entry.database, entry.row, Measured(later[0], 1, 20, 0, 0), entry.run),
                 std::invalid_argument);
    EXPECT_EQ(entry.Stored().GetText(col::Accuracy(1)), "60");
    EXPECT_EQ(ReadBaselines(entry.database, "sh000001", "最高价", entry.periods)[0].modelHits, 12);
}

TEST(EvaluationTask, TheVerdictSetsTheModelAgainstTheBetterRule) {
    const auto period = [](int index, int model, int close, int momentum) {
        return PeriodBaseline{index, "", 20, model, close, momentum};
    };
    const struct {
        const char* why;
        std::vector<PeriodBaseline> baselines;
        bool beats;
        std::string text;
    } cases[] = {
        {"better than both rules on average",
         {period(1, 12, 11, 9), period(2, 11, 11, 10)},
         true,
         "2 个期间平均：模型 57.5%，收盘价规则 55%，动量规则 47.5%；模型胜过较好的规则"},
        {"better than the close rule but not the momentum rule",
         {period(1, 12, 10, 13)},
         false,
         "1 个期间平均：模型 60%，收盘价规则 50%，动量规则 65%；模型没有胜过较好的规则"},
        {"level with the better rule is not better",
         {period(1, 12, 12, 3)},
         false,
         "1 个期间平均：模型 60%，收盘价规则 60%，动量规则 15%；模型没有胜过较好的规则"},
        {"no period recorded", {}, false, "没有可比较的评测期间"},
    };
    for (const auto& c : cases) {
        const BaselineVerdict verdict = JudgeBaselines(c.baselines);
        EXPECT_EQ(verdict.beatsBetterRule, c.beats) << c.why;
        EXPECT_EQ(verdict.text, c.text) << c.why;
        EXPECT_EQ(verdict.periods, static_cast<int>(c.baselines.size())) << c.why;
    }
}

TEST(EvaluationTask, PeriodSeedsDependOnTheBaseTheEntryAndThePeriodOnly) {
    using forecast::PriceType;
    for (const uint64_t base : {uint64_t{0}, uint64_t{7}, ~uint64_t{0}}) {
        std::set<uint64_t> seeds;
        for (int n = 1; n <= 10; ++n) {
            seeds.insert(PeriodSeed(base, "sh600000", PriceType::High, n));
            EXPECT_EQ(PeriodSeed(base, "sh600000", PriceType::High, n),
                      PeriodSeed(base, std::string("sh600000"), PriceType::High, n));
        }
        EXPECT_EQ(seeds.size(), 10u) << base;
    }
    // Each part of the key changes the seed: base, code, price type, period.
    const uint64_t seed = PeriodSeed(7, "sh600000", PriceType::High, 1);
    EXPECT_NE(seed, PeriodSeed(8, "sh600000", PriceType::High, 1));
    EXPECT_NE(seed, PeriodSeed(7, "sh600001", PriceType::High, 1));
    EXPECT_NE(seed, PeriodSeed(7, "sh600000", PriceType::Low, 1));
    EXPECT_NE(seed, PeriodSeed(7, "sh600000", PriceType::High, 2));
}

}  // namespace
}  // namespace korvane::tasks
