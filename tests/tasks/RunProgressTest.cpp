// What a run shows of itself: the status line through loading, engine and end, the figures, the chart
// points, and an evaluation's finished periods across the latest-only hand-over to the window.
#include <gtest/gtest.h>

#include <ostream>

#include "tasks/RunProgress.h"

namespace korvane::tasks {
namespace {

// Builds an engine report for a generation. Best fitness is 0.5 plus generation/1000 (0.53 at 30),
// trend accuracy 62.5, price accuracy 0.25, 61.7 seconds run, and the formula is x followed by
// generation % 9 + 1 (x4 at 30). Different generations therefore give different figures and
// formulas.
gp::RunSnapshot Snapshot(int generation, std::vector<double> outputs = {}, std::vector<double> fitness = {}) {
    gp::RunSnapshot snapshot;
    snapshot.generation = generation;
    snapshot.seconds = 61.7;
    snapshot.best = {0.5 + generation / 1000.0, 62.5, 0.25};
    snapshot.bestFormula = std::string(1, 'x').append(std::to_string(generation % 9 + 1));
    snapshot.bestOutputs = std::move(outputs);
    snapshot.fitness = std::move(fitness);
    return snapshot;
}

SamplesReady Samples() {
    // Three training dates with their closes; the middle date has spaces around it, and the labels
    // come out with the spaces and the century digits removed.
    return {{"2024-09-18", " 2024-09-19 ", "2024-09-20"}, {2800.5, 2810.25, 2790.0}};
}

// A 20-day test score at 5 percent a hit: 1 hit gives 5 and 2 hits give 10, the testAccuracy texts
// checked later.
forecast::TestDayScore Score(int hits, double priceError = 12.5) {
    forecast::TestDayScore score;
    score.days = 20;
    score.hits = hits;
    score.accuracy = hits * 5.0;
    score.accuracyText = forecast::AccuracyText(hits, 20);
    score.priceError = priceError;
    return score;
}

// Two test days after the three training days of Samples().
TestDaysJudged Judged(std::vector<double> outputs, int hits = 1) {
    // Test dates, real closes, the model's outputs for those days and their score, in that order.
    return {{"2024-09-23", "2024-09-24"}, {2795.0, 2801.0}, std::move(outputs), Score(hits)};
}

// Collects the point labels so that whole label lists can be compared in one check.
std::vector<std::string> Labels(const std::vector<ChartPoint>& points) {
    std::vector<std::string> labels;
    for (const ChartPoint& point : points) labels.push_back(point.label);
    return labels;
}

TEST(RunProgressTest, statusLineFollowsTheTrainingFromLoadToEnd) {
    RunProgress progress(100);
    // statuses starts with the line before any event and gains one after each event, so the
    // expected list is one longer than events.
    std::vector<std::string> statuses{progress.View().status};
    const std::vector<RunEvent> events{
        LoadFailed{1, "连接被拒绝"},
        LoadFailed{2, "服务器错误"},
        Samples(),
        Snapshot(0),
        Snapshot(50),
        Snapshot(100),
        RunEnded{RunEnded::How::Completed, ""},
    };
    for (const RunEvent& event : events) {
        // Every event in this sequence must flag a status change for the window to redraw.
        EXPECT_TRUE(progress.Apply(event).status);
        statuses.push_back(progress.View().status);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "训练进度:正在装载数据...",
                            "训练进度:正在装载数据...（第1次装载失败：连接被拒绝，稍后重试）",
                            "训练进度:正在装载数据...（第2次装载失败：服务器错误，稍后重试）",
                            "训练进度:装载数据完成。",
                            "训练进度:0%",
                            "训练进度:50%",
                            "训练进度:100%",
                            "训练进度:100%, 训练完成。",
                        }));
}

TEST(RunProgressTest, aLoadThatSucceedsAfterAFailureClearsTheFailure) {
    RunProgress progress(10);
    progress.Apply(LoadFailed{3, "超时"});
    ASSERT_TRUE(progress.View().failure);
    EXPECT_EQ(progress.View().failure->attempt, 3);
    EXPECT_FALSE(progress.View().loaded);

    progress.Apply(Samples());
    EXPECT_EQ(progress.View().status, "训练进度:装载数据完成。");
    EXPECT_FALSE(progress.View().failure);
    EXPECT_TRUE(progress.View().loaded);
    // A failure reported late (the hand-over keeps only the latest report) does not bring it back.
    EXPECT_FALSE(progress.Apply(LoadFailed{4, "超时"}).status);
    EXPECT_EQ(progress.View().status, "训练进度:装载数据完成。");
}

// One percent case. position is the progress bar's value, which is the generation capped at the
// limit, not the percent.
struct PercentCase {
    const char* why;
    int generation;
    int maximum;
    const char* status;
    int position;
};

// Cases are listed by why they matter, not by their bytes.
void PrintTo(const PercentCase& c, std::ostream* out) {
    *out << c.why;
}

class RunProgressPercent : public ::testing::TestWithParam<PercentCase> {};

// The percent is rounded half up from generation/maximum: 1 of 200 is 0.5 and shows 1, 2 of 3 is
// 66.7 and shows 67, 49 of 10000 is 0.49 and shows 0. A maximum of 0 shows 0.
TEST_P(RunProgressPercent, statusGivesTheWholePercentOfTheLimit) {
    const PercentCase& c = GetParam();
    RunProgress progress(c.maximum);
    progress.Apply(Samples());
    progress.Apply(Snapshot(c.generation));
    EXPECT_EQ(progress.View().status, c.status) << c.why;
    EXPECT_EQ(progress.View().progress, c.position) << c.why;
    EXPECT_EQ(progress.View().progressMaximum, c.maximum) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunProgressPercent,
    ::testing::Values(PercentCase{"the first report", 0, 1000, "训练进度:0%", 0},
                      PercentCase{"half way", 500, 1000, "训练进度:50%", 500},
                      PercentCase{"the limit", 1000, 1000, "训练进度:100%", 1000},
                      PercentCase{"a third rounds down", 1, 3, "训练进度:33%", 1},
                      PercentCase{"two thirds round up", 2, 3, "训练进度:67%", 2},
                      PercentCase{"a half percent rounds up, not to zero", 1, 200, "训练进度:1%", 1},
                      PercentCase{"just under a half stays down", 49, 10000, "训练进度:0%", 49},
                      PercentCase{"a generation past the limit stays at the limit", 1010, 1000,
                                  "训练进度:100%", 1000},
                      PercentCase{"no generations at all: no division by zero", 0, 0, "训练进度:0%", 0}));

TEST(RunProgressTest, figuresComeFromTheLatestReportAndARepeatedGenerationChangesNothing) {
    RunProgress progress(1000);
    progress.Apply(Samples());
    const RunProgress::Changes first = progress.Apply(Snapshot(30, {1, 2, 3}, {0.1, 0.2}));
    EXPECT_TRUE(first.figures);
    const RunView& view = progress.View();
    EXPECT_EQ(view.figures.generations, "30");
    // 0.5 + 30/1000 is printed with twelve decimals; the 61.7 s below loses its fraction and shows
    // as 00:01:01.
    EXPECT_EQ(view.figures.fitness, "0.530000000000");
    EXPECT_EQ(view.figures.trendAccuracy, "62");  // a half goes to the even neighbour
    EXPECT_EQ(view.figures.priceAccuracy, "0.250000000000");
    EXPECT_EQ(view.figures.useTime, "00:01:01");
    EXPECT_EQ(view.formula, "x4");
    EXPECT_EQ(view.generation, 30);
    EXPECT_EQ(*view.fitness, (std::vector<double>{0.1, 0.2}));

    // The engine repeats its last report after the loop: nothing to redraw, nothing to print.
    const auto model = view.model;
    gp::RunSnapshot again = Snapshot(30, {9, 9, 9}, {0.9});
    EXPECT_FALSE(progress.Apply(again).Any());
    EXPECT_EQ(progress.View().model, model);
    EXPECT_EQ(*progress.View().fitness, (std::vector<double>{0.1, 0.2}));
}

TEST(RunProgressTest, pointsAreLabelledFromTheSampleDates) {
    RunProgress progress(100);
    EXPECT_TRUE(progress.View().real->empty());
    EXPECT_TRUE(progress.View().model->empty());
    EXPECT_TRUE(progress.Apply(Samples()).samples);
    const std::vector<ChartPoint>& real = *progress.View().real;
    ASSERT_EQ(real.size(), 3u);
    EXPECT_EQ(Labels(real), (std::vector<std::string>{"24-09-18", "24-09-19", "24-09-20"}));
    // x is the point's index among the samples and y its close.
    EXPECT_EQ(real[1].x, 1.0);
    EXPECT_EQ(real[1].y, 2810.25);
    EXPECT_TRUE(progress.View().model->empty());  // no model before the engine's first report

    // The model line takes the real line's labels and indices, and an output of 0.0 still makes a
    // point.
    progress.Apply(Snapshot(10, {2801.0, 2799.5, 0.0}));
    const std::vector<ChartPoint>& model = *progress.View().model;
    EXPECT_EQ(Labels(model), Labels(real));
    EXPECT_EQ(model[2].x, 2.0);
    EXPECT_EQ(model[1].y, 2799.5);
    // The real line is shared, not rebuilt, by a report.
    const auto shared = progress.View().real;
    progress.Apply(Snapshot(20, {1, 2, 3}));
    EXPECT_EQ(progress.View().real, shared);
}

// Ten periods each go through start, load and three reports, and each Share replaces the previous
// one. The finished list must therefore ride along in every shared view, not only in the one read
// at the end.
TEST(RunProgressTest, finishedPeriodsSurviveEverySnapshotInOrder) {
    RunProgress progress(20);
    std::shared_ptr<const RunView> latest;
    const double accuracies[] = {55, 60, 62.5, 50, 70, 60, 45, 80, 55, 60};
    for (int period = 1; period <= 10; ++period) {
        // Each start resets the period's status, generation, lines and test accuracy, as the
        // checks below show.
        progress.Apply(PeriodStarted{period, 10, std::to_string(period)});
        EXPECT_EQ(progress.View().period, period);
        EXPECT_EQ(progress.View().status, "训练进度:正在装载数据...");
        EXPECT_FALSE(progress.View().generation);
        EXPECT_TRUE(progress.View().real->empty());
        EXPECT_TRUE(progress.View().testAccuracy.empty());
        progress.Apply(Samples());
        for (int generation = 0; generation <= 20; generation += 10) {
            progress.Apply(Snapshot(generation, {1, 2, 3}, {0.5}));
            latest = progress.Share();  // only the latest report reaches the window
        }
        forecast::TestDayScore score;
        score.days = 40;  // 62.5 needs more than 20 days
        score.accuracy = accuracies[period - 1];
        // 62.5 percent of 40 days is 25 hits, a whole count, and the checks below expect its text
        // to keep the half.
        score.hits = static_cast<int>(score.accuracy * 40 / 100);
        score.accuracyText = forecast::AccuracyText(score.hits, score.days);
        progress.Apply(PeriodFinished{period, score, std::to_string(period), {}});
        // The last report reached generation 20 of 20, and finishing the period leaves the status
        // at 100%.
        EXPECT_EQ(progress.View().status, "训练进度:100%");
    }
    latest = progress.Share();
    ASSERT_EQ(latest->finished.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(latest->finished[i].index, i + 1);
        EXPECT_EQ(latest->finished[i].accuracy, accuracies[i]);
    }
    EXPECT_EQ(latest->finished[2].text, "62.5");
    EXPECT_EQ(latest->finished[9].text, "60");
    EXPECT_EQ(latest->testAccuracy, "60");
    EXPECT_EQ(latest->periodCount, 10);
}

TEST(RunProgressTest, judgedTestDaysExtendBothLinesAndGiveTheTestFigures) {
    RunProgress progress(20);
    progress.Apply(PeriodStarted{1, 10, "2024-09-18--2024-09-24"});
    progress.Apply(Samples());
    progress.Apply(Snapshot(10, {2801.0, 2799.5, 2790.5}));
    // Judging two test days appends them after the three training points, giving five points on
    // each line, with x going on from 3; 1 hit in 20 reads 5.
    const RunProgress::Changes judged = progress.Apply(Judged({2796.0, 2796.0}, 1));
    EXPECT_TRUE(judged.figures);
    EXPECT_TRUE(judged.samples) << "the real line gained the test days";
    const RunView& view = progress.View();
    ASSERT_EQ(view.real->size(), 5u);
    ASSERT_EQ(view.model->size(), 5u);
    EXPECT_EQ(Labels(*view.real),
              (std::vector<std::string>{"24-09-18", "24-09-19", "24-09-20", "24-09-23", "24-09-24"}));
    EXPECT_EQ(Labels(*view.model), Labels(*view.real));
    EXPECT_EQ(view.real->at(3).x, 3.0) << "the first test day follows the last training day";
    EXPECT_EQ(view.real->at(4).y, 2801.0);
    EXPECT_EQ(view.model->at(2).y, 2790.5);
    EXPECT_EQ(view.model->at(4).y, 2796.0);
    EXPECT_EQ(view.testAccuracy, "5");
    EXPECT_EQ(view.testError, "12.5");
    EXPECT_EQ(view.testDays, 2u);

    // The next report's model: its training points at once, the test days from the previous
    // judgement until its own comes; the real line is not rebuilt for the same test days.
    const auto real = view.real;
    progress.Apply(Snapshot(20, {1.0, 2.0, 3.0}));
    EXPECT_EQ(progress.View().model->size(), 5u);
    EXPECT_EQ(progress.View().model->at(0).y, 1.0);
    EXPECT_EQ(progress.View().model->at(4).y, 2796.0);
    const RunProgress::Changes again = progress.Apply(Judged({4.0, 5.0}, 2));
    // The test days are the same as before, so only the model line changes and the real pointer
    // stays as it was.
    EXPECT_FALSE(again.samples);
    EXPECT_EQ(progress.View().real, real);
    EXPECT_EQ(progress.View().model->at(4).y, 5.0);
    EXPECT_EQ(progress.View().testAccuracy, "10");

    // The period's measured score; a window going on from the view rebuilds the same lines.
    forecast::TestDayScore final = Score(13, 0.123456789);
    final.accuracyText = "65";
    progress.Apply(PeriodFinished{1, final, "2024-09-18--2024-09-24", {20, 9, 8}});
    EXPECT_EQ(progress.View().testAccuracy, "65");
    EXPECT_EQ(progress.View().testError, "0.123456789");
    ASSERT_EQ(progress.View().finished.size(), 1u);
    EXPECT_EQ(progress.View().finished[0].text, "65");
    EXPECT_EQ(progress.View().finished[0].accuracy, 65.0);
    EXPECT_EQ(progress.View().finished[0].span, "2024-09-18--2024-09-24");
    EXPECT_EQ(progress.View().finished[0].score.hits, 13);
    EXPECT_EQ(progress.View().finished[0].baselines.momentumHits, 8);
    // A RunProgress built from a shared view keeps the judged test days. A new report and
    // judgement therefore rebuild five-point lines: the last training point becomes 9.0 and the
    // last test day 6.0.
    RunProgress window(*progress.Share());
    window.Apply(Snapshot(30, {7.0, 8.0, 9.0}));
    window.Apply(Judged({4.0, 6.0}, 2));
    EXPECT_EQ(window.View().real->size(), 5u);
    EXPECT_EQ(window.View().model->size(), 5u);
    EXPECT_EQ(window.View().model->at(2).y, 9.0);
    EXPECT_EQ(window.View().model->at(4).y, 6.0);

    // The next period starts from nothing but the periods finished.
    progress.Apply(PeriodStarted{2, 10, "b"});
    EXPECT_TRUE(progress.View().real->empty());
    EXPECT_TRUE(progress.View().model->empty());
    EXPECT_TRUE(progress.View().testAccuracy.empty());
    EXPECT_TRUE(progress.View().testError.empty());
    EXPECT_EQ(progress.View().testDays, 0u);
    EXPECT_EQ(progress.View().finished.size(), 1u);
    progress.Apply(Samples());
    progress.Apply(Snapshot(10, {1.0, 1.0, 1.0}));
    EXPECT_EQ(progress.View().model->size(), 3u) << "no test days of the previous period";
}

TEST(RunProgressTest, aPeriodWhoseHistoryCannotBeLoadedSaysWhy) {
    RunProgress progress(20);
    progress.Apply(PeriodStarted{4, 10, "2024-05-06--2024-06-03"});
    // The whole failure text sits inside the status, its own brackets included.
    progress.Apply(LoadFailed{1, "无法连接 K 线服务 http://127.0.0.1:1，请确认服务已启动（连接被拒绝）"});
    EXPECT_EQ(
        progress.View().status,
        "训练进度:正在装载数据...（第1次装载失败：无法连接 K 线服务 http://127.0.0.1:1，请确认服务已启动"
        "（连接被拒绝），稍后重试）");
    progress.Apply(LoadFailed{2, "历史数据不足：截至 2024-06-03 只有 129 个交易日，至少需要 130 个"});
    EXPECT_EQ(progress.View().status,
              "训练进度:正在装载数据...（第2次装载失败：历史数据不足：截至 2024-06-03 只有 "
              "129 个交易日，至少需要 130 个，稍后重试）");
}

TEST(RunProgressTest, aSharedViewStaysAsItWasHandedOver) {
    RunProgress progress(100);
    progress.Apply(PeriodStarted{1, 10, "a"});
    progress.Apply(Samples());
    progress.Apply(Snapshot(10, {1, 2, 3}, {0.5}));
    // Share hands out a snapshot: later reports and a finished period change the live view, yet
    // the handed view still shows generation 10 of 100 as 10% and no finished period.
    const std::shared_ptr<const RunView> handed = progress.Share();
    progress.Apply(Snapshot(20, {4, 5, 6}, {0.7}));
    progress.Apply(PeriodFinished{1, Score(11), "a", {}});
    EXPECT_EQ(handed->status, "训练进度:10%");
    EXPECT_EQ(handed->figures.generations, "10");
    EXPECT_EQ(handed->model->at(0).y, 1.0);
    EXPECT_TRUE(handed->finished.empty());
}

// A stop holds the status against later load failures. A report after the stop still sets the
// percent, and a completed end replaces it, bringing progress to 100 of 100 from generation 31.
TEST(RunProgressTest, aStopKeepsItsStatusAgainstLateFailuresButNotAgainstTheEngine) {
    RunProgress loading(100);
    loading.Apply(LoadFailed{1, "超时"});
    loading.Apply(StopAsked{});
    EXPECT_EQ(loading.View().status, "训练进度:已经终止。");
    loading.Apply(LoadFailed{2, "超时"});
    EXPECT_EQ(loading.View().status, "训练进度:已经终止。");

    // The engine ends after its generation and delivers its model: that is what the line says then.
    RunProgress running(100);
    running.Apply(Samples());
    running.Apply(Snapshot(30));
    running.Apply(StopAsked{});
    EXPECT_TRUE(running.View().stopAsked);
    running.Apply(Snapshot(31));
    EXPECT_EQ(running.View().status, "训练进度:31%");
    running.Apply(RunEnded{RunEnded::How::Completed, ""});
    EXPECT_EQ(running.View().status, "训练进度:100%, 训练完成。");
    EXPECT_EQ(running.View().progress, 100);
}

struct EndCase {
    const char* why;
    RunEnded end;
    const char* status;
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.why;
}

class RunProgressEnd : public ::testing::TestWithParam<EndCase> {};

// The worker had only a load failure, so a completed end reads 100% even though no generation ran.
TEST_P(RunProgressEnd, theEndOfARunNamesItsReason) {
    const EndCase& c = GetParam();
    // The window applies the end to the last view it was handed.
    RunProgress worker(100);
    worker.Apply(LoadFailed{1, "超时"});
    RunProgress window(*worker.Share());
    window.Apply(c.end);
    EXPECT_EQ(window.View().status, c.status) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunProgressEnd,
                         ::testing::Values(EndCase{"a model: complete whatever generation the engine reached",
                                                   {RunEnded::How::Completed, ""},
                                                   "训练进度:100%, 训练完成。"},
                                           EndCase{"nothing to train on",
                                                   {RunEnded::How::Refused, "历史数据不足"},
                                                   "训练进度:无法训练（历史数据不足）。"},
                                           EndCase{"attempts ran out",
                                                   {RunEnded::How::GaveUp, "连接被拒绝"},
                                                   "训练进度:无法装载数据（连接被拒绝）"}));

TEST(RunProgressTest, theWordingPrefixesEveryStatus) {
    // The statusPrefix option replaces the default prefix in every form of the status, and a
    // window built from the shared view keeps it.
    RunProgress progress(10, {.statusPrefix = "评测进度:"});
    EXPECT_EQ(progress.View().status, "评测进度:正在装载数据...");
    progress.Apply(LoadFailed{1, "超时"});
    EXPECT_EQ(progress.View().status, "评测进度:正在装载数据...（第1次装载失败：超时，稍后重试）");
    progress.Apply(Samples());
    EXPECT_EQ(progress.View().status, "评测进度:装载数据完成。");
    progress.Apply(Snapshot(5));
    EXPECT_EQ(progress.View().status, "评测进度:50%");
    // The window that goes on from a handed-over view words it alike.
    RunProgress window(*progress.Share());
    window.Apply(StopAsked{});
    EXPECT_EQ(window.View().status, "评测进度:已经终止。");
}

TEST(RunProgressTest, trainEventsFeedTheSameWay) {
    RunProgress progress(100);
    // A TrainEvent array holds a load failure, samples and a report, and Apply gives the same
    // status and real line as for RunEvent.
    const TrainEvent events[] = {LoadFailed{1, "超时"}, Samples(), Snapshot(40)};
    for (const TrainEvent& event : events) progress.Apply(event);
    EXPECT_EQ(progress.View().status, "训练进度:40%");
    EXPECT_EQ(progress.View().real->size(), 3u);
}

}  // namespace
}  // namespace korvane::tasks
