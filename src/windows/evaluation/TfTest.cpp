#include "windows/evaluation/TfTest.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/Text.h"
#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/CloudAccount.h"
#include "tasks/ForecastTask.h"
#include "tasks/SeriesSource.h"
#include "ui/EngineRunPanel.h"
#include "ui/FormParts.h"

namespace korvane::windows {

using ui::Button;
using ui::OpenDatabase;
using ui::QText;

namespace col = storage::col;

TfTest::TfTest(ui::Shell& shell, storage::TableView& row, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_row(row),
      m_panel(new ui::EngineRunPanel(ui::EngineRunCaptions::Evaluation(), this)),
      lPeriodTime(new QLabel(this)),
      lStopped(new QLabel(QStringLiteral("已终止"), this)),
      m_clockTick(new QTimer(this)),
      bStop(Button(this, "bStop", "终止评测(&S)")),
      bClose(Button(this, "bClose", "关闭(&C)")) {
    setObjectName("TfTest");
    setWindowTitle(QStringLiteral("股票评测"));
    bClose->hide();
    // The period's text whole: "2024-08-22--2024-09-19".
    if (auto* span = m_panel->findChild<QLineEdit*>("t5"))
        span->setMinimumWidth(
            span->fontMetrics().horizontalAdvance(QStringLiteral("2024-08-22--2024-09-19")) + 16);
    lPeriodTime->setObjectName("lPeriodTime");
    lStopped->setObjectName("lStopped");
    lStopped->setStyleSheet(QStringLiteral("color: rgb(255, 255, 0); font-weight: bold;"));
    lStopped->hide();
    m_clockTick->setInterval(1000);
    connect(m_clockTick, &QTimer::timeout, this, &TfTest::ShowPeriodTime);
    m_panel->CommandRow()->addWidget(lPeriodTime);
    m_panel->ProgressRow()->addWidget(lStopped);
    m_panel->CommandRow()->addWidget(bStop);
    m_panel->CommandRow()->addWidget(bClose);
    (new QVBoxLayout(this))->addWidget(m_panel);
    resize(1000, 700);

    ConnectGuarded(bStop, &QPushButton::clicked, &TfTest::bStopClick);
    ConnectGuarded(bClose, &QPushButton::clicked, &TfTest::reject);
}

void TfTest::FirstPainted() {
    Timer1Timer();
}

QString TfTest::StopQuestion() const {
    // Once the evaluation is stored only its upload runs, which closing may cut short: it is sent again
    // with the next upload.
    return m_evaluated ? QString() : QStringLiteral("您确认要终止股票评测吗?");
}

void TfTest::Timer1Timer() {
    SetWorkOutcome(Outcome::None);
    lStopped->hide();
    m_panel->Generations()->setFocus();
    const storage::TableView& row = m_row;
    m_rowId = row.RowId();
    const std::string_view columns[] = {col::StockCode, col::StockName, col::StockType, col::ForecastType};
    std::array<QString, 5> header;
    for (std::size_t i = 0; i < 4; ++i) header[i] = QText(row.GetText(columns[i]));
    const bool high = TrimBlanks(row.GetText(col::ForecastType)) == storage::vocab::HighPrice;

    tasks::EvaluationRequest request;
    try {
        request = tasks::EvaluationRequestFromRow(row);
    } catch (const std::invalid_argument& e) {
        // An entry that was not made by the add window (a price type or a period the run cannot use).
        m_panel->Begin(header, high, tasks::RunProgress(0).Share());
        m_panel->ShowWith(tasks::RunEnded{tasks::RunEnded::How::Refused, e.what()});
        SetWorkOutcome(Outcome::Failed);
        EndSequence();
        Prompts().Notice(this, QText(e.what()));
        if (BatchMode()) accept();
        return;
    }
    request.params = tasks::ReadParamSet(OpenDatabase(GetShell()), tasks::ParamSet::Evaluation);
    request.seed = m_seed;
    m_run = {tasks::LogTimeText(), std::nullopt};
    m_panel->Begin(header, high, tasks::RunProgress(request.params.generations).Share());
    m_clock.emplace(tasks::PeriodClock::Clock::now());
    m_clockTick->start();
    ShowPeriodTime();

    auto source = std::make_shared<tasks::KlineSource>(GetShell().Kline());
    // Alone the window tries a period's history until the user stops it; a batch gives up on the entry
    // after the command line's attempts and goes on with the next.
    const tasks::RetryPolicy retry = GetShell().DownloadRetry(BatchMode());
    Runner().Start(ui::Task<tasks::EvaluationRun, Progress>{
        .work =
            [request, source, retry](const ui::TaskContext<Progress>& context) {
                tasks::RunProgress progress(request.params.generations);
                auto report = [&](const tasks::RunEvent& event) {
                    if (progress.Apply(event).Any()) context.Report(progress.Share());
                };
                return tasks::RunEvaluation(request, *source, report, {}, context.StopToken(), retry);
            },
        .progress =
            [this](const Progress& view) {
                m_panel->Show(view);
                if (m_clock) m_clock->Finished(view->finished.size(), tasks::PeriodClock::Clock::now());
                ShowPeriodTime();
                if (m_storeFailed) return;
                // Each period's accuracy is stored as soon as the window learns of it. One that cannot
                // be stored ends the run: what it measures next could not be stored either.
                try {
                    StorePeriods(view->finished);
                } catch (...) {
                    m_storeFailed = true;
                    Runner().RequestStop();
                    throw;
                }
            },
        .done = [this](tasks::EvaluationRun run) { Finished(std::move(run)); },
        .failed =
            [this](const QString& error) {
                SetWorkOutcome(Outcome::Failed);
                EndSequence();
                Prompts().Error(this, error);
            },
    });
}

storage::TableView& TfTest::EntryRow() {
    // The list's cursor stands on the entry while the window is open; should it not, the entry is
    // written through a view of its own, found by its rowid.
    if (!m_row.Bof() && !m_row.Eof() && m_row.RowId() == m_rowId) return m_row;
    if (!m_ownRow) {
        m_ownRow.emplace(OpenDatabase(GetShell()).OpenRow(storage::tbl::StockSelection, m_rowId));
        if (m_ownRow->Eof()) {
            m_ownRow.reset();
            throw std::runtime_error("找不到该股票评测记录，它可能已被删除");
        }
    }
    return *m_ownRow;
}

template <class Period>
void TfTest::StorePeriods(const std::vector<Period>& periods) {
    for (const Period& period : periods) {
        if (m_stored.contains(period.index)) continue;
        tasks::StorePeriod(OpenDatabase(GetShell()), EntryRow(), period, m_run);
        m_stored.insert(period.index);
        emit RowStored();
    }
}

void TfTest::Finished(tasks::EvaluationRun run) {
    StopClock();
    if (m_storeFailed) {
        SetWorkOutcome(Outcome::Failed);
        m_panel->ShowWith(tasks::StopAsked{});
        EndSequence();
        return;
    }
    try {
        StorePeriods(run.periods);
        Ended(run);
    } catch (...) {
        // Told by the generic error display; the window waits to be closed.
        SetWorkOutcome(Outcome::Failed);
        EndSequence();
        throw;
    }
}

void TfTest::Ended(const tasks::EvaluationRun& run) {
    switch (run.end) {
        case tasks::EvaluationRun::End::Complete:
            Complete();
            return;
        case tasks::EvaluationRun::End::Stopped:
            SetWorkOutcome(Outcome::Stopped);
            m_panel->ShowWith(tasks::StopAsked{});
            EndSequence();
            return;
        case tasks::EvaluationRun::End::GaveUp:
            SetWorkOutcome(Outcome::Failed);
            m_panel->ShowWith(tasks::RunEnded{tasks::RunEnded::How::GaveUp,
                                              run.failure ? run.failure->reason : std::string()});
            EndSequence();
            if (BatchMode()) accept();
            return;
    }
}

void TfTest::Complete() {
    const storage::Database& database = OpenDatabase(GetShell());
    const forecast::EvaluationSummary summary = tasks::StoreEvaluation(
        database, EntryRow(), GetShell().Account().korvaneId, tasks::LogTimeText(), m_run);
    // The row may have left the list's view (its status no longer passes the filter): nothing here
    // reads it any more.
    m_evaluated = true;
    bStop->setEnabled(false);
    SetWorkOutcome(Outcome::Done);
    emit RowStored();
    m_grade = QText(summary.grade);
    m_panel->ShowWith(tasks::RunEnded{tasks::RunEnded::How::Completed, {}});
    ShowStatus(QStringLiteral("评测完成：%1，正在上传评测结果...").arg(m_grade));
    // Uploads that failed before go first, then this one.
    std::vector<tasks::PendingUpload> pending = tasks::ReadPendingUploads(database);
    if (pending.empty()) {
        ShowStatus(QStringLiteral("评测完成：%1。").arg(m_grade));
        EndSequence();
        accept();
        return;
    }
    Upload(std::move(pending));
}

void TfTest::Upload(std::vector<tasks::PendingUpload> pending) {
    ui::Shell* shell = &GetShell();
    Runner().Start(ui::Task<tasks::SentUploads>{
        .work =
            [shell, pending = std::move(pending)](const ui::TaskContext<ui::NoProgress>& context) {
                return tasks::SendPendingUploads(shell->Accounts(), pending,
                                                 shell->CloudLimits(context.StopToken()));
            },
        .done =
            [this](tasks::SentUploads sent) {
                // The evaluation and its log row are stored whatever became of the upload; what was
                // not acknowledged stays recorded for the next upload.
                tasks::ForgetPendingUploads(OpenDatabase(GetShell()), sent.acknowledged);
                if (sent.stopped) {
                    // The window is closing: nothing to tell, the upload waits for the next time.
                    ShowStatus(QStringLiteral("评测完成：%1，上传已取消。").arg(m_grade));
                    EndSequence();
                    return;
                }
                if (sent.error) {
                    ShowStatus(QStringLiteral("评测完成：%1，上传失败。").arg(m_grade));
                    EndSequence();
                    Prompts().Notice(
                        this, QText(tasks::CloudErrorMessage(*sent.error, tasks::CloudContext::Upload)));
                    if (BatchMode()) accept();
                    return;
                }
                ShowStatus(QStringLiteral("评测完成：%1，已上传。").arg(m_grade));
                EndSequence();
                accept();
            },
        .failed =
            [this](const QString& error) {
                ShowStatus(QStringLiteral("评测完成：%1，上传失败。").arg(m_grade));
                EndSequence();
                Prompts().Error(this, error);
                if (BatchMode()) accept();
            },
    });
}

void TfTest::ShowStatus(const QString& status) {
    tasks::RunView view = *m_panel->Shown();
    view.status = status.toStdString();
    m_panel->Show(std::make_shared<const tasks::RunView>(std::move(view)));
}

void TfTest::EndSequence() {
    StopClock();
    lStopped->setVisible(WorkOutcome() == Outcome::Stopped);
    bStop->setEnabled(false);
    bStop->hide();
    bClose->show();
    emit SequenceEnded();
}

void TfTest::StopClock() {
    m_clockTick->stop();
    if (!m_clock) return;
    m_clock->Stop(tasks::PeriodClock::Clock::now());
    ShowPeriodTime();
}

void TfTest::ShowPeriodTime() {
    if (!m_clock) {
        lPeriodTime->clear();
        return;
    }
    const auto now = tasks::PeriodClock::Clock::now();
    // The run starts with the first period, before it reports one.
    const int period = std::max(m_panel->Shown()->period, 1);
    const auto left = m_clock->Left(static_cast<std::size_t>(forecast::kPeriodCount), now);
    lPeriodTime->setText(
        QText(tasks::PeriodClockText(period, forecast::kPeriodCount, m_clock->Elapsed(now), left)));
}

void TfTest::bStopClick() {
    if (!bStop->isEnabled()) return;
    if (!Prompts().Question(this, StopQuestion())) return;
    StopConfirmed();
}

void TfTest::StopConfirmed() {
    // No further period, and a batch ends after this window, whatever became of the run.
    RequestBatchStop();
    emit EvaluationStopped();
    // A run that ended while the question was open is handled as it ended.
    if (!Runner().WorkRunning() || m_evaluated) return;
    Runner().RequestStop();
    m_panel->ShowWith(tasks::StopAsked{});
    bStop->setEnabled(false);
}

void TfTest::tForecastAccuracyChange() {
    m_panel->UpdateTip();
}

}  // namespace korvane::windows
