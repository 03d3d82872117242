#pragma once

#include <QPointer>

#include "storage/TableView.h"
#include "ui/TaskDialog.h"

class QAction;
class QMenu;
class QPushButton;

namespace korvane::ui {
class GridExport;
class ListPanel;
}  // namespace korvane::ui

namespace korvane::windows {

class TfTestReport;

// Smart selection: the evaluated StockSelection rows under eight filters and six orders, and the
// user's stock pool (the rows' IsPool mark): one row toggled, every row in view added or withdrawn, and
// the evaluation report of a row, which pages through this window's view.
class TfStockSelection : public ui::TaskDialog {
    Q_OBJECT
public:
    explicit TfStockSelection(ui::Shell& shell, QWidget* parent = nullptr);
    ~TfStockSelection() override;

    // The view every command and the report work on.
    storage::TableView& StockSelection();
    // True while the list's rows are being read.
    bool ListLoading() const noexcept;
    // The report open now, if any.
    TfTestReport* Report() const noexcept;
    // Sets lRecNum from the view's record count.
    void UpdateCount();

signals:
    // The report has closed.
    void ReportClosed();

public slots:
    void FormShow() override;
    // Reads the table again, then filters and sorts.
    void sQueryClick();
    void sExportClick();
    // Toggles the pool mark of the current row (the button and the context menu's item).
    void sAddPoolClick();
    void sAddPoolALLClick();
    void sCancelPoolALLClick();
    // Opens the evaluation report of the current row (the button and a double click on the grid).
    void sTestReportClick();
    // Sets the context menu's item by the current row's pool mark.
    void popMenu1Popup();

private:
    bool Idle() const;
    // Says beside the counter how many of the stocks compared with the rule would be significantly
    // ahead of it by chance alone.
    void ShowChanceNote();

    ui::ListPanel* m_list;
    ui::GridExport* m_export;
    QPushButton* sQuery;
    QPushButton* sExport;
    QPushButton* sExit;
    QPushButton* sAddPool;
    QPushButton* sAddPoolALL;
    QPushButton* sCancelPoolALL;
    QPushButton* sTestReport;
    QMenu* popMenu1;
    QAction* pmPool;
    QPointer<TfTestReport> m_report;
};

}  // namespace korvane::windows
