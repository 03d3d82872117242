#pragma once

#include <QChartView>
#include <QColor>
#include <QString>
#include <vector>

class QValueAxis;

namespace korvane::ui {

class BarsItem;

struct BarChartOptions {
    QString title;  // above the plot; none when empty
    QString xTitle, yTitle;
    QColor colour = QColor(68, 166, 208);
    int yDecimals = 2;
};

// A chart of one bar per value, for as many values as a population holds (a few thousand), redrawn
// whole from a value list several times a second. Bar i stands at x = i and grows from zero. All
// text is shown as plain text.
class BarChart : public QChartView {
    Q_OBJECT
public:
    explicit BarChart(const BarChartOptions& options = {}, QWidget* parent = nullptr);

    void ShowBars(const std::vector<double>& values);
    // Removes every bar and hides the axes: only the background and title remain.
    void Clear();
    void SetTitle(const QString& title);

    int BarCount() const noexcept { return static_cast<int>(m_values.size()); }
    const std::vector<double>& Values() const noexcept { return m_values; }
    QValueAxis* AxisX() const noexcept { return m_axisX; }
    QValueAxis* AxisY() const noexcept { return m_axisY; }

private:
    void SetAxesVisible(bool visible);

    std::vector<double> m_values;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    // Paints every bar in one go over the plot area. A bar series makes a graphics item per bar,
    // and with thousands of bars each redraw takes tens of milliseconds.
    BarsItem* m_bars;
};

}  // namespace korvane::ui
