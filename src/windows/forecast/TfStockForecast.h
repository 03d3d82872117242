#pragma once

#include "storage/TableView.h"
#include "ui/TaskDialog.h"

class QLabel;
class QPushButton;

namespace korvane::ui {
class GridExport;
class BatchDriver;
class ListPanel;
}  // namespace korvane::ui

namespace korvane::windows {

// The user's desk for forecast entries: the StockForecast rows under ten filters and seven orders,
// adding from the pool, deleting, and training and forecasting one entry or every entry in view. The
// training and forecast windows work on the current row of this window's view.
class TfStockForecast : public ui::TaskDialog {
    Q_OBJECT
public:
    explicit TfStockForecast(ui::Shell& shell, QWidget* parent = nullptr);
    ~TfStockForecast() override;

    // The view the task windows work on.
    storage::TableView& StockForecast();

    // True while a task window or a batch of them runs (tests wait on it).
    bool BatchRunning() const noexcept;
    // True while the list's rows are being read.
    bool ListLoading() const noexcept;
    // Sets lRecNum from the view's record count.
    void UpdateCount();

signals:
    // A single run or a batch has ended: its last window closed.
    void RunEnded();

public slots:
    void FormShow() override;
    // Reads the table again, then filters and sorts.
    void sQueryClick();
    void sAddClick();
    void sDeleteClick();
    void sTrainClick();
    void sPatchTrainClick();
    void sForecastClick();
    void sPatchForecastClick();
    void sExportClick();
    // Opens 预测战绩, how the forecasts of every model fared.
    void sRecordClick();

private:
    ui::TaskDialog* MakeTrain(QWidget* parent);
    ui::TaskDialog* MakeForecast(QWidget* parent);

    ui::ListPanel* m_list;
    ui::GridExport* m_export;
    QLabel* lBatch;  // where a batch is, and its summary once it has ended
    ui::BatchDriver* m_batch;
    QPushButton* sAdd;
    QPushButton* sTrain;
    QPushButton* sDelete;
    QPushButton* sQuery;
    QPushButton* sExport;
    QPushButton* sExit;
    QPushButton* sPatchTrain;
    QPushButton* sForecast;
    QPushButton* sPatchForecast;
    QPushButton* sRecord;
};

}  // namespace korvane::windows
