#include "app/DashboardChart.h"

namespace korvane::app {

DashboardChart::DashboardChart(const QString& objectName, const QString& realName,
                               const QString& forecastName, QWidget* parent)
    : ui::LineChart({}, parent) {
    setObjectName(objectName);
    AddLine(realName, QColor(255, 0, 0));
    AddLine(forecastName, QColor(0, 255, 0));
    SetReadoutWording([this](int line, const tasks::ChartPoint& point) {
        return QString::fromStdString(tasks::ReadoutText(point, line == 0, m_forecastType));
    });
}

void DashboardChart::ShowLines(const tasks::ChartLines& lines, const tasks::SeriesWording& wording) {
    LineChart::ShowLines({lines.real, lines.forecast}, {QString::fromStdString(wording.realTitle),
                                                        QString::fromStdString(wording.forecastTitle)});
}

void DashboardChart::ShowReadout(QPoint position, const QString& forecastType) {
    m_forecastType = forecastType.toStdString();
    LineChart::ShowReadout(position);
}

QPoint DashboardChart::PointPosition(bool realSeries, int index) const {
    return LineChart::PointPosition(realSeries ? 0 : 1, index);
}

}  // namespace korvane::app
