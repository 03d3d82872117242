/*
 * Turns the events of a training or evaluation run into a RunView that the window draws. Each
 * Apply dispatches on the event's type and returns Changes flags naming the parts of the view that
 * changed: status, figures, chart samples and periods. Besides the view, it keeps the labels and
 * values of training and test days apart, so that the real and model lines can be rebuilt whenever
 * either part changes. A period runs PeriodStarted, then load failures or SamplesReady, snapshots,
 * judgements and PeriodFinished; RunEnded or a stop closes the run.
 */
#include "tasks/RunProgress.h"

#include <algorithm>
#include <cmath>

#include "common/Number.h"
#include "common/Text.h"
#include "marketdata/KlineDates.h"

namespace korvane::tasks {

namespace {

// Shared empty lines stand in for "nothing to draw", so the view's pointers are never null.
const auto kNoPoints = std::make_shared<const std::vector<ChartPoint>>();
const auto kNoValues = std::make_shared<const std::vector<double>>();

void AddPoints(std::vector<ChartPoint>& points, const std::vector<std::string>& labels,
               const std::vector<double>& values) {
    // Points are paired only up to the shorter list, and x continues from the points already
    // there: three training points then two test points get x 0 to 4.
    const std::size_t count = std::min(labels.size(), values.size());
    for (std::size_t i = 0; i < count; ++i)
        points.push_back({static_cast<double>(points.size()), values[i], labels[i]});
}

std::shared_ptr<const std::vector<ChartPoint>> Points(const std::vector<std::string>& labels,
                                                      const std::vector<double>& values) {
    std::vector<ChartPoint> points;
    points.reserve(std::min(labels.size(), values.size()));
    AddPoints(points, labels, values);
    return std::make_shared<const std::vector<ChartPoint>>(std::move(points));
}

// The training days' points, then the test days' (which start at x = the number of training days only
// when every training day has its value, as every report and samples list gives it).
std::shared_ptr<const std::vector<ChartPoint>> Points(const std::vector<std::string>& labels,
                                                      const std::vector<double>& values,
                                                      const std::vector<std::string>& testLabels,
                                                      const std::vector<double>& testValues) {
    std::vector<ChartPoint> points;
    points.reserve(std::min(labels.size(), values.size()) + std::min(testLabels.size(), testValues.size()));
    AddPoints(points, labels, values);
    AddPoints(points, testLabels, testValues);
    return std::make_shared<const std::vector<ChartPoint>>(std::move(points));
}

}  // namespace

// A negative generation count gives a progress maximum of 0, which Percent shows as 0%.
RunProgress::RunProgress(int generations, RunWording wording) {
    m_view.wording = std::move(wording);
    m_view.status = m_view.wording.statusPrefix + "正在装载数据...";
    m_view.progressMaximum = std::max(0, generations);
    m_view.real = kNoPoints;
    m_view.model = kNoPoints;
    m_view.fitness = kNoValues;
}

RunProgress::RunProgress(RunView view) : m_view(std::move(view)) {
    if (!m_view.real) m_view.real = kNoPoints;
    if (!m_view.model) m_view.model = kNoPoints;
    if (!m_view.fitness) m_view.fitness = kNoValues;
    // Split the lines back into what they were built from, so that later events rebuild them alike.
    const auto split = [&](const std::vector<ChartPoint>& line, std::vector<std::string>* labels,
                           std::vector<std::string>* testLabels, std::vector<double>& values,
                           std::vector<double>& testValues) {
        // Example: a line of 12 points with testDays 2 gives its first 10 as training days and the
        // last 2 as test days.
        const std::size_t training = line.size() - std::min(m_view.testDays, line.size());
        for (std::size_t i = 0; i < line.size(); ++i) {
            const bool test = i >= training;
            if (auto* target = test ? testLabels : labels) target->push_back(line[i].label);
            (test ? testValues : values).push_back(line[i].y);
        }
    };
    split(*m_view.real, &m_labels, &m_testLabels, m_reals, m_testReals);
    // The model line shares the real line's labels, so only its values are kept.
    split(*m_view.model, nullptr, nullptr, m_outputs, m_testOutputs);
}

long RunProgress::Percent(int position, int maximum) {
    if (maximum <= 0) return 0;
    // Example: Percent(37, 200) is 18.5, rounded to 19; a position above the maximum counts as the
    // maximum.
    return std::lround(100.0 * std::clamp(position, 0, maximum) / maximum);
}

RunProgress::Changes RunProgress::Apply(const TrainEvent& event) {
    // Each training event is wrapped as a run event so that both kinds go through one dispatch.
    return std::visit([this](const auto& e) { return Apply(RunEvent(e)); }, event);
}

RunProgress::Changes RunProgress::Apply(const RunEvent& event) {
    return std::visit(
        [this](const auto& e) -> Changes {
            using E = std::decay_t<decltype(e)>;
            // Any event type not named below is taken as the stop request.
            if constexpr (std::is_same_v<E, LoadFailed>)
                return Loading(e);
            else if constexpr (std::is_same_v<E, SamplesReady>)
                return Loaded(e);
            else if constexpr (std::is_same_v<E, gp::RunSnapshot>)
                return Reported(e);
            else if constexpr (std::is_same_v<E, TestDaysJudged>)
                return Judged(e);
            else if constexpr (std::is_same_v<E, PeriodStarted>)
                return Started(e);
            else if constexpr (std::is_same_v<E, PeriodFinished>)
                return Finished(e);
            else if constexpr (std::is_same_v<E, RunEnded>)
                return Ended(e);
            else
                return Stopping();
        },
        event);
}

RunProgress::Changes RunProgress::Loading(const LoadFailed& failed) {
    // The failure is kept in the view even when the status below is left unchanged.
    m_view.failure = failed;
    // Once the history is there, or once the user has asked to stop, a failure says nothing new.
    if (m_view.loaded || m_view.stopAsked) return {};
    m_view.status = m_view.wording.statusPrefix + "正在装载数据...（第" + std::to_string(failed.attempt) +
                    "次装载失败：" + failed.reason + "，稍后重试）";
    return {.status = true};
}

RunProgress::Changes RunProgress::Loaded(const SamplesReady& samples) {
    m_view.failure.reset();
    m_view.loaded = true;
    m_view.status = m_view.wording.statusPrefix + "装载数据完成。";
    m_labels.clear();
    m_labels.reserve(samples.dates.size());
    for (const std::string& date : samples.dates)
        m_labels.push_back(marketdata::ChartLabel(TrimBlanks(date)));
    m_reals = samples.targets;
    m_outputs.clear();
    // New samples clear the test days, so the real line holds training days only until the next
    // judgement.
    DropTestDays();
    m_view.real = Points(m_labels, m_reals);
    m_view.model = kNoPoints;
    return {.status = true, .samples = true};
}

RunProgress::Changes RunProgress::Reported(const gp::RunSnapshot& snapshot) {
    // A second report of the same generation changes nothing and asks for no redraw.
    if (m_view.generation == snapshot.generation) return {};
    m_view.generation = snapshot.generation;
    m_view.best = snapshot.best;
    m_view.figures = FormatTrainingFigures(snapshot.best, snapshot.generation, snapshot.seconds);
    m_view.formula = snapshot.bestFormula;
    m_outputs = snapshot.bestOutputs;
    // Until this report's model is judged on the test days, they show the previous one's outputs: a
    // line that lost its last points between two reports would flicker.
    m_view.model = Points(m_labels, m_outputs, m_testLabels, m_testOutputs);
    m_view.fitness = std::make_shared<const std::vector<double>>(snapshot.fitness);
    m_view.progress = std::clamp(snapshot.generation, 0, m_view.progressMaximum);
    // The status becomes the percent, replacing the loading text.
    ShowPercent();
    return {.status = true, .figures = true};
}

RunProgress::Changes RunProgress::Judged(const TestDaysJudged& judged) {
    Changes changes{.figures = true};
    std::vector<std::string> labels;
    labels.reserve(judged.dates.size());
    for (const std::string& date : judged.dates) labels.push_back(marketdata::ChartLabel(TrimBlanks(date)));
    // The test days' real prices are the same in every judgement of a period: the line is rebuilt
    // (and redrawn) only when they first come.
    if (labels != m_testLabels || judged.reals != m_testReals) {
        m_testLabels = std::move(labels);
        m_testReals = judged.reals;
        m_view.real = Points(m_labels, m_reals, m_testLabels, m_testReals);
        // The model line is rebuilt on every judgement, but the samples flag is raised only when
        // the real line was rebuilt.
        changes.samples = true;
    }
    m_testOutputs = judged.outputs;
    // testDays is what the RunView constructor uses to split saved lines back into training and
    // test days.
    m_view.testDays = std::min(m_testLabels.size(), m_testReals.size());
    m_view.model = Points(m_labels, m_outputs, m_testLabels, m_testOutputs);
    ShowTestScore(judged.score);
    return changes;
}

RunProgress::Changes RunProgress::Started(const PeriodStarted& period) {
    // Each period trains a fresh model on its own days: nothing of the previous one stays on show
    // but its accuracy among the finished periods.
    m_view.period = period.index;
    m_view.periodCount = period.count;
    m_view.periodSpan = period.span;
    m_view.testAccuracy.clear();
    m_view.testError.clear();
    m_view.failure.reset();
    // Clearing loaded lets a load failure of the new period show in the status again.
    m_view.loaded = false;
    m_view.generation.reset();
    m_view.best = {};
    m_view.figures = {};
    m_view.formula.clear();
    m_view.real = kNoPoints;
    m_view.model = kNoPoints;
    m_view.fitness = kNoValues;
    m_labels.clear();
    m_reals.clear();
    m_outputs.clear();
    DropTestDays();
    m_view.progress = 0;
    m_view.status = m_view.wording.statusPrefix + "正在装载数据...";
    return {.status = true, .figures = true, .samples = true, .periods = true};
}

RunProgress::Changes RunProgress::Finished(const PeriodFinished& period) {
    // Finished periods accumulate across the run; Started clears the current period's scores but
    // leaves this list.
    m_view.finished.push_back({period.index, period.score.accuracy, period.score.accuracyText, period.span,
                               period.score, period.baselines});
    ShowTestScore(period.score);
    // However the engine ended (its limit, a perfect fit, a stop), the period's run is over.
    m_view.progress = m_view.progressMaximum;
    ShowPercent();
    return {.status = true, .periods = true};
}

RunProgress::Changes RunProgress::Ended(const RunEnded& end) {
    switch (end.how) {
        case RunEnded::How::Completed:
            // Only a completed run fills the progress bar; a refused or abandoned one keeps the
            // progress it had.
            m_view.progress = m_view.progressMaximum;
            m_view.status = m_view.wording.statusPrefix + "100%, 训练完成。";
            break;
        case RunEnded::How::Refused:
            m_view.status = m_view.wording.statusPrefix + "无法训练（" + end.reason + "）。";
            break;
        case RunEnded::How::GaveUp:
            m_view.status = m_view.wording.statusPrefix + "无法装载数据（" + end.reason + "）";
            break;
    }
    return {.status = true};
}

RunProgress::Changes RunProgress::Stopping() {
    // From here on a load failure no longer rewrites the status (see Loading).
    m_view.stopAsked = true;
    m_view.status = m_view.wording.statusPrefix + "已经终止。";
    return {.status = true};
}

void RunProgress::ShowTestScore(const forecast::TestDayScore& score) {
    m_view.testAccuracy = score.accuracyText;
    // Without scored test days the error text stays empty instead of formatting a meaningless
    // price error.
    m_view.testError = score.days > 0 ? FormatShortest(score.priceError) : std::string();
}

void RunProgress::DropTestDays() {
    m_testLabels.clear();
    m_testReals.clear();
    m_testOutputs.clear();
    m_view.testDays = 0;
}

void RunProgress::ShowPercent() {
    // Example: progress 37 of 200 shows the prefix followed by "19%".
    m_view.status =
        m_view.wording.statusPrefix + std::to_string(Percent(m_view.progress, m_view.progressMaximum)) + "%";
}

}  // namespace korvane::tasks
