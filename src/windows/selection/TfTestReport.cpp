/*
 * Shows the selection view's current row as a report, reading the row's columns into fields and a
 * chart of its ten period accuracies against a flat 50 line. FormCreate is the single refresh: the
 * constructor calls it once, and every paging or pool command first moves the shared view or
 * rewrites the row's mark, then calls it again. FormCreate fills everything read from the row at
 * once, clears the previous row's unfinished marks, then LoadBaselines starts a background read.
 * That read's done callback redraws the chart with the two rule lines added, marks unfinished
 * periods and emits BaselinesShown; its failed callback emits it too. ShowChart keeps the row's
 * own points in m_accuracies and m_fifty so the callback can draw them again beside the rules.
 */
#include "windows/selection/TfTestReport.h"

#include <QChart>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/EvaluationTask.h"
#include "tasks/GridColumns.h"
#include "tasks/Selection.h"
#include "ui/ElidedLabel.h"
#include "ui/FormParts.h"
#include "ui/LineChart.h"

namespace korvane::windows {

using ui::Button;
using ui::QText;
using ui::ReadOnlyField;

namespace col = storage::col;

namespace {

// The four line colours go to AddLine in the order of Line, so Series1 is the model and Series2
// the 50 line.
const QColor kAccuracyColour(0, 255, 0);
const QColor kFiftyColour(255, 255, 0);
const QColor kCloseRuleColour(0, 191, 255);
const QColor kMomentumRuleColour(255, 140, 0);

// The lines of Chart1, in the order added.
enum Line { kModel, kFifty, kCloseRule, kMomentumRule };

// A rule's accuracy in each period recorded.
std::vector<tasks::ChartPoint> RulePoints(const std::vector<tasks::PeriodBaseline>& baselines,
                                          int tasks::PeriodBaseline::*hits) {
    // Periods with zero days are skipped, so there is no division by zero. Period index 3 with 14
    // hits in 20 days gives the point (3, 70.0, "3"). The member pointer picks closeHits or
    // momentumHits.
    std::vector<tasks::ChartPoint> points;
    for (const tasks::PeriodBaseline& period : baselines)
        if (period.days > 0)
            points.push_back({static_cast<double>(period.index), period.*hits * 100.0 / period.days,
                              std::to_string(period.index)});
    return points;
}

// Replaces the field's whole style sheet, so each Paint overrides any earlier one, and
// setStyleSheet({}) removes it.
void Paint(QLineEdit* field, const QColor& colour) {
    field->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
}

// Places "caption" and its field in the grid at (row, pair).
void Place(QGridLayout* grid, int row, int pair, const char* caption, QWidget* field) {
    // Each pair takes two grid columns: the caption at 2*pair, right-aligned, and the field at
    // 2*pair+1. Pair 4 therefore uses columns 8 and 9, which is why the two rule rows span 9
    // columns starting at column 1.
    grid->addWidget(new QLabel(QString::fromUtf8(caption), field->parentWidget()), row, pair * 2,
                    Qt::AlignRight);
    grid->addWidget(field, row, pair * 2 + 1);
}

// A summary accuracy as the report shows it: "70%"; nothing for an empty value.
QString Percent(const storage::TableView& row, std::string_view column) {
    // A stored "70" shows as "70%". An empty value stays empty rather than becoming a lone "%".
    const std::string text = row.GetText(column);
    return text.empty() ? QString() : QText(text) + QStringLiteral("%");
}

// What the report reads of the row shown beside the row itself.
struct Recorded {
    // Filled on the worker from one reader and handed whole to the done callback.
    std::vector<tasks::PeriodBaseline> baselines;
    tasks::UnfinishedPeriods unfinished;
    std::optional<tasks::RuleMeasure> measure;
};

// The verdict's colour: lime ahead, yellow no difference, red behind, white without a test.
QColor VerdictColour(const std::optional<tasks::RuleMeasure>& measure) {
    // An absent measure, an untested one, and the NoDays verdict all come out white.
    if (!measure || !measure->tested) return Qt::white;
    switch (measure->comparison.verdict) {
        case forecast::RuleVerdict::Ahead:
            return QColor(0, 255, 0);
        case forecast::RuleVerdict::Behind:
            return QColor(255, 64, 64);
        case forecast::RuleVerdict::NoDifference:
            return QColor(255, 255, 0);
        case forecast::RuleVerdict::NoDays:
            break;
    }
    return Qt::white;
}

const QColor kUnfinishedColour(255, 255, 0);

// The legend starts hidden. The done callback turns it on only when the rule lines are drawn.
ui::LineChartOptions ChartOptions() {
    ui::LineChartOptions options;
    options.title = QStringLiteral("连续10个月预测准确度(%)");
    options.legend = false;
    options.yDecimals = 0;
    return options;
}

}  // namespace

TfTestReport::TfTestReport(ui::Shell& shell, storage::TableView& selections, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_view(selections),
      t1(ReadOnlyField(this, "t1")),
      t2(ReadOnlyField(this, "t2")),
      t3(ReadOnlyField(this, "t3")),
      t4(ReadOnlyField(this, "t4")),
      t5(new QLabel(this)),
      t6(ReadOnlyField(this, "t6")),
      t7(ReadOnlyField(this, "t7")),
      t8(ReadOnlyField(this, "t8")),
      t9(ReadOnlyField(this, "t9")),
      t10(ReadOnlyField(this, "t10")),
      tBaselines(ReadOnlyField(this, "tBaselines")),
      tRuleTest(ReadOnlyField(this, "tRuleTest")),
      Chart1(new ui::LineChart(ChartOptions(), this)),
      lUnfinished(new ui::ElidedLabel({}, this)),
      sAddPool(Button(this, "sAddPool", "添加到我的股票池(&T)")),
      sCancelPool(Button(this, "sCancelPool", "撤销我的股票池(&X)")),
      sFirst(Button(this, "sFirst", "第一条(&F)")),
      sPrev(Button(this, "sPrev", "上一条(&P)")),
      sNext(Button(this, "sNext", "下一条(&N)")),
      sLast(Button(this, "sLast", "最后一条(&L)")),
      sExit(Button(this, "sExit", "关闭(&C)")) {
    // The object names set here and on the children let each widget be found by name.
    setObjectName("TfTestReport");
    setWindowTitle(QStringLiteral("评测结果分析"));
    t5->setObjectName("t5");
    t5->setAlignment(Qt::AlignCenter);
    // The grade label is made wide enough for the sample grade text plus 24 px, so its width does
    // not jump from row to row.
    t5->setMinimumWidth(t5->fontMetrics().horizontalAdvance(QStringLiteral("高风险股")) + 24);
    Chart1->setObjectName("Chart1");
    lUnfinished->setObjectName("lUnfinished");
    lUnfinished->setStyleSheet(QStringLiteral("color: %1;").arg(kUnfinishedColour.name()));
    lUnfinished->hide();
    // Lines must be added in the order of Line: the readout wording and the legend lookup both
    // find a line by its kFifty, kCloseRule or kMomentumRule index.
    Chart1->AddLine("Series1", kAccuracyColour);
    Chart1->AddLine("Series2", kFiftyColour);
    Chart1->AddLine("Series3", kCloseRuleColour);
    Chart1->AddLine("Series4", kMomentumRuleColour);
    Chart1->setMinimumHeight(260);
    // The 50 line reads as the bare value. The rule lines prefix their rule's name to the period
    // wording, and the model line uses the period wording alone. For example, y 66.7 rounds to
    // "67%" with no decimals.
    Chart1->SetReadoutWording([](int line, const tasks::ChartPoint& point) {
        const QString value = QString::number(point.y, 'f', 0) + QStringLiteral("%");
        const QString period = QStringLiteral("预测期间%1：%2").arg(QText(point.label), value);
        switch (line) {
            case kFifty:
                return value;
            case kCloseRule:
                return QStringLiteral("收盘价规则 ") + period;
            case kMomentumRule:
                return QStringLiteral("动量规则 ") + period;
            default:
                return period;
        }
    });

    auto* top = new QGridLayout;
    Place(top, 0, 0, "股票代码：", t1);
    Place(top, 0, 1, "股票简称：", t2);
    Place(top, 0, 2, "股票类别：", t3);
    Place(top, 0, 3, "预测类别：", t4);
    Place(top, 0, 4, "评测结果：", t5);
    Place(top, 1, 0, "准确度超过60%的概率：", t6);
    Place(top, 1, 1, "平均准确度：", t7);
    Place(top, 1, 2, "最低准确度：", t8);
    Place(top, 1, 3, "最高准确度：", t9);
    Place(top, 1, 4, "我的股票池：", t10);
    top->addWidget(new QLabel(QStringLiteral("对照规则："), this), 2, 0, Qt::AlignRight);
    top->addWidget(tBaselines, 2, 1, 1, 9);
    top->addWidget(new QLabel(QStringLiteral("配对检验："), this), 3, 0, Qt::AlignRight);
    top->addWidget(tRuleTest, 3, 1, 1, 9);

    auto* periods = new QGridLayout;
    // The ten period fields are named by col::Period(i+1) and laid out five to a row. For example,
    // i = 7 lands at row 1, pair 2.
    for (int i = 0; i < 10; ++i) {
        const std::string name = col::Period(i + 1);
        m_periods[static_cast<std::size_t>(i)] = ReadOnlyField(this, name.c_str());
        const std::string caption = "预测期间" + std::to_string(i + 1) + "：";
        Place(periods, i / 5, i % 5, caption.c_str(), m_periods[static_cast<std::size_t>(i)]);
    }

    auto* commands = new QHBoxLayout;
    for (QPushButton* b : {sAddPool, sCancelPool, sFirst, sPrev, sNext, sLast}) commands->addWidget(b);
    commands->addStretch(1);
    commands->addWidget(sExit);

    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(Chart1, 1);
    column->addWidget(lUnfinished);
    column->addLayout(periods);
    column->addLayout(commands);
    resize(1240, 660);

    ConnectGuarded(sFirst, &QPushButton::clicked, &TfTestReport::sFirstClick);
    ConnectGuarded(sPrev, &QPushButton::clicked, &TfTestReport::sPrevClick);
    ConnectGuarded(sNext, &QPushButton::clicked, &TfTestReport::sNextClick);
    ConnectGuarded(sLast, &QPushButton::clicked, &TfTestReport::sLastClick);
    ConnectGuarded(sAddPool, &QPushButton::clicked, &TfTestReport::sAddPoolClick);
    ConnectGuarded(sCancelPool, &QPushButton::clicked, &TfTestReport::sCancelPoolClick);
    ConnectGuarded(sExit, &QPushButton::clicked, &TfTestReport::reject);

    // FormCreate is wrapped in Guarded here, just as the buttons' slots are connected through
    // ConnectGuarded.
    Guarded([this] { FormCreate(); });
}

TfTestReport::~TfTestReport() = default;

void TfTestReport::FormCreate() {
    const std::size_t count = m_view.RecordCount();
    // With no current row (an empty view, or one standing before or after its ends), every field
    // below is set empty rather than read.
    const bool hasRow = !m_view.Bof() && !m_view.Eof();
    const auto text = [&](std::string_view column) {
        return hasRow ? QText(m_view.GetText(column)) : QString();
    };
    t1->setText(text(col::StockCode));
    t2->setText(text(col::StockName));
    t3->setText(text(col::StockType));
    t4->setText(text(col::ForecastType));
    // Without a background from ColoursFor for this grade, value_or falls back to a default Rgb,
    // so the style sheet always gets three numbers.
    const std::string grade = hasRow ? m_view.GetText(col::TestResult) : std::string();
    t5->setText(QText(grade));
    const tasks::Rgb background =
        tasks::ColoursFor(tasks::ColourRule::GradeBackground, grade).background.value_or(tasks::Rgb{});
    t5->setStyleSheet(QStringLiteral("background-color: rgb(%1, %2, %3); color: white; font-weight: bold;")
                          .arg(background.red)
                          .arg(background.green)
                          .arg(background.blue));
    t6->setText(hasRow ? Percent(m_view, col::AccuracyAbove60) : QString());
    t7->setText(hasRow ? Percent(m_view, col::AccuracyAvg) : QString());
    t8->setText(hasRow ? Percent(m_view, col::AccuracyMin) : QString());
    t9->setText(hasRow ? Percent(m_view, col::AccuracyMax) : QString());
    // Without a row, inPool is false, so neither pool button is enabled.
    const bool inPool = hasRow && tasks::InPool(m_view);
    t10->setText(hasRow ? (inPool ? QStringLiteral("已添加") : QStringLiteral("未添加")) : QString());
    for (int i = 0; i < 10; ++i) m_periods[static_cast<std::size_t>(i)]->setText(text(col::Period(i + 1)));
    ShowChart(hasRow);
    // The marks of the row shown before go at once; those of this row come with its baselines.
    ShowUnfinished({}, false);
    // A read starts only for a real row. Otherwise the rule fields are emptied so that no text
    // from the previous row stays.
    if (hasRow) {
        LoadBaselines();
    } else {
        Runner().Discard();
        tBaselines->clear();
        tRuleTest->clear();
    }

    // Paging never moves past either end, so the view always stands on a row while it has one.
    const std::size_t position = hasRow ? m_view.Position() : 0;
    // For example, with count 5 and position 4, Next is disabled and Prev enabled. First and Last
    // need only a non-empty view, even when it stands off a row.
    sAddPool->setEnabled(hasRow && !inPool);
    sCancelPool->setEnabled(inPool);
    sFirst->setEnabled(count > 0);
    sLast->setEnabled(count > 0);
    sPrev->setEnabled(hasRow && position > 0);
    sNext->setEnabled(hasRow && position + 1 < count);
}

void TfTestReport::ShowChart(bool hasRow) {
    // Cleared on every call, so the done callback of this row never draws the previous row's
    // points.
    m_accuracies.clear();
    m_fifty.clear();
    if (!hasRow) {
        Chart1->Clear();
        return;
    }
    // Each point carries its period's number, which the x axis shows under it.
    for (int n = 1; n <= 10; ++n) {
        const double x = n;
        // A period without an accuracy is left out of the model line. The 50 line always gets all
        // ten points.
        if (const std::optional<double> accuracy = m_view.GetNumber(col::Accuracy(n)))
            m_accuracies.push_back({x, *accuracy, std::to_string(n)});
        m_fifty.push_back({x, 50.0, std::to_string(n)});
    }
    Chart1->ShowLines({m_accuracies, m_fifty});
    // Accuracies are percentages: the whole scale, so that two stocks compare at a glance.
    Chart1->AxisY()->setRange(0, 100);
    // Six ticks on 0 to 100 put a gridline every 20.
    Chart1->AxisY()->setTickCount(6);
}

void TfTestReport::LoadBaselines() {
    // The placeholder stays in white until the done or failed callback replaces it.
    tBaselines->setText(QStringLiteral("正在读取..."));
    Paint(tBaselines, Qt::white);
    tRuleTest->clear();
    Paint(tRuleTest, Qt::white);
    // The worker gets only the database pointer and by-value copies of code, type and periods. It
    // never reads m_view, which paging can move while the read runs.
    const storage::Database* database = &ui::OpenDatabase(GetShell());
    std::array<std::string, forecast::kPeriodCount> periods;
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        periods[static_cast<std::size_t>(n - 1)] = m_view.GetText(col::Period(n));
    // Decided from the row when the read starts, and carried into done by capture.
    const bool evaluated = TrimBlanks(m_view.GetText(col::TestStatus)) == storage::vocab::Evaluated;
    // The records of every evaluated entry lie in tables of their own: read on a worker, so that paging
    // never waits.
    Runner().Start(ui::Task<Recorded>{
        .work =
            [database, code = m_view.GetText(col::StockCode), type = m_view.GetText(col::ForecastType),
             periods](const ui::TaskContext<ui::NoProgress>&) {
                // One reader serves all three reads of this run.
                const storage::Database reader = database->OpenReader();
                return Recorded{tasks::ReadBaselines(reader, code, type, periods),
                                tasks::ReadUnfinishedPeriods(reader, code, type, periods),
                                tasks::ReadRuleMeasure(reader, code, type, periods)};
            },
        .done =
            [this, evaluated](Recorded recorded) {
                ShowUnfinished(recorded.unfinished, evaluated);
                const std::vector<tasks::PeriodBaseline>& baselines = recorded.baselines;
                // The rule field is white when no period was recorded, lime when the model beats
                // the better rule, and yellow otherwise.
                const tasks::BaselineVerdict verdict = tasks::JudgeBaselines(baselines);
                tBaselines->setText(QText(verdict.text));
                Paint(tBaselines, verdict.periods == 0      ? QColor(Qt::white)
                                  : verdict.beatsBetterRule ? QColor(0, 255, 0)
                                                            : QColor(255, 255, 0));
                tRuleTest->setText(recorded.measure ? QText(tasks::RuleMeasureLine(*recorded.measure))
                                                    : QString());
                // The tooltip repeats the whole line, which can be longer than the field shows.
                tRuleTest->setToolTip(tRuleTest->text());
                Paint(tRuleTest, VerdictColour(recorded.measure));
                // With no recorded period, the chart keeps the two lines ShowChart drew. Otherwise
                // all four lines are drawn again, this time with names for the legend.
                if (verdict.periods > 0) {
                    Chart1->ShowLines(
                        {m_accuracies, m_fifty, RulePoints(baselines, &tasks::PeriodBaseline::closeHits),
                         RulePoints(baselines, &tasks::PeriodBaseline::momentumHits)},
                        {QStringLiteral("模型"), QStringLiteral("50%"), QStringLiteral("收盘价规则"),
                         QStringLiteral("动量规则")});
                    Chart1->AxisY()->setRange(0, 100);
                    Chart1->AxisY()->setTickCount(6);
                    // The 50 % line speaks for itself; the legend names the model and the rules.
                    Chart1->chart()->legend()->setVisible(true);
                    // Hides only the 50 line's marker, so the legend lists the model and the two
                    // rules.
                    for (QLegendMarker* marker : Chart1->chart()->legend()->markers(Chart1->Line(kFifty)))
                        marker->setVisible(false);
                }
                // Emitted after both success and failure, so a listener waiting for this row
                // always gets it.
                emit BaselinesShown();
            },
        .failed =
            [this](const QString& error) {
                // On failure, the chart and the unfinished marks keep what FormCreate set, and
                // only the rule field shows the error, in yellow.
                tBaselines->setText(QStringLiteral("无法读取对照规则：") + error);
                Paint(tBaselines, QColor(255, 255, 0));
                emit BaselinesShown();
            },
    });
}

void TfTestReport::ShowUnfinished(const tasks::UnfinishedPeriods& unfinished, bool evaluated) {
    // An empty notice hides the label. Calling with {} therefore clears both the line and every
    // period mark.
    const QString notice = QText(tasks::UnfinishedPeriodsNotice(unfinished, evaluated));
    lUnfinished->setText(notice);
    lUnfinished->setToolTip(notice);
    lUnfinished->setVisible(!notice.isEmpty());
    // All ten fields are reset before marking, so marks from the row shown before never linger.
    for (QLineEdit* field : m_periods) {
        field->setStyleSheet({});
        field->setToolTip({});
    }
    for (const tasks::UnfinishedRun& run : unfinished.runs)
        for (const int n : run.periods) {
            // at() throws std::out_of_range for a period number outside 1 to 10.
            QLineEdit* field = m_periods.at(static_cast<std::size_t>(n - 1));
            Paint(field, kUnfinishedColour);
            field->setToolTip(QStringLiteral("来自一次未完成的评测（开始于 %1）").arg(QText(run.startTime)));
        }
}

void TfTestReport::sFirstClick() {
    // Both end jumps do nothing on an empty view. Otherwise they move and refresh, even from a
    // position off a row.
    if (m_view.RecordCount() == 0) return;
    m_view.First();
    FormCreate();
}

void TfTestReport::sPrevClick() {
    // Does nothing off a row or at position 0. This keeps paging from leaving the row range.
    if (m_view.Bof() || m_view.Eof() || m_view.Position() == 0) return;
    m_view.Prior();
    FormCreate();
}

void TfTestReport::sNextClick() {
    // Stops at the last row: with count 5 and position 4, 4 + 1 >= 5 returns.
    if (m_view.Bof() || m_view.Eof() || m_view.Position() + 1 >= m_view.RecordCount()) return;
    m_view.Next();
    FormCreate();
}

void TfTestReport::sLastClick() {
    if (m_view.RecordCount() == 0) return;
    m_view.Last();
    FormCreate();
}

void TfTestReport::SaveMark(bool inPool) {
    // PoolChanged goes out before the refresh, so the opener can rewrite its counter. FormCreate
    // then shows whichever row the view stands on after the write.
    tasks::SetPoolMark(m_view, inPool);
    emit PoolChanged();
    FormCreate();
}

void TfTestReport::sAddPoolClick() {
    if (m_view.Bof() || m_view.Eof()) return;
    // Remove means the row is already pooled, so this button does nothing. NoGrade only shows the
    // notice. Ask saves only on a yes answer. Add saves straight away.
    const tasks::PoolToggle toggle = tasks::DecideToggle(m_view);
    using Action = tasks::PoolToggle::Action;
    switch (toggle.action) {
        case Action::Remove:
            return;  // already in the pool
        case Action::NoGrade:
            Prompts().Notice(this, QText(toggle.message));
            return;
        case Action::Ask:
            if (!Prompts().Question(this, QText(toggle.message))) return;
            break;
        case Action::Add:
            break;
    }
    SaveMark(true);
}

void TfTestReport::sCancelPoolClick() {
    // Does nothing off a row or when the row is not pooled, matching the enabling rule in
    // FormCreate.
    if (m_view.Bof() || m_view.Eof() || !tasks::InPool(m_view)) return;
    SaveMark(false);
}

}  // namespace korvane::windows
