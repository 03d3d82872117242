#pragma once

#include <QChartView>
#include <QColor>
#include <QString>
#include <vector>

class QBarSeries;
class QBarSet;
class QValueAxis;

namespace korvane::ui {

struct BarChartOptions {
    QString title;  // above the plot; none when empty
    QString xTitle, yTitle;
    QColor colour = QColor(68, 166, 208);
    int yDecimals = 2;
};

// A chart of one bar per value, for as many as a population holds (a few thousand), redrawn whole
// from a value list. Bar i stands at x = i. All text is shown as plain text.
class BarChart : public QChartView {
    Q_OBJECT
public:
    explicit BarChart(const BarChartOptions& options = {}, QWidget* parent = nullptr);

    void ShowBars(const std::vector<double>& values);
    // Removes every bar and hides the axes: only the background and title remain.
    void Clear();
    void SetTitle(const QString& title);

    int BarCount() const;
    QBarSet* Bars() const noexcept { return m_set; }
    QValueAxis* AxisX() const noexcept { return m_axisX; }
    QValueAxis* AxisY() const noexcept { return m_axisY; }

private:
    void SetAxesVisible(bool visible);

    QBarSeries* m_series;
    QBarSet* m_set;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
};

}  // namespace korvane::ui
