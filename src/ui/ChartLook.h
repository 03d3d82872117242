#pragma once

#include <QColor>
#include <QString>

class QAbstractAxis;
class QChart;
class QChartView;

// The dark look that the line and bar charts share, and the rule that keeps text from outside plain.
namespace korvane::ui::chart_look {

inline const QColor kBackground(30, 31, 38);
inline const QColor kGridLine(62, 63, 72);

// Background, margins and legend of a new chart, and how its view draws.
void StyleChart(QChart& chart);
void StyleView(QChartView& view);
void StyleAxis(QAbstractAxis& axis);

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts` parts: where the
// ticks of a numbered axis go.
double RoundStep(double span, int parts);

// Qt Charts draws titles, legend entries and axis labels as rich text, so a value such as "<b>x</b>"
// would be read as markup. Every text a chart shows passes through here first.
QString PlainText(const QString& text);

}  // namespace korvane::ui::chart_look
