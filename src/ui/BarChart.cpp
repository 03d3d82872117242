#include "ui/BarChart.h"

#include <QGraphicsItem>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "ui/ChartLook.h"

namespace korvane::ui {

namespace {

// The share of its slot a bar fills while bars are wide enough for a gap to show.
constexpr double kBarWidth = 0.8;

}  // namespace

// The bars of a BarChart, drawn over the chart's plot area with the ranges of its two axes.
class BarsItem final : public QGraphicsItem {
public:
    BarsItem(QChart& chart, const std::vector<double>& values, const QValueAxis& x, const QValueAxis& y,
             QColor colour)
        : QGraphicsItem(&chart), m_chart(chart), m_values(values), m_x(x), m_y(y), m_colour(colour) {}

    QRectF boundingRect() const override { return m_chart.plotArea(); }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (m_values.empty()) return;
        const QRectF plot = m_chart.plotArea();
        const double xSpan = m_x.max() - m_x.min();
        const double ySpan = m_y.max() - m_y.min();
        if (xSpan <= 0 || ySpan <= 0) return;
        const double slot = plot.width() / xSpan;
        // Below about three pixels a gap would only blur the bars.
        const double width = slot >= 3.0 ? slot * kBarWidth : slot;
        auto yPixel = [&](double value) {
            return plot.bottom() - (value - m_y.min()) / ySpan * plot.height();
        };
        const double zero = yPixel(0.0);
        painter->save();
        painter->setClipRect(plot);
        painter->setRenderHint(QPainter::Antialiasing, false);
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            const double centre = plot.left() + (static_cast<double>(i) - m_x.min()) * slot;
            const double top = yPixel(m_values[i]);
            painter->fillRect(QRectF(centre - width / 2, std::min(top, zero), width, std::abs(zero - top)),
                              m_colour);
        }
        painter->restore();
    }

    // The plot area moved or the values changed.
    void Changed() {
        prepareGeometryChange();
        update();
    }

private:
    QChart& m_chart;
    const std::vector<double>& m_values;
    const QValueAxis& m_x;
    const QValueAxis& m_y;
    QColor m_colour;
};

BarChart::BarChart(const BarChartOptions& options, QWidget* parent)
    : QChartView(parent), m_axisX(new QValueAxis), m_axisY(new QValueAxis) {
    auto* chart = new QChart;  // the view owns it
    chart_look::StyleChart(*chart);
    chart->setTitle(chart_look::PlainText(options.title));
    m_axisX->setTitleText(chart_look::PlainText(options.xTitle));
    m_axisX->setLabelFormat("%d");
    m_axisY->setTitleText(chart_look::PlainText(options.yTitle));
    m_axisY->setLabelFormat(QStringLiteral("%.%1f").arg(options.yDecimals));
    chart_look::StyleAxis(*m_axisX);
    chart_look::StyleAxis(*m_axisY);
    for (QValueAxis* axis : {m_axisX, m_axisY}) {
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(0.0);
    }
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    m_bars = new BarsItem(*chart, m_values, *m_axisX, *m_axisY, options.colour);  // the chart owns it
    // Over the grid lines and under the legend, where Qt Charts draws its own series.
    m_bars->setZValue(4);
    connect(chart, &QChart::plotAreaChanged, this, [this] { m_bars->Changed(); });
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

void BarChart::Clear() {
    m_values.clear();
    SetAxesVisible(false);
    m_bars->Changed();
}

void BarChart::ShowBars(const std::vector<double>& values) {
    if (values.empty()) return Clear();
    m_values = values;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // Bars grow from zero, so zero stays in range.
    const double bottom = std::min(0.0, *low);
    double top = std::max(0.0, *high);
    if (top <= bottom) top = bottom + 1.0;
    m_axisY->setRange(bottom, top + (top - bottom) * 0.05);
    m_axisY->setTickInterval(chart_look::RoundStep(top - bottom, 5));
    const auto count = static_cast<double>(values.size());
    m_axisX->setRange(-0.5, count - 0.5);
    // Ticks on whole bar numbers, however many bars there are.
    m_axisX->setTickInterval(std::max(1.0, chart_look::RoundStep(count, 5)));
    SetAxesVisible(true);
    m_bars->Changed();
}

}  // namespace korvane::ui
