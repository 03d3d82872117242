#include "windows/forecast/TfTrain.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "common/Text.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/SeriesSource.h"
#include "ui/BarChart.h"
#include "ui/ElidedLabel.h"
#include "ui/FormParts.h"
#include "ui/LineChart.h"

namespace korvane::windows {

using ui::AddLabelled;
using ui::Button;
using ui::FillSecurityChoices;
using ui::FilterCombo;
using ui::OpenDatabase;
using ui::QText;
using ui::ReadOnlyField;
using ui::Std;

namespace col = storage::col;

namespace {

constexpr char kLoading[] = "训练进度:正在装载数据...";

std::vector<tasks::ChartPoint> Points(const std::vector<std::string>& dates,
                                      const std::vector<double>& values) {
    std::vector<tasks::ChartPoint> points;
    points.reserve(values.size());
    for (std::size_t i = 0; i < values.size() && i < dates.size(); ++i)
        points.push_back({static_cast<double>(i), values[i], marketdata::ChartLabel(TrimBlanks(dates[i]))});
    return points;
}

}  // namespace

TfTrain::TfTrain(ui::Shell& shell, storage::TableView& row, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_row(row),
      t1(ReadOnlyField(this, "t1")),
      t2(ReadOnlyField(this, "t2")),
      t3(ReadOnlyField(this, "t3")),
      t4(ReadOnlyField(this, "t4")),
      t5(ReadOnlyField(this, "t5")),
      Chart1(new ui::LineChart({}, this)),
      Chart2(new ui::BarChart({}, this)),
      tGene(ReadOnlyField(this, "tGene")),
      tBestFitness(ReadOnlyField(this, "tBestFitness")),
      tBestTrendAccuracy(ReadOnlyField(this, "tBestTrendAccuracy")),
      lTip(new QLabel(this)),
      tBestPriceAccuracy(ReadOnlyField(this, "tBestPriceAccuracy")),
      tUseTime(ReadOnlyField(this, "tUseTime")),
      tFormula(new QPlainTextEdit(this)),
      lStatus(new ui::ElidedLabel(QString::fromUtf8(kLoading), this)),
      bStop(Button(this, "bStop", "终止模型训练(&E)")),
      bReTrain(Button(this, "bReTrain", "重新训练(&R)")),
      bClose(Button(this, "bClose", "关闭(&C)")),
      ProgressBar1(new QProgressBar(this)) {
    setObjectName("TfTrain");
    setWindowTitle(QStringLiteral("模型训练"));
    Chart1->setObjectName("Chart1");
    Chart1->AddLine("Series1", QColor(255, 0, 0));
    Chart1->AddLine("Series2", QColor(0, 255, 0));
    Chart2->setObjectName("Chart2");
    lTip->setObjectName("lTip");
    lTip->setMinimumWidth(QFontMetrics(lTip->font()).horizontalAdvance(QStringLiteral("(不可预测)")) + 8);
    tFormula->setObjectName("tFormula");
    tFormula->setReadOnly(true);
    tFormula->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    tFormula->setPlaceholderText(QStringLiteral("最优模型公式"));
    tFormula->setMaximumHeight(QFontMetrics(tFormula->font()).lineSpacing() * 4);
    lStatus->setObjectName("lStatus");
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setTextVisible(false);
    bReTrain->hide();
    bClose->hide();

    auto* top = new QHBoxLayout;
    AddLabelled(top, "股票代码：", t1);
    AddLabelled(top, "股票简称：", t2);
    AddLabelled(top, "股票类别：", t3);
    AddLabelled(top, "预测类别：", t4);
    AddLabelled(top, "训练日期止：", t5);

    auto* figures = new QGridLayout;
    const auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text), this); };
    figures->addWidget(label("训练代数:"), 0, 0);
    figures->addWidget(tGene, 0, 1);
    figures->addWidget(label("训练最优适应值:"), 1, 0);
    figures->addWidget(tBestFitness, 1, 1);
    figures->addWidget(label("训练趋势准确度(%):"), 2, 0);
    auto* accuracy = new QHBoxLayout;
    accuracy->addWidget(tBestTrendAccuracy, 1);
    accuracy->addWidget(lTip);
    figures->addLayout(accuracy, 2, 1);
    figures->addWidget(label("训练价格精确度:"), 3, 0);
    figures->addWidget(tBestPriceAccuracy, 3, 1);
    figures->addWidget(label("训练时间:"), 4, 0);
    figures->addWidget(tUseTime, 4, 1);

    auto* population = new QVBoxLayout;
    population->addWidget(label("所有适应值:"));
    population->addWidget(Chart2, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(population, 3);
    bottom->addLayout(figures, 2);

    auto* commands = new QHBoxLayout;
    commands->addWidget(lStatus, 1);
    commands->addWidget(bStop);
    commands->addWidget(bReTrain);
    commands->addWidget(bClose);

    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(Chart1, 3);
    column->addWidget(new QLabel(QStringLiteral("最优模型:"), this));
    column->addWidget(tFormula);
    column->addLayout(bottom, 2);
    column->addLayout(commands);
    column->addWidget(ProgressBar1);
    resize(1000, 700);

    ConnectGuarded(bStop, &QPushButton::clicked, &TfTrain::bStopClick);
    ConnectGuarded(bReTrain, &QPushButton::clicked, &TfTrain::bReTrainClick);
    ConnectGuarded(bClose, &QPushButton::clicked, &TfTrain::reject);
    ConnectGuarded(tBestTrendAccuracy, &QLineEdit::textChanged, &TfTrain::tBestTrendAccuracyChange);
}

void TfTrain::FirstPainted() {
    Timer1Timer();
}

QString TfTrain::StopQuestion() const {
    return QStringLiteral("您确认要终止模型训练吗?");
}

void TfTrain::Timer1Timer() {
    SetWorkOutcome(Outcome::None);
    tGene->setFocus();
    const storage::TableView& row = m_row;
    QLineEdit* fields[] = {t1, t2, t3, t4, t5};
    const std::string_view columns[] = {col::StockCode, col::StockName, col::StockType, col::ForecastType,
                                        col::TrainEndDate};
    for (int i = 0; i < 5; ++i) fields[i]->setText(QText(row.GetText(columns[i])));
    const bool high = TrimBlanks(row.GetText(col::ForecastType)) == storage::vocab::HighPrice;
    m_titles = high ? QStringList{QStringLiteral("真实最高价"), QStringLiteral("预测最高价")}
                    : QStringList{QStringLiteral("真实最低价"), QStringLiteral("预测最低价")};
    Chart1->Clear();
    Chart2->Clear();
    Chart1->ShowLines({}, m_titles);
    tFormula->clear();
    m_samples.reset();
    m_lastShownGeneration = -1;

    tasks::TrainRequest request;
    request.code = TrimBlanks(row.GetText(col::StockCode));
    request.type = high ? forecast::PriceType::High : forecast::PriceType::Low;
    request.endDate = TrimBlanks(row.GetText(col::TrainEndDate));
    request.params = tasks::ReadParamSet(OpenDatabase(GetShell()), tasks::ParamSet::Forecast);
    request.options.seed = m_seed;
    ProgressBar1->setRange(0, request.params.generations);
    ProgressBar1->setValue(0);
    lStatus->setText(QString::fromUtf8(kLoading));

    auto source = std::make_shared<tasks::KlineSource>(GetShell().Kline());
    Runner().Start(ui::Task<tasks::TrainOutcome, Progress>{
        .work =
            [request, source](const ui::TaskContext<Progress>& context) {
                Progress seen;
                auto report = [&](const tasks::TrainEvent& event) {
                    if (const auto* failed = std::get_if<tasks::LoadFailed>(&event)) {
                        seen.failure = *failed;
                    } else if (const auto* samples = std::get_if<tasks::SamplesReady>(&event)) {
                        seen.failure.reset();
                        seen.samples = std::make_shared<const tasks::SamplesReady>(*samples);
                    } else {
                        seen.snapshot =
                            std::make_shared<const gp::RunSnapshot>(std::get<gp::RunSnapshot>(event));
                    }
                    context.Report(seen);
                };
                return tasks::RunTraining(request, *source, report, context.StopToken());
            },
        .progress = [this](const Progress& progress) { ShowProgress(progress); },
        .done = [this](tasks::TrainOutcome outcome) { Finished(std::move(outcome)); },
        .failed =
            [this](const QString& error) {
                SetWorkOutcome(Outcome::Failed);
                EndSequence();
                Prompts().Error(this, error);
            },
    });
}

void TfTrain::ShowProgress(const Progress& progress) {
    if (progress.samples && progress.samples != m_samples) {
        m_samples = progress.samples;
        lStatus->setText(QStringLiteral("训练进度:装载数据完成。"));
    }
    if (progress.failure && !m_samples && bStop->isVisible()) {
        lStatus->setText(QString::fromUtf8(kLoading) + QStringLiteral("（第%1次装载失败：%2，稍后重试）")
                                                           .arg(progress.failure->attempt)
                                                           .arg(QText(progress.failure->reason)));
    }
    if (progress.snapshot && progress.snapshot->generation != m_lastShownGeneration)
        ShowSnapshot(*progress.snapshot);
}

void TfTrain::ShowSnapshot(const gp::RunSnapshot& snapshot) {
    m_lastShownGeneration = snapshot.generation;
    const tasks::TrainingFigures figures =
        tasks::FormatTrainingFigures(snapshot.best, snapshot.generation, snapshot.seconds);
    tUseTime->setText(QText(figures.useTime));
    tGene->setText(QText(figures.generations));
    tBestFitness->setText(QText(figures.fitness));
    tBestTrendAccuracy->setText(QText(figures.trendAccuracy));
    tBestPriceAccuracy->setText(QText(figures.priceAccuracy));
    tFormula->setPlainText(QText(snapshot.bestFormula));
    ProgressBar1->setValue(std::min(snapshot.generation, ProgressBar1->maximum()));
    const int max = std::max(1, ProgressBar1->maximum());
    lStatus->setText(QStringLiteral("训练进度:%1%").arg(std::lround(100.0 * ProgressBar1->value() / max)));
    if (m_samples) {
        Chart1->ShowLines(
            {Points(m_samples->dates, m_samples->targets), Points(m_samples->dates, snapshot.bestOutputs)},
            m_titles);
    }
    Chart2->ShowBars(snapshot.fitness);
}

void TfTrain::Finished(tasks::TrainOutcome outcome) {
    if (auto* trained = std::get_if<tasks::TrainedModel>(&outcome)) {
        ProgressBar1->setValue(ProgressBar1->maximum());
        lStatus->setText(QStringLiteral("训练进度:100%, 训练完成。"));
        tasks::StoreTrainedModel(m_row, *trained);
        SetWorkOutcome(Outcome::Done);
        emit RowStored();
        EndSequence();
        if (BatchMode()) accept();
        return;
    }
    SetWorkOutcome(std::holds_alternative<tasks::Stopped>(outcome) ? Outcome::Stopped : Outcome::Failed);
    EndSequence();
    if (const auto* tooShort = std::get_if<tasks::HistoryTooShort>(&outcome)) {
        lStatus->setText(QStringLiteral("训练进度:无法训练（%1）。").arg(QText(tooShort->reason)));
        Prompts().Notice(this, QText(tasks::kHistoryTooShortMessage));
    } else if (const auto* cannot = std::get_if<tasks::CannotTrain>(&outcome)) {
        lStatus->setText(QStringLiteral("训练进度:无法训练（%1）。").arg(QText(cannot->reason)));
        Prompts().Notice(this, QText(cannot->reason));
    } else if (const auto* failed = std::get_if<tasks::LoadFailed>(&outcome)) {
        lStatus->setText(QStringLiteral("训练进度:无法装载数据（%1）").arg(QText(failed->reason)));
    }
}

void TfTrain::EndSequence() {
    bStop->setEnabled(false);
    bStop->hide();
    bReTrain->show();
    bClose->show();
    emit SequenceEnded();
}

void TfTrain::bStopClick() {
    if (!Prompts().Question(this, StopQuestion())) return;
    StopConfirmed();
}

void TfTrain::StopConfirmed() {
    // A batch ends after this window whatever became of its run.
    RequestBatchStop();
    // A run that ended while the question was open is handled as it ended: a completed model is stored
    // as completed, never reported as stopped.
    if (!Runner().WorkRunning()) return;
    Runner().RequestStop();
    lStatus->setText(QStringLiteral("训练进度:已经终止。"));
    bStop->setEnabled(false);
    bStop->hide();
    bReTrain->show();
    bClose->show();
}

void TfTrain::bReTrainClick() {
    if (Runner().Busy()) return;
    bStop->setEnabled(true);
    bStop->show();
    bReTrain->hide();
    bClose->hide();
    ResumeBatch();
    Timer1Timer();
}

void TfTrain::tBestTrendAccuracyChange() {
    const QString text = tBestTrendAccuracy->text().trimmed();
    if (text.isEmpty()) {
        lTip->clear();
        return;
    }
    const bool predictable = text.toDouble() >= 50;
    lTip->setText(predictable ? QStringLiteral("(可预测)") : QStringLiteral("(不可预测)"));
    lTip->setStyleSheet(predictable ? QStringLiteral("color: rgb(0, 255, 0);")
                                    : QStringLiteral("color: rgb(255, 255, 0);"));
}

}  // namespace korvane::windows
