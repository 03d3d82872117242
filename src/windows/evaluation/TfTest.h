#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "storage/TableView.h"
#include "tasks/EvaluationTask.h"
#include "tasks/PendingUploads.h"
#include "tasks/PeriodClock.h"
#include "tasks/RunProgress.h"
#include "ui/TaskDialog.h"

class QLabel;
class QPushButton;
class QTimer;

namespace korvane::ui {
class EngineRunPanel;
}  // namespace korvane::ui

namespace korvane::windows {

// Evaluates the current entry of a StockSelection view (the evaluation list's) as soon as it shows: for
// each of the entry's ten periods it downloads the history up to the period's last day, evolves a fresh
// model with the evaluation parameter set on the 100 days before the period and measures its trend
// accuracy on the period's 20 days. Each accuracy is stored in the row as soon as it is known; after the
// tenth the window stores the summary, the grade and the status, logs the evaluation, uploads it and
// closes. The stop ends the run after the period under way (which is still measured and stored) and,
// in a batch, the batch.
class TfTest : public ui::TaskDialog {
    Q_OBJECT
public:
    // `row` stands on the entry and must outlive the window.
    TfTest(ui::Shell& shell, storage::TableView& row, QWidget* parent = nullptr);

    // A fixed seed makes the run repeatable (tests, benchmarks); without one the clock seeds it.
    void SetSeed(std::optional<uint64_t> seed) { m_seed = seed; }

    // What the evaluation shows while it runs, the periods measured so far included, handed over whole
    // so that nothing is lost when the window takes only the latest report.
    using Progress = std::shared_ptr<const tasks::RunView>;

signals:
    // The sequence has ended: evaluated and stored (and uploaded, or the upload failed), stopped, or
    // refused; the window closes or waits to be closed.
    void SequenceEnded();
    // The user stopped the evaluation: the list's EvalRunning goes false.
    void EvaluationStopped();

public slots:
    void Timer1Timer();
    void bStopClick();
    void tForecastAccuracyChange();

protected:
    void FirstPainted() override;
    QString StopQuestion() const override;
    void StopConfirmed() override;

private:
    // Stores the accuracies of the periods measured that are not stored yet.
    template <class Period>
    void StorePeriods(const std::vector<Period>& periods);
    void Finished(tasks::EvaluationRun run);
    void Ended(const tasks::EvaluationRun& run);
    // Stores summary, grade, status, the log row and its upload, then sends the recorded uploads.
    void Complete();
    void Upload(std::vector<tasks::PendingUpload> pending);
    // Shows a status line of the window's own beside the run's last view.
    void ShowStatus(const QString& status);
    void EndSequence();
    // "期间 n / 10" with the time so far and the estimate of the time left, beside the status line.
    void ShowPeriodTime();
    void StopClock();
    // The view whose current row is the entry: the list's, or one of the entry's own (by rowid) when
    // the list's cursor no longer stands on it.
    storage::TableView& EntryRow();

    storage::TableView& m_row;
    std::int64_t m_rowId = 0;
    std::optional<storage::TableView> m_ownRow;
    std::optional<uint64_t> m_seed;
    std::set<int> m_stored;      // the periods whose accuracy is in the row
    bool m_evaluated = false;    // summary, grade and status are stored: nothing is left to stop
    bool m_storeFailed = false;  // a period could not be stored: the run was stopped
    QString m_grade;
    // The record of this run, which each period stored and the summary join.
    tasks::EvaluationRunRecord m_run;

    std::optional<tasks::PeriodClock> m_clock;  // from the start of the sequence

    ui::EngineRunPanel* m_panel;
    QLabel* lPeriodTime;
    // "已终止" beside the progress bar: a stop fills the bar as a finished period does, and the mark tells
    // that the run did not go on.
    QLabel* lStopped;
    QTimer* m_clockTick;  // the time so far moves on between the run's reports
    QPushButton* bStop;
    QPushButton* bClose;
};

}  // namespace korvane::windows
