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

// The user's desk for evaluation entries: the StockSelection rows under six filters and six orders,
// each entry's grade in colour, adding stocks, deleting entries, and evaluating one entry or every
// entry in view. The evaluation window works on the current row of this window's view.
class TfStockTest : public ui::TaskDialog {
    Q_OBJECT
public:
    explicit TfStockTest(ui::Shell& shell, QWidget* parent = nullptr);
    ~TfStockTest() override;

    // The view the add and evaluation windows work on.
    storage::TableView& StockSelection();

    // True from the start of a single or batch evaluation until it has ended or the evaluation
    // window's stop cleared it; a batch takes no further row once it is false.
    bool EvalRunning() const noexcept { return m_evalRunning; }
    // True while an evaluation window or a batch of them runs (tests wait on it).
    bool BatchRunning() const noexcept;
    // True while the list's rows are being read.
    bool ListLoading() const noexcept;
    // Sets lRecNum from the view's record count.
    void UpdateCount();

signals:
    // A single evaluation or a batch has ended: its last window closed.
    void RunEnded();

public slots:
    void FormShow() override;
    // Reads the table again, then filters and sorts.
    void sQueryClick();
    void sAddClick();
    void sDeleteClick();
    void sForecastClick();
    void sPatchForecastClick();
    void sExportClick();

private:
    ui::TaskDialog* MakeTest(QWidget* parent);
    bool Idle() const;

    ui::ListPanel* m_list;
    ui::GridExport* m_export;
    QLabel* lBatch;  // where a batch is, and its summary once it has ended
    ui::BatchDriver* m_batch;
    bool m_evalRunning = false;
    QPushButton* sAdd;
    QPushButton* sForecast;
    QPushButton* sDelete;
    QPushButton* sQuery;
    QPushButton* sExport;
    QPushButton* sExit;
    QPushButton* sPatchForecast;
};

}  // namespace korvane::windows
