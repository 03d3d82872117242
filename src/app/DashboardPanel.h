#pragma once

#include <QWidget>
#include <array>

#include "tasks/Dashboard.h"

class QLabel;
class QLineEdit;

namespace korvane::app {

class DashboardChart;

// One of the dashboard's four panels (a .. d): the info bar with rank, code, name, type, forecast
// type and accuracy above the chart, and current date, trend and strategy below it. Its controls are
// named with the panel's letter (lNoa, t1a .. t8a) and its chart by number (Chart1, LineSeries1/2).
class DashboardPanel : public QWidget {
    Q_OBJECT
public:
    DashboardPanel(QChar letter, int chartNumber, QWidget* parent = nullptr);

    // Empties the rank and the eight boxes and the chart. Box colours stay as they were.
    void Clear();
    // Shows one forecast with its rank (1 .. 20).
    void Fill(int rank, const tasks::DashboardRecord& record);

    DashboardChart* Chart() const noexcept { return m_chart; }
    QLabel* RankBox() const noexcept { return m_rank; }
    // t1 .. t8.
    QLineEdit* Box(int number) const { return m_boxes.at(static_cast<std::size_t>(number - 1)); }
    // The line under the readout: the current model against the close rule after its training end.
    QLabel* AfterTrainingBox() const noexcept { return m_afterTraining; }

private:
    QLabel* m_rank;
    std::array<QLineEdit*, 8> m_boxes{};
    QLabel* m_afterTraining;
    DashboardChart* m_chart;
};

}  // namespace korvane::app
