#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tasks/RunProgress.h"
#include "tasks/TrainTask.h"
#include "ui/TaskDialog.h"

class QPushButton;

namespace korvane::ui {
class EngineRunPanel;
}  // namespace korvane::ui

namespace korvane::windows {

// Trains the model of the current entry of a StockForecast view (the forecast list's) as soon as it
// shows: downloads the history up to the training end date, evolves a model on the last 100 days with
// the forecast parameter set, shows the progress (figures, both charts, the population's fitness, the
// best model as a formula) and stores the best model in the row. Stop, retrain and close as the buttons
// say; in a batch the window closes itself once the model is stored.
class TfTrain : public ui::TaskDialog {
    Q_OBJECT
public:
    // `row` stands on the entry and must outlive the window.
    TfTrain(ui::Shell& shell, storage::TableView& row, QWidget* parent = nullptr);

    // A fixed seed makes the run repeatable (tests, benchmarks); without one the clock seeds it.
    void SetSeed(std::optional<uint64_t> seed) { m_seed = seed; }

    // What the training shows while it runs, handed over whole so that no part of it is lost when
    // the window takes only the latest report.
    using Progress = std::shared_ptr<const tasks::RunView>;

signals:
    // The sequence has ended (stored, stopped, refused); the window offers retrain and close.
    void SequenceEnded();

public slots:
    void Timer1Timer();
    void bStopClick();
    void bReTrainClick();
    void tBestTrendAccuracyChange();

protected:
    void FirstPainted() override;
    QString StopQuestion() const override;
    void StopConfirmed() override;

private:
    void Finished(tasks::TrainOutcome outcome);
    void ShowCommands(bool running);
    void EndSequence();

    storage::TableView& m_row;
    std::optional<uint64_t> m_seed;

    ui::EngineRunPanel* m_panel;
    QPushButton* bStop;
    QPushButton* bReTrain;
    QPushButton* bClose;
};

}  // namespace korvane::windows
