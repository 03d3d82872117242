#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "forecast/Evaluation.h"
#include "gp/GpRun.h"
#include "tasks/ChartPoints.h"
#include "tasks/Retry.h"
#include "tasks/TrainTask.h"

namespace korvane::tasks {

// An evaluation trains one model per period: period `index` (1 .. count) of `count` starts, and its
// span ("2024-01-02--2024-01-30") is what the window shows as the period under way.
struct PeriodStarted {
    int index = 0;
    int count = 0;
    std::string span;
};

// The best model of an engine report judged on the period's test days (reported after each report of
// an evaluation's engine): the test days' dates, real prices and model outputs, oldest first, and the
// comparison over them (against the training days' last point for the first day).
struct TestDaysJudged {
    std::vector<std::string> dates;
    std::vector<double> reals, outputs;
    forecast::TestDayScore score;
};

// Period `index` has been measured: the final best model's score on its test days, the period's
// text and the two rules' hits on the same days, all that storing the period needs.
struct PeriodFinished {
    int index = 0;
    forecast::TestDayScore score;
    std::string span;
    forecast::BaselineScores baselines;
};

// How the run ended, for the status line. The engine's own stop (a stop during its run) ends as
// Completed: the best model so far is kept like any other.
struct RunEnded {
    enum class How {
        Completed,  // the model is there
        Refused,    // nothing can be trained for this entry: `reason`
        GaveUp,     // the downloads failed until the attempts ran out: the last `reason`
    };
    How how = How::Completed;
    std::string reason;
};

// The user asked the run to stop. It may still deliver (the engine ends after its generation); a
// download failure that is reported meanwhile no longer replaces the stop in the status line.
struct StopAsked {};

// Everything a run reports, in the order it happens: a training's events (TrainEvent), the periods
// of an evaluation around them, and the ends that the window learns of from the outcome.
using RunEvent = std::variant<LoadFailed, SamplesReady, gp::RunSnapshot, TestDaysJudged, PeriodStarted,
                              PeriodFinished, RunEnded, StopAsked>;

// Words of the status line that differ between runs.
struct RunWording {
    std::string statusPrefix = "训练进度:";
};

// A measured period as a window shows and stores it (StorePeriod).
struct FinishedPeriod {
    int index = 0;          // 1 .. count
    double accuracy = 0.0;  // percent
    std::string text;       // as shown and stored: "55", "62.5"
    std::string span;
    forecast::TestDayScore score;
    forecast::BaselineScores baselines;
};

// What a window (or a command line) shows of a run at one moment. Handed whole from the worker to
// the window: the latest report alone holds all there is to show, the periods finished so far
// included. The chart data sit behind shared pointers so that a copy per report costs no more than
// the texts, and so that a window can tell that a chart has not changed since it last drew it.
struct RunView {
    std::string status;       // the status line
    int progress = 0;         // the engine's generation, up to progressMaximum
    int progressMaximum = 0;  // the generation limit

    // The last download failure while the history loads (cleared once it has loaded).
    std::optional<LoadFailed> failure;
    bool loaded = false;  // the samples are there

    // The engine's latest report: none before the first one of a run.
    std::optional<int> generation;
    gp::Scores best;
    TrainingFigures figures;  // texts of `best`, the generation and the time; empty before a report
    std::string formula;      // the best model in infix notation

    // The real prices and the best model's outputs, one point per sample, labelled "yy-mm-dd": the
    // training days, then (an evaluation's, once judged) the test days; the population's fitness, one
    // value per individual in index order. Never null.
    std::shared_ptr<const std::vector<ChartPoint>> real;
    std::shared_ptr<const std::vector<ChartPoint>> model;
    std::shared_ptr<const std::vector<double>> fitness;
    std::size_t testDays = 0;  // of the points on the lines, the last this many are test days

    // An evaluation's periods: the one under way (0 before the first) and the ones finished, in order.
    int period = 0;
    int periodCount = 0;
    std::string periodSpan;
    std::vector<FinishedPeriod> finished;
    std::string testAccuracy;  // the test days' accuracy of the latest judged model, "0.##"; else empty
    std::string testError;     // its price error on the test days, in shortest form; else empty

    bool stopAsked = false;
    RunWording wording;  // of the run, so that whoever goes on from this view words it alike
};

// Folds the events of one run into what is shown of it. A worker keeps one, applies each event and
// hands Share() to the window; the command line applies events and prints from View().
class RunProgress {
public:
    // A run whose history is about to load and whose engine goes `generations` generations.
    explicit RunProgress(int generations, RunWording wording = {});
    // Goes on from a view handed over, in its wording: the window applies the run's end to the last
    // report it got.
    explicit RunProgress(RunView view);

    // What an event changed, so that a reader redraws (or prints) only that.
    struct Changes {
        bool status = false;   // the status line or the progress position
        bool figures = false;  // a new engine report: figures, formula, model line, fitness
        bool samples = false;  // the real line
        bool periods = false;  // the period under way or the finished ones
        bool Any() const noexcept { return status || figures || samples || periods; }
    };
    // A report of the generation already shown changes nothing (the engine repeats its last report
    // after the loop when the run ended on a reporting generation).
    Changes Apply(const RunEvent& event);
    Changes Apply(const TrainEvent& event);
    template <class Event>
    Changes Apply(const Event& event) {
        return Apply(RunEvent(event));
    }

    const RunView& View() const noexcept { return m_view; }
    // A copy of the view that nothing changes any more.
    std::shared_ptr<const RunView> Share() const { return std::make_shared<const RunView>(m_view); }

    // The progress position as the status line gives it: a whole percentage of the maximum, 0 for a
    // maximum of 0.
    static long Percent(int position, int maximum);

private:
    Changes Loading(const LoadFailed& failed);
    Changes Loaded(const SamplesReady& samples);
    Changes Reported(const gp::RunSnapshot& snapshot);
    Changes Judged(const TestDaysJudged& judged);
    Changes Started(const PeriodStarted& period);
    Changes Finished(const PeriodFinished& period);
    Changes Ended(const RunEnded& end);
    Changes Stopping();
    void ShowPercent();
    void ShowTestScore(const forecast::TestDayScore& score);
    void DropTestDays();

    RunView m_view;
    std::vector<std::string> m_labels;  // the samples' dates as the chart labels them
    // What the lines are built from: the training days' real prices and the latest report's outputs
    // on them; the test days' labels, real prices and the latest judged outputs on them.
    std::vector<double> m_reals;
    std::vector<double> m_outputs;
    std::vector<std::string> m_testLabels;
    std::vector<double> m_testReals;
    std::vector<double> m_testOutputs;
};

}  // namespace korvane::tasks
