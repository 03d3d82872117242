#pragma once

#include <memory>

#include "tasks/ForecastRecord.h"
#include "ui/TaskDialog.h"

class QLabel;
class QPushButton;

namespace korvane::ui {
class GridExport;
class LineChart;
class ListPanel;
class TaskRunner;
}  // namespace korvane::ui

namespace korvane::windows {

// 预测战绩: how the forecasts fared. One row per stored model (its days after the training end against
// the close rule, with the verdict of the paired test), the totals over every model (each stock, price
// type and day once, judged by the model current on that day), and a chart of the selected model's
// running hit rate beside the rule's, day by day. The list and the totals are read off the interface
// thread; the grid exports through the kit.
class TfForecastRecord : public ui::TaskDialog {
    Q_OBJECT
public:
    explicit TfForecastRecord(ui::Shell& shell, QWidget* parent = nullptr);
    ~TfForecastRecord() override;

    ui::ListPanel& List() const noexcept { return *m_list; }
    ui::LineChart& Chart() const noexcept { return *Chart1; }
    // True while the list or the totals are being read, or the chart is still to follow the current row.
    bool Loading() const noexcept;

signals:
    // The list and the totals have been read.
    void Loaded();
    // The chart shows the current row's model (or nothing without a row).
    void ChartShown();

public slots:
    void sQueryClick();
    void sExportClick();

private:
    void ReadTotals();
    void ScheduleChart();
    void ShowSelected();
    void CheckLoaded();

    ui::ListPanel* m_list;
    ui::GridExport* m_export;
    std::unique_ptr<ui::TaskRunner> m_totalsReader;
    bool m_totalsLoading = false;
    bool m_chartPending = false;  // the chart is to be drawn for the current row
    QLabel* lTotals;
    QLabel* lChartTitle;
    ui::LineChart* Chart1;
    QPushButton* sQuery;
    QPushButton* sExport;
    QPushButton* sExit;
};

}  // namespace korvane::windows
