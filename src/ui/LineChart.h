#pragma once

#include <QChartView>
#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "tasks/ChartPoints.h"

class QCategoryAxis;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QValueAxis;

namespace korvane::ui {

struct LineChartOptions {
    QString title;  // above the plot; none when empty
    bool legend = true;
    QString xTitle, yTitle;
    int yDecimals = 2;
};

// A chart of lines fed whole point lists, with a readout of the point nearest to the mouse. The x
// axis shows the points' labels under them when the points carry labels (one per day, say, standing on
// end unless every label is as short as "10"), else round numbers. All text is shown as plain text.
class LineChart : public QChartView {
    Q_OBJECT
public:
    explicit LineChart(const LineChartOptions& options = {}, QWidget* parent = nullptr);

    // Adds an empty line drawn in `colour`, named `objectName` for tests. Lines are drawn in the
    // order added, later ones over earlier ones.
    QLineSeries* AddLine(const QString& objectName, const QColor& colour);
    int LineCount() const { return static_cast<int>(m_series.size()); }
    QLineSeries* Line(int index) const { return m_series.at(static_cast<std::size_t>(index)); }

    // Shows one point list per line, in the order the lines were added (lines beyond the lists stay
    // empty), with the lines' legend titles. The axes fit the points; the longest list gives the
    // x labels.
    void ShowLines(const std::vector<std::vector<tasks::ChartPoint>>& lines, const QStringList& titles = {});
    // Empties every line and hides axes, legend and readout: only the background and title remain.
    void Clear();
    void SetTitle(const QString& title);

    // The readout text of a point of a line; by default the point's label and value.
    using ReadoutWording = std::function<QString(int line, const tasks::ChartPoint& point)>;
    void SetReadoutWording(ReadoutWording wording) { m_wording = std::move(wording); }
    // Shows the readout of the point nearest to `position` (in viewport pixels; the last line that
    // has a point close enough wins), or hides it when no point is close enough.
    void ShowReadout(QPoint position);
    // What the readout shows now ("" when hidden) and where (in viewport pixels; empty when hidden).
    QString ReadoutText() const;
    QRect ReadoutRect() const;
    // Where point `index` of line `line` lies, in viewport pixels.
    QPoint PointPosition(int line, int index) const;

    QCategoryAxis* AxisX() const noexcept { return m_axisX; }
    QValueAxis* AxisY() const noexcept { return m_axisY; }

signals:
    // The mouse moved over the chart, at `position` in viewport pixels.
    void MouseMoved(QPoint position);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointF ValueAt(QPoint position) const;
    void FitAxisX(const std::vector<tasks::ChartPoint>& labelled);
    void FitAxisY();
    void SetAxesVisible(bool visible);
    // Empties the lines and the x axis's labels, leaving the axes and the legend as they are.
    void ClearPoints();

    LineChartOptions m_options;
    std::vector<QLineSeries*> m_series;  // owned by the chart
    std::vector<std::vector<tasks::ChartPoint>> m_points;
    QCategoryAxis* m_axisX;
    QValueAxis* m_axisY;
    QGraphicsRectItem* m_readoutBox;
    QGraphicsSimpleTextItem* m_readoutText;
    QRect m_readoutRect;
    ReadoutWording m_wording;
};

}  // namespace korvane::ui
