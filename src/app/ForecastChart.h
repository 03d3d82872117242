#pragma once

#include <QChartView>
#include <QString>

#include "tasks/Dashboard.h"

class QLineSeries;
class QCategoryAxis;
class QValueAxis;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;

namespace korvane::app {

// The line chart of real against forecast prices with its nearest-point readout: the dashboard's
// four panels and the forecast window show one each. It is fed whole point lists.
class ForecastChart : public QChartView {
    Q_OBJECT
public:
    // `realName`, `forecastName`: object names of the two series (LineSeries1, LineSeries2, ...).
    ForecastChart(const QString& objectName, const QString& realName, const QString& forecastName,
                  QWidget* parent = nullptr);

    // Shows the two lines with their titles and the legend.
    void ShowLines(const tasks::ChartLines& lines, const tasks::SeriesWording& wording);
    // Removes every point and hides the legend.
    void Clear();

    // The readout for the mouse at `position` (in this widget's pixels), worded for `forecastType`:
    // the point nearest to the mouse, real first, then forecast drawn over it; none when no point is
    // close enough.
    void ShowReadout(QPoint position, const QString& forecastType);
    // What the readout shows now ("" when hidden).
    QString ReadoutText() const;
    // Where a point of the real (or forecast) line lies, in this widget's pixels.
    QPoint PointPosition(bool realSeries, int index) const;

    QLineSeries* RealSeries() const noexcept { return m_real; }
    QLineSeries* ForecastSeries() const noexcept { return m_forecast; }
    QCategoryAxis* AxisX() const noexcept { return m_axisX; }

signals:
    // The mouse moved over the chart, at `position` in this widget's pixels.
    void MouseMoved(QPoint position);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointF ValueAt(QPoint position) const;

    QLineSeries* m_real;
    QLineSeries* m_forecast;
    QCategoryAxis* m_axisX;
    QValueAxis* m_axisY;
    QGraphicsRectItem* m_readoutBox;
    QGraphicsSimpleTextItem* m_readoutText;
    tasks::ChartLines m_lines;
};

}  // namespace korvane::app
