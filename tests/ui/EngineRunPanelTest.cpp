// The engine-run panel fed views of a run: header, figures, tip, charts, status and progress, a new
// run's fresh start, the stop held against late loading reports, and an evaluation's captions.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "ui/BarChart.h"
#include "ui/EngineRunPanel.h"
#include "ui/LineChart.h"

using namespace korvane;

namespace {

// Looks up a child by object name. qFatal stops the whole run when it is missing, so a renamed
// widget fails at once instead of leaving a null pointer to dereference.
template <class T>
T* Find(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(name);
    if (!child) qFatal("no %s", name);
    return child;
}

// The values shown in t1 to t5 in order. Element 3 also names the chart lines, with 真实 and 预测 put
// before it.
const std::array<QString, 5> kHeader{"sh000001", "上证指数", "上证指数", "最高价", "2024-09-19"};

// Gives count dates and targets that rise by one from 2800, as a loaded history would.
tasks::SamplesReady Samples(int count) {
    tasks::SamplesReady samples;
    for (int i = 0; i < count; ++i) {
        samples.dates.push_back(QStringLiteral("2024-08-%1").arg(i + 1, 2, 10, QChar('0')).toStdString());
        samples.targets.push_back(2800.0 + i);
    }
    return samples;
}

gp::RunSnapshot Snapshot(int generation, int samples, int population) {
    gp::RunSnapshot snapshot;
    snapshot.generation = generation;
    snapshot.seconds = 75.2;
    snapshot.best = {0.75, 62.0, 0.125};
    snapshot.bestFormula = "(x1 + x5) / 2";
    snapshot.bestOutputs.assign(static_cast<std::size_t>(samples), 2801.5);
    for (int i = 0; i < population; ++i) snapshot.fitness.push_back(0.1 * i);
    return snapshot;
}

// Collects every label's text, including the status and the tip, so captions can be checked by
// content.
QStringList Captions(QWidget& panel) {
    QStringList texts;
    for (const QLabel* label : panel.findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// Polishing first makes sure any style has been applied before the palette is read.
QColor TextColour(QLabel& label) {
    label.ensurePolished();
    return label.palette().color(label.foregroundRole());
}

}  // namespace

class EngineRunPanelTest : public QObject {
    Q_OBJECT
private slots:
    void aViewFillsEveryPart();
    void tipFollowsTheTrendAccuracy_data();
    void tipFollowsTheTrendAccuracy();
    void aNewRunStartsFromNothing();
    void aShownStopHoldsAgainstLateLoadingReports();
    void anEvaluationShowsItsPeriodAndTestAccuracy();
};

// The panel changes only when Show or ShowWith is called with a shared view. Applying a report to
// the RunProgress alone shows nothing.
void EngineRunPanelTest::aViewFillsEveryPart() {
    ui::EngineRunPanel panel;
    // A window command placed in the command row must stay visible and stay a child of the panel.
    auto* stop = new QPushButton("bStop", &panel);
    panel.CommandRow()->addWidget(stop);
    panel.show();
    tasks::RunProgress progress(200);
    panel.Begin(kHeader, true, progress.Share());
    // Before any samples arrive, the status reports that data is still loading.
    QCOMPARE(Find<QLabel>(panel, "lStatus")->text(), QString("训练进度:正在装载数据..."));

    progress.Apply(Samples(100));
    progress.Apply(Snapshot(30, 100, 20));
    panel.Show(progress.Share());

    const char* fields[] = {"t1", "t2", "t3", "t4", "t5"};
    for (std::size_t i = 0; i < 5; ++i) QCOMPARE(Find<QLineEdit>(panel, fields[i])->text(), kHeader[i]);
    const QStringList captions = Captions(panel);
    for (const char* caption :
         {"股票代码：", "股票简称：", "股票类别：", "预测类别：", "训练日期止：", "所有适应值:", "训练代数:",
          "训练最优适应值:", "训练趋势准确度(%):", "训练价格精确度:", "训练时间:"})
        QVERIFY2(captions.contains(QString::fromUtf8(caption)), caption);
    // A training measures no test days.
    QVERIFY(!panel.findChild<QLineEdit*>("tForecastAccuracy"));
    QVERIFY(!panel.findChild<QLineEdit*>("tForecastError"));
    QVERIFY(!captions.contains("预测价格误差:"));
    QCOMPARE(Find<QLineEdit>(panel, "tGene")->text(), QString("30"));
    QCOMPARE(Find<QLineEdit>(panel, "tBestFitness")->text(), QString("0.750000000000"));
    QCOMPARE(Find<QLineEdit>(panel, "tBestTrendAccuracy")->text(), QString("62"));
    QCOMPARE(Find<QLineEdit>(panel, "tBestPriceAccuracy")->text(), QString("0.125000000000"));
    QCOMPARE(Find<QLineEdit>(panel, "tUseTime")->text(), QString("00:01:15"));
    QCOMPARE(Find<QPlainTextEdit>(panel, "tFormula")->toPlainText(), QString("(x1 + x5) / 2"));
    QCOMPARE(Find<QLabel>(panel, "lTip")->text(), QString("(可预测)"));
    // Generation 30 of 200 gives 15%, and the bar value is the generation itself.
    QCOMPARE(Find<QLabel>(panel, "lStatus")->text(), QString("训练进度:15%"));
    auto* bar = Find<QProgressBar>(panel, "ProgressBar1");
    QCOMPARE(bar->maximum(), 200);
    QCOMPARE(bar->value(), 30);

    auto* chart = Find<ui::LineChart>(panel, "Chart1");
    QCOMPARE(chart->Line(0)->objectName(), QString("Series1"));
    QCOMPARE(chart->Line(1)->objectName(), QString("Series2"));
    QCOMPARE(chart->Line(0)->count(), 100);
    QCOMPARE(chart->Line(1)->count(), 100);
    QCOMPARE(chart->Line(0)->name(), QString("真实最高价"));
    QCOMPARE(chart->Line(1)->name(), QString("预测最高价"));
    // The prediction line's points take the snapshot's bestOutputs, 2801.5 at each index.
    QCOMPARE(chart->Line(1)->at(99).y(), 2801.5);
    // Twenty fitness values give twenty bars.
    QCOMPARE(Find<ui::BarChart>(panel, "Chart2")->BarCount(), 20);

    // The run's end, applied by the window to what it shows.
    panel.ShowWith(tasks::RunEnded{tasks::RunEnded::How::Completed, {}});
    QCOMPARE(Find<QLabel>(panel, "lStatus")->text(), QString("训练进度:100%, 训练完成。"));
    QCOMPARE(bar->value(), 200);
    QCOMPARE(Find<QLineEdit>(panel, "tGene")->text(), QString("30"));
    QCOMPARE(chart->Line(1)->count(), 100);
    // The window's commands stand in the status row.
    QVERIFY(stop->isVisible());
    QCOMPARE(stop->parentWidget(), &panel);
}

// 50 is the threshold. 49.6 shows as "50" in the field, and the tip follows that shown value, so
// it counts as predictable.
void EngineRunPanelTest::tipFollowsTheTrendAccuracy_data() {
    QTest::addColumn<double>("accuracy");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("well above: predictable in green") << 62.0 << true << "(可预测)" << QColor(0, 255, 0);
    QTest::newRow("exactly 50 is predictable") << 50.0 << true << "(可预测)" << QColor(0, 255, 0);
    QTest::newRow("49.6 shows as 50, and the field decides")
        << 49.6 << true << "(可预测)" << QColor(0, 255, 0);
    QTest::newRow("49 is not predictable, in yellow") << 49.0 << true << "(不可预测)" << QColor(255, 255, 0);
    QTest::newRow("zero") << 0.0 << true << "(不可预测)" << QColor(255, 255, 0);
    QTest::newRow("no report yet: an empty field, no tip") << 0.0 << false << "" << QColor();
}

void EngineRunPanelTest::tipFollowsTheTrendAccuracy() {
    QFETCH(double, accuracy);
    QFETCH(bool, reported);
    QFETCH(QString, tip);
    QFETCH(QColor, colour);
    ui::EngineRunPanel panel;
    panel.show();
    // A tip from an earlier run must not linger.
    tasks::RunProgress earlier(100);
    gp::RunSnapshot before = Snapshot(10, 0, 0);
    // The earlier run is given the opposite side of the threshold, so its tip differs from the
    // expected one and has to be replaced.
    before.best.trendAccuracy = accuracy >= 50 ? 10.0 : 90.0;
    earlier.Apply(before);
    panel.Begin(kHeader, true, earlier.Share());
    QVERIFY(!Find<QLabel>(panel, "lTip")->text().isEmpty());

    tasks::RunProgress progress(100);
    if (reported) {
        gp::RunSnapshot snapshot = Snapshot(10, 0, 0);
        snapshot.best.trendAccuracy = accuracy;
        progress.Apply(snapshot);
    }
    // Begin alone, without Show, must reset the tip or set it from the new progress. With no
    // report the tip stays empty.
    panel.Begin(kHeader, true, progress.Share());
    auto* label = Find<QLabel>(panel, "lTip");
    QCOMPARE(label->text(), tip);
    // The row without a report has an invalid colour, so only its text is checked.
    if (colour.isValid()) QCOMPARE(TextColour(*label), colour);
}

void EngineRunPanelTest::aNewRunStartsFromNothing() {
    ui::EngineRunPanel panel;
    panel.show();
    tasks::RunProgress first(100);
    panel.Begin(kHeader, true, first.Share());
    first.Apply(Samples(100));
    first.Apply(Snapshot(100, 100, 20));
    panel.Show(first.Share());
    panel.ShowWith(tasks::RunEnded{tasks::RunEnded::How::Completed, {}});

    std::array<QString, 5> low = kHeader;
    low[3] = "最低价";
    // A new Begin after a completed run clears the charts, figures, tip and progress. It takes the
    // new maximum of 50 and the new line names from element 3.
    panel.Begin(low, false, tasks::RunProgress(50).Share());
    auto* chart = Find<ui::LineChart>(panel, "Chart1");
    QCOMPARE(chart->Line(0)->count(), 0);
    QCOMPARE(chart->Line(1)->count(), 0);
    QCOMPARE(chart->Line(0)->name(), QString("真实最低价"));
    QCOMPARE(chart->Line(1)->name(), QString("预测最低价"));
    QCOMPARE(Find<ui::BarChart>(panel, "Chart2")->BarCount(), 0);
    QCOMPARE(Find<QLineEdit>(panel, "t4")->text(), QString("最低价"));
    QCOMPARE(Find<QLineEdit>(panel, "tGene")->text(), QString());
    QCOMPARE(Find<QPlainTextEdit>(panel, "tFormula")->toPlainText(), QString());
    QCOMPARE(Find<QLabel>(panel, "lTip")->text(), QString());
    QCOMPARE(Find<QLabel>(panel, "lStatus")->text(), QString("训练进度:正在装载数据..."));
    QCOMPARE(Find<QProgressBar>(panel, "ProgressBar1")->value(), 0);
    QCOMPARE(Find<QProgressBar>(panel, "ProgressBar1")->maximum(), 50);

    // The real line shows as soon as the history has loaded.
    tasks::RunProgress second(50);
    second.Apply(Samples(100));
    // Samples alone fill only the real line, and the prediction line waits for a snapshot.
    panel.Show(second.Share());
    QCOMPARE(chart->Line(0)->count(), 100);
    QCOMPARE(chart->Line(1)->count(), 0);
}

void EngineRunPanelTest::aShownStopHoldsAgainstLateLoadingReports() {
    ui::EngineRunPanel panel;
    tasks::RunProgress worker(100);
    panel.Begin(kHeader, true, worker.Share());
    // The first load failure arrives before the stop is asked for.
    worker.Apply(tasks::LoadFailed{1, "超时"});
    panel.Show(worker.Share());
    panel.ShowWith(tasks::StopAsked{});
    auto* status = Find<QLabel>(panel, "lStatus");
    QCOMPARE(status->text(), QString("训练进度:已经终止。"));
    // The worker's report of its next failure was made before the stop reached it.
    worker.Apply(tasks::LoadFailed{2, "超时"});
    panel.Show(worker.Share());
    QCOMPARE(status->text(), QString("训练进度:已经终止。"));
    // A history that loaded all the same, and the engine's last generation, are shown as they come.
    worker.Apply(Samples(100));
    panel.Show(worker.Share());
    // A loaded history and a snapshot still update the status after the stop: first to loading
    // complete, then to 0% for generation 0.
    QCOMPARE(status->text(), QString("训练进度:装载数据完成。"));
    worker.Apply(Snapshot(0, 100, 5));
    panel.Show(worker.Share());
    QCOMPARE(status->text(), QString("训练进度:0%"));
}

void EngineRunPanelTest::anEvaluationShowsItsPeriodAndTestAccuracy() {
    // The evaluation captions replace the training-date caption with the period caption and add
    // the two test-accuracy fields.
    ui::EngineRunPanel panel(ui::EngineRunCaptions::Evaluation());
    panel.show();
    tasks::RunProgress progress(100);
    // The empty date is later filled by the period span in t5.
    panel.Begin({"sh000001", "上证指数", "上证指数", "最高价", ""}, true, progress.Share());
    QVERIFY(Captions(panel).contains("预测期间："));
    QVERIFY(Captions(panel).contains("预测趋势准确度(%):"));
    QVERIFY(Captions(panel).contains("预测价格误差:"));
    QVERIFY(!Captions(panel).contains("训练日期止："));
    auto* accuracy = Find<QLineEdit>(panel, "tForecastAccuracy");
    auto* error = Find<QLineEdit>(panel, "tForecastError");
    QVERIFY(error->isReadOnly());

    progress.Apply(tasks::PeriodStarted{3, 10, "2024-03-01--2024-03-28"});
    progress.Apply(Samples(100));
    progress.Apply(Snapshot(100, 100, 30));  // a training accuracy of 62 brings no tip here
    panel.Show(progress.Share());
    QCOMPARE(Find<QLineEdit>(panel, "t5")->text(), QString("2024-03-01--2024-03-28"));
    // Generation 100 of 100 gives 100%. In an evaluation the training accuracy sets no tip.
    QCOMPARE(Find<QLabel>(panel, "lStatus")->text(), QString("训练进度:100%"));
    QCOMPARE(Find<QLabel>(panel, "lTip")->text(), QString());
    QCOMPARE(Find<ui::LineChart>(panel, "Chart1")->Line(0)->count(), 100);

    // The test days judged: both lines reach 120 points, the test figures fill in.
    tasks::TestDaysJudged judged;
    for (int i = 0; i < 20; ++i) {
        judged.dates.push_back(QStringLiteral("2024-03-%1").arg(i + 1, 2, 10, QChar('0')).toStdString());
        judged.reals.push_back(2900.0 + i);
        judged.outputs.push_back(2899.0 + i);
    }
    // The accuracy field shows the score's text "45", and the error shows 1. Since 45 is below 50,
    // the tip reads not predictable, in yellow.
    judged.score = {20, 9, 45.0, "45", 1.0};
    progress.Apply(judged);
    panel.Show(progress.Share());
    auto* chart = Find<ui::LineChart>(panel, "Chart1");
    QCOMPARE(chart->Line(0)->count(), 120);
    QCOMPARE(chart->Line(1)->count(), 120);
    QCOMPARE(chart->Line(1)->at(119).y(), 2918.0);
    QCOMPARE(accuracy->text(), QString("45"));
    QCOMPARE(error->text(), QString("1"));
    QCOMPARE(Find<QLabel>(panel, "lTip")->text(), QString("(不可预测)"));
    QCOMPARE(TextColour(*Find<QLabel>(panel, "lTip")), QColor(255, 255, 0));

    // The period's final score replaces the judged one: 55 is predictable, and the error is 0.75.
    tasks::PeriodFinished finished;
    finished.index = 3;
    finished.score = {20, 11, 55.0, "55", 0.75};
    finished.span = "2024-03-01--2024-03-28";
    progress.Apply(finished);
    panel.Show(progress.Share());
    QCOMPARE(accuracy->text(), QString("55"));
    QCOMPARE(error->text(), QString("0.75"));
    QCOMPARE(Find<QLabel>(panel, "lTip")->text(), QString("(可预测)"));

    // The next period clears the test figures.
    progress.Apply(tasks::PeriodStarted{4, 10, "2024-03-29--2024-04-26"});
    panel.Show(progress.Share());
    QCOMPARE(accuracy->text(), QString());
    QCOMPARE(error->text(), QString());
    QCOMPARE(Find<QLabel>(panel, "lTip")->text(), QString());
}

// Creates the application and runs each private slot, once per row for the data-driven ones.
QTEST_MAIN(EngineRunPanelTest)
#include "EngineRunPanelTest.moc"
