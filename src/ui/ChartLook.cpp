#include "ui/ChartLook.h"

#include <QAbstractAxis>
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <cmath>

namespace korvane::ui::chart_look {

void StyleChart(QChart& chart) {
    chart.setBackgroundBrush(kBackground);
    chart.setBackgroundRoundness(0);
    chart.setMargins(QMargins(4, 4, 4, 4));
    chart.setTitleBrush(Qt::white);
    chart.legend()->setLabelColor(Qt::white);
    chart.legend()->setAlignment(Qt::AlignTop);
    chart.legend()->setVisible(false);
}

void StyleView(QChartView& view) {
    view.setRenderHint(QPainter::Antialiasing);
    view.setFrameShape(QFrame::NoFrame);
    view.setBackgroundBrush(kBackground);
    // Qt Charts does not always mark the area that a shrinking line or a hidden axis leaves behind
    // as needing a repaint, so the old pixels would stay until the next resize. The charts are small
    // and redrawn whole at little cost.
    view.setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

void StyleAxis(QAbstractAxis& axis) {
    axis.setLabelsBrush(Qt::white);
    axis.setLinePen(QPen(Qt::white));
    axis.setGridLinePen(QPen(kGridLine));
    axis.setTitleBrush(Qt::white);
    QFont font = axis.labelsFont();
    font.setPointSize(7);
    axis.setLabelsFont(font);
}

double RoundStep(double span, int parts) {
    const double raw = span / parts;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * magnitude >= raw) return m * magnitude;
    return 10.0 * magnitude;
}

QString PlainText(const QString& text) {
    return text.toHtmlEscaped();
}

}  // namespace korvane::ui::chart_look
