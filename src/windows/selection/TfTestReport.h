#pragma once

#include <array>

#include "storage/TableView.h"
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
// drawn against the 50 % line, the ten periods and the pool mark. It has no row of its own: it shows the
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

private:
    void ShowChart(bool hasRow);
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
    ui::LineChart* Chart1;
    std::array<QLineEdit*, 10> m_periods{};  // Period1 .. Period10
    QPushButton* sAddPool;
    QPushButton* sCancelPool;
    QPushButton* sFirst;
    QPushButton* sPrev;
    QPushButton* sNext;
    QPushButton* sLast;
    QPushButton* sExit;
};

}  // namespace korvane::windows
