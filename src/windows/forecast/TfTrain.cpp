/*
 * Runs one training for the forecast entry that the given view stands on. FirstPainted and
 * bReTrainClick both call Timer1Timer, which reads the row's code, price type and training end
 * date, loads the forecast parameter set and starts RunTraining on the task runner, feeding
 * progress snapshots into the EngineRunPanel. Finished sorts the outcome: a trained model is
 * stored back into the same row and RowStored is emitted, while refusals and load failures are
 * shown on the panel. EndSequence swaps the stop button for retrain and close and emits
 * SequenceEnded. In batch mode the window accepts itself after a stored model or a given-up
 * download.
 */
#include "windows/forecast/TfTrain.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/SeriesSource.h"
#include "ui/EngineRunPanel.h"
#include "ui/FormParts.h"

namespace korvane::windows {

using ui::Button;
using ui::OpenDatabase;
using ui::QText;

namespace col = storage::col;

TfTrain::TfTrain(ui::Shell& shell, storage::TableView& row, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_row(row),
      m_panel(new ui::EngineRunPanel({}, this)),
      bStop(Button(this, "bStop", "终止模型训练(&E)")),
      bReTrain(Button(this, "bReTrain", "重新训练(&R)")),
      bClose(Button(this, "bClose", "关闭(&C)")) {
    setObjectName("TfTrain");
    setWindowTitle(QStringLiteral("模型训练"));
    // Retrain and close appear only once a run ends; ShowCommands always shows them as the
    // opposite of stop.
    bReTrain->hide();
    bClose->hide();
    m_panel->CommandRow()->addWidget(bStop);
    m_panel->CommandRow()->addWidget(bReTrain);
    m_panel->CommandRow()->addWidget(bClose);
    (new QVBoxLayout(this))->addWidget(m_panel);
    resize(1000, 700);

    ConnectGuarded(bStop, &QPushButton::clicked, &TfTrain::bStopClick);
    ConnectGuarded(bReTrain, &QPushButton::clicked, &TfTrain::bReTrainClick);
    ConnectGuarded(bClose, &QPushButton::clicked, &TfTrain::reject);
}

void TfTrain::FirstPainted() {
    Timer1Timer();
}

QString TfTrain::StopQuestion() const {
    return QStringLiteral("您确认要终止模型训练吗?");
}

void TfTrain::Timer1Timer() {
    // Reset at the start of every run, so a retrain does not carry over the previous run's
    // outcome.
    SetWorkOutcome(Outcome::None);
    m_panel->Generations()->setFocus();
    const storage::TableView& row = m_row;
    // These five texts form the panel header and are read untrimmed, in this order; the request
    // fields below are trimmed instead.
    const std::string_view columns[] = {col::StockCode, col::StockName, col::StockType, col::ForecastType,
                                        col::TrainEndDate};
    std::array<QString, 5> header;
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = QText(row.GetText(columns[i]));
    // Any forecast type other than HighPrice, after trimming, trains for the low price.
    const bool high = TrimBlanks(row.GetText(col::ForecastType)) == storage::vocab::HighPrice;

    tasks::TrainRequest request;
    request.code = TrimBlanks(row.GetText(col::StockCode));
    request.type = high ? forecast::PriceType::High : forecast::PriceType::Low;
    request.endDate = TrimBlanks(row.GetText(col::TrainEndDate));
    // The parameter set is read again on every run, so a retrain uses any changes saved in
    // between.
    request.params = tasks::ReadParamSet(OpenDatabase(GetShell()), tasks::ParamSet::Forecast);
    request.options.seed = m_seed;
    // The panel starts from an empty progress sized to the generation count, the same kind of
    // snapshot the worker later reports.
    m_panel->Begin(header, high, tasks::RunProgress(request.params.generations).Share());

    auto source = std::make_shared<tasks::KlineSource>(GetShell().Kline());
    // A batch gives up on an entry whose history cannot be had and goes on with the next.
    const tasks::RetryPolicy retry = GetShell().DownloadRetry(BatchMode());
    Runner().Start(ui::Task<tasks::TrainOutcome, Progress>{
        .work =
            [request, source, retry](const ui::TaskContext<Progress>& context) {
                // The worker keeps its own RunProgress and reports only when Apply says something
                // changed, each time sending a fresh shared snapshot.
                tasks::RunProgress progress(request.params.generations);
                auto report = [&](const tasks::TrainEvent& event) {
                    if (progress.Apply(event).Any()) context.Report(progress.Share());
                };
                return tasks::RunTraining(request, *source, report, context.StopToken(), retry);
            },
        .progress = [this](const Progress& view) { m_panel->Show(view); },
        .done = [this](tasks::TrainOutcome outcome) { Finished(std::move(outcome)); },
        .failed =
            [this](const QString& error) {
                // An error from the runner stores nothing; the sequence ends before the error box
                // so the buttons have already switched.
                SetWorkOutcome(Outcome::Failed);
                EndSequence();
                Prompts().Error(this, error);
            },
    });
}

void TfTrain::Finished(tasks::TrainOutcome outcome) {
    using How = tasks::RunEnded::How;
    // The model is stored before the outcome is set and RowStored is emitted, so listeners see the
    // row already updated; in a batch the window then accepts.
    if (auto* trained = std::get_if<tasks::TrainedModel>(&outcome)) {
        m_panel->ShowWith(tasks::RunEnded{How::Completed, {}});
        tasks::StoreTrainedModel(m_row, *trained);
        SetWorkOutcome(Outcome::Done);
        emit RowStored();
        EndSequence();
        if (BatchMode()) accept();
        return;
    }
    // Stopped maps to Stopped, and every other non-model outcome (history too short, cannot train,
    // load failed) maps to Failed.
    SetWorkOutcome(std::holds_alternative<tasks::Stopped>(outcome) ? Outcome::Stopped : Outcome::Failed);
    EndSequence();
    if (const auto* tooShort = std::get_if<tasks::HistoryTooShort>(&outcome)) {
        m_panel->ShowWith(tasks::RunEnded{How::Refused, tooShort->reason});
        Prompts().Notice(this, QText(tasks::kHistoryTooShortMessage));
    } else if (const auto* cannot = std::get_if<tasks::CannotTrain>(&outcome)) {
        m_panel->ShowWith(tasks::RunEnded{How::Refused, cannot->reason});
        Prompts().Notice(this, QText(cannot->reason));
    } else if (const auto* failed = std::get_if<tasks::LoadFailed>(&outcome)) {
        // Only a batch gives up: the entry counts as failed and the batch goes on.
        m_panel->ShowWith(tasks::RunEnded{How::GaveUp, failed->reason});
        if (BatchMode()) accept();
    }
}

void TfTrain::ShowCommands(bool running) {
    bStop->setEnabled(running);
    bStop->setVisible(running);
    bReTrain->setVisible(!running);
    bClose->setVisible(!running);
}

void TfTrain::EndSequence() {
    ShowCommands(false);
    emit SequenceEnded();
}

void TfTrain::bStopClick() {
    if (!Prompts().Question(this, StopQuestion())) return;
    StopConfirmed();
}

// Also reached from the base class's stop handling through StopQuestion; the panel shows the stop
// request until the outcome arrives in Finished.
void TfTrain::StopConfirmed() {
    // A batch ends after this window whatever became of its run.
    RequestBatchStop();
    // A run that ended while the question was open is handled as it ended: a completed model is stored
    // as completed, never reported as stopped.
    if (!Runner().WorkRunning()) return;
    Runner().RequestStop();
    m_panel->ShowWith(tasks::StopAsked{});
    ShowCommands(false);
}

void TfTrain::bReTrainClick() {
    // Busy may still be true after a stop was requested but before the work has returned; starting
    // now would run two trainings.
    if (Runner().Busy()) return;
    ShowCommands(true);
    ResumeBatch();
    Timer1Timer();
}

void TfTrain::tBestTrendAccuracyChange() {
    // Refreshes the panel's tip when the trend-accuracy field changes.
    m_panel->UpdateTip();
}

}  // namespace korvane::windows
