#include "ui/BarChart.h"

#include <QBarSeries>
#include <QBarSet>
#include <QLegend>
#include <QValueAxis>
#include <algorithm>

#include "ui/ChartLook.h"

namespace korvane::ui {

BarChart::BarChart(const BarChartOptions& options, QWidget* parent)
    : QChartView(parent),
      m_series(new QBarSeries),
      m_set(new QBarSet(QString())),
      m_axisX(new QValueAxis),
      m_axisY(new QValueAxis) {
    auto* chart = new QChart;  // the view owns it
    chart_look::StyleChart(*chart);
    chart->setTitle(chart_look::PlainText(options.title));
    m_set->setColor(options.colour);
    m_set->setBorderColor(options.colour);
    m_series->append(m_set);
    // Thousands of bars leave no room between them.
    m_series->setBarWidth(1.0);
    chart->addSeries(m_series);
    m_axisX->setTitleText(chart_look::PlainText(options.xTitle));
    m_axisX->setLabelFormat("%d");
    m_axisY->setTitleText(chart_look::PlainText(options.yTitle));
    m_axisY->setLabelFormat(QStringLiteral("%.%1f").arg(options.yDecimals));
    chart_look::StyleAxis(*m_axisX);
    chart_look::StyleAxis(*m_axisY);
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);
    setChart(chart);
    chart_look::StyleView(*this);
    Clear();
}

void BarChart::SetTitle(const QString& title) {
    chart()->setTitle(chart_look::PlainText(title));
}

void BarChart::SetAxesVisible(bool visible) {
    m_axisX->setVisible(visible);
    m_axisY->setVisible(visible);
}

int BarChart::BarCount() const {
    return static_cast<int>(m_set->count());
}

void BarChart::Clear() {
    if (m_set->count() > 0) m_set->remove(0, m_set->count());
    SetAxesVisible(false);
}

void BarChart::ShowBars(const std::vector<double>& values) {
    if (values.empty()) return Clear();
    QList<qreal> list(values.begin(), values.end());
    if (m_set->count() > 0) m_set->remove(0, m_set->count());
    m_set->append(list);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // Bars grow from zero, so zero stays in range.
    const double bottom = std::min(0.0, *low);
    double top = std::max(0.0, *high);
    if (top <= bottom) top = bottom + 1.0;
    m_axisY->setRange(bottom, top + (top - bottom) * 0.05);
    m_axisX->setRange(-0.5, static_cast<double>(values.size()) - 0.5);
    SetAxesVisible(true);
}

}  // namespace korvane::ui
