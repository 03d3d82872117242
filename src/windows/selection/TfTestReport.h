#pragma once

#include <array>
#include <vector>

#include "storage/TableView.h"
#include "tasks/ChartPoints.h"
#include "tasks/EvaluationRuns.h"
#include "ui/TaskDialog.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane::ui {
class LineChart;
}

namespace korvane::windows {

// The analysis of one evaluated stock: its grade, the four summary accuracies, the ten period accuracies
// drawn against the 50 % line and beside the accuracies of two plain rules on the same days (the close
// rule and the momentum rule, as the evaluation recorded them), whether the model beat the better rule,
// the ten periods and the pool mark; the periods whose accuracies come from an evaluation run that did
// not finish (stopped after them) are marked, and a line under the chart says so, since the grade and
// the summary are still those of the last complete run. It has no row of its own: it shows the
// current row of the smart selection window's view, pages through that view and changes the row's pool
// mark there, so the selection list follows at once.
class TfTestReport : public ui::TaskDialog {
    Q_OBJECT
public:
    // `selections` is the selection window's StockSelection view; it must outlive the window.
    TfTestReport(ui::Shell& shell, storage::TableView& selections, QWidget* parent = nullptr);
    ~TfTestReport() override;

signals:
    // A pool mark was saved: the row may have left the opener's view, whose counter is to be rewritten.
    void PoolChanged();

public slots:
    // Shows the view's current row and sets the commands by it (also the refresh after every command).
    void FormCreate();
    void sFirstClick();
    void sPrevClick();
    void sNextClick();
    void sLastClick();
    void sAddPoolClick();
    void sCancelPoolClick();

signals:
    // The rules' accuracies and the runs of the row shown have been read (or there were none).
    void BaselinesShown();

private:
    void ShowChart(bool hasRow);
    // Reads the rules' accuracies and the runs of the current row on a worker, then draws them.
    void LoadBaselines();
    // Marks the periods from runs that did not finish and says so under the chart; none clears it.
    void ShowUnfinished(const tasks::UnfinishedPeriods& unfinished, bool evaluated);
    void SaveMark(bool inPool);

    storage::TableView& m_view;
    QLineEdit* t1;
    QLineEdit* t2;
    QLineEdit* t3;
    QLineEdit* t4;
    QLabel* t5;
    QLineEdit* t6;
    QLineEdit* t7;
    QLineEdit* t8;
    QLineEdit* t9;
    QLineEdit* t10;
    QLineEdit* tBaselines;  // the model against the better rule, over the periods recorded
    QLineEdit* tRuleTest;   // the paired test against the better rule over the latest finished run
    ui::LineChart* Chart1;
    QLabel* lUnfinished;  // which periods come from a run that did not finish; hidden when none
    std::array<QLineEdit*, 10> m_periods{};                // Period1 .. Period10
    std::vector<tasks::ChartPoint> m_accuracies, m_fifty;  // the row's own lines
    QPushButton* sAddPool;
    QPushButton* sCancelPool;
    QPushButton* sFirst;
    QPushButton* sPrev;
    QPushButton* sNext;
    QPushButton* sLast;
    QPushButton* sExit;
};

}  // namespace korvane::windows
