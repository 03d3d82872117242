#pragma once

#include <QLabel>
#include <array>
#include <functional>
#include <optional>

#include "storage/TableView.h"
#include "ui/GridModel.h"
#include "ui/TaskDialog.h"

class QComboBox;
class QPushButton;

namespace korvane::ui {
class Grid;
}

namespace korvane::windows {

// The user's desk for forecast entries: the StockForecast rows under ten filters and seven orders,
// adding from the pool, deleting, and training and forecasting one entry or every entry in view. The
// training and forecast windows work on the current row of this window's view and consult its flags.
class TfStockForecast : public ui::TaskDialog {
    Q_OBJECT
public:
    explicit TfStockForecast(ui::Shell& shell, QWidget* parent = nullptr);
    ~TfStockForecast() override;

    // The shared working state of the task windows.
    storage::TableView& StockForecast() { return *m_stockForecast; }
    // The SysLogForecast table, read once for all the forecasts this window runs (a batch opens one
    // forecast window per row).
    storage::TableView& ForecastLog();
    bool TrainRunning = false;
    bool TrainAutoClose = false;
    bool ForecastBatch = false;

    // True while a task window or a batch of them runs (tests wait on it).
    bool BatchRunning() const noexcept { return m_taskWindowOpen; }
    // Sets lRecNum from the view's record count.
    void UpdateCount();

signals:
    // A single run or a batch has ended: its last window closed.
    void RunEnded();

public slots:
    void FormShow() override;
    // Reads the table again, then filters and sorts.
    void sQueryClick();
    // Filters and sorts the rows read, on every change of a filter or of the order.
    void ApplyQuery();
    void sAddClick();
    void sDeleteClick();
    void sTrainClick();
    void sPatchTrainClick();
    void sForecastClick();
    void sPatchForecastClick();
    void sExportClick();

private:
    // Opens a task window on the current row, modal, and calls `after` once it has closed.
    void OpenTaskWindow(QDialog* window, std::function<void()> after);
    void StartTraining(std::function<void()> after);
    void StartForecast(std::function<void()> after);
    void TrainNext();
    void ForecastNext();
    // After the window of the entry at `position` closed: moves to the next entry of the batch;
    // false when there is none.
    bool MoveToNext(std::size_t position, const std::array<std::string, 5>& key);
    void EndRun();
    // A batch of `total` entries begins ("批量训练", "批量预测"); each task window that closes counts.
    void BeginBatch(const QString& what, std::size_t total);
    void CountTaskWindow(ui::TaskDialog::Outcome outcome);
    void ShowBatchPosition();

    std::optional<storage::TableView> m_stockForecast;
    std::optional<storage::TableView> m_forecastLog;
    std::optional<ui::GridModel> m_model;

    std::array<QComboBox*, 10> m_filters;
    QComboBox* cSort;
    QLabel* lRecNum;
    QLabel* lBatch;  // where a batch is, and its summary once it has ended
    ui::Grid* dbStockForecast;
    QPushButton* sAdd;
    QPushButton* sTrain;
    QPushButton* sDelete;
    QPushButton* sQuery;
    QPushButton* sExport;
    QPushButton* sExit;
    QPushButton* sPatchTrain;
    QPushButton* sForecast;
    QPushButton* sPatchForecast;
    bool m_taskWindowOpen = false;
    struct BatchCount {
        QString what;  // empty for a single run
        std::size_t total = 0, started = 0, done = 0, failed = 0, skipped = 0;
    } m_batch;
};

}  // namespace korvane::windows
