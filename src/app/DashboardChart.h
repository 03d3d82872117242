#pragma once

#include <QString>

#include "tasks/Dashboard.h"
#include "ui/LineChart.h"

namespace korvane::app {

// The chart of a dashboard panel: real prices (red) and forecast prices (green) of one forecast,
// with the readout worded for its forecast type.
class DashboardChart : public ui::LineChart {
    Q_OBJECT
public:
    // `realName`, `forecastName`: object names of the two lines (LineSeries1, LineSeries2, ...).
    DashboardChart(const QString& objectName, const QString& realName, const QString& forecastName,
                   QWidget* parent = nullptr);

    void ShowLines(const tasks::ChartLines& lines, const tasks::SeriesWording& wording);
    // The readout for the mouse at `position`, worded for `forecastType` (最高价 or 最低价).
    void ShowReadout(QPoint position, const QString& forecastType);
    // Where a point of the real (or forecast) line lies, in viewport pixels.
    QPoint PointPosition(bool realSeries, int index) const;

    QLineSeries* RealSeries() const { return Line(0); }
    QLineSeries* ForecastSeries() const { return Line(1); }

private:
    std::string m_forecastType;
};

}  // namespace korvane::app
