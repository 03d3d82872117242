#include "ui/LineChart.h"

#include <QCategoryAxis>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLegend>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "ui/ChartLook.h"

namespace korvane::ui {

namespace {

// Lines longer than this are drawn without markers: on a hundred days and more they only cover the
// line, and drawing them makes each redraw of a running engine's chart cost a tenth of its run.
constexpr std::size_t kMostMarkedPoints = 60;

const QColor kReadoutBackground(255, 255, 0);

// Space between the mouse and the readout box, so the box does not hide the point it reads.
constexpr int kReadoutGap = 12;

QList<QPointF> PointsOf(const std::vector<tasks::ChartPoint>& points) {
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(points.size()));
    for (const tasks::ChartPoint& p : points) out.append({p.x, p.y});
    return out;
}

}  // namespace

LineChart::LineChart(const LineChartOptions& options, QWidget* parent)
    : QChartView(parent), m_options(options), m_axisX(new QCategoryAxis), m_axisY(new QValueAxis) {
    auto* chart = new QChart;  // the view owns it
    chart_look::StyleChart(*chart);
    chart->setTitle(chart_look::PlainText(options.title));
    m_axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_axisX->setTitleText(chart_look::PlainText(options.xTitle));
    m_axisY->setTitleText(chart_look::PlainText(options.yTitle));
    m_axisY->setLabelFormat(QStringLiteral("%.%1f").arg(options.yDecimals));
    chart_look::StyleAxis(*m_axisX);
    chart_look::StyleAxis(*m_axisY);
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    setChart(chart);
    chart_look::StyleView(*this);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    m_readoutBox = new QGraphicsRectItem(chart);
    m_readoutBox->setBrush(kReadoutBackground);
    m_readoutBox->setPen(Qt::NoPen);
    m_readoutBox->setZValue(100);
    m_readoutText = new QGraphicsSimpleTextItem(m_readoutBox);
    QFont bold = font();
    bold.setBold(true);
    m_readoutText->setFont(bold);
    m_readoutText->setBrush(Qt::black);
    m_readoutText->setPos(3, 1);
    m_readoutBox->hide();
    m_wording = [decimals = options.yDecimals](int, const tasks::ChartPoint& point) {
        return QString::fromStdString(point.label) + ": " + QString::number(point.y, 'f', decimals);
    };
    Clear();
}

QLineSeries* LineChart::AddLine(const QString& objectName, const QColor& colour) {
    auto* series = new QLineSeries;
    series->setObjectName(objectName);
    QPen pen(colour);
    pen.setWidth(2);
    series->setPen(pen);
    series->setPointsVisible(true);
    series->setMarkerSize(5);
    chart()->addSeries(series);
    series->attachAxis(m_axisX);
    series->attachAxis(m_axisY);
    m_series.push_back(series);
    m_points.emplace_back();
    return series;
}

void LineChart::SetTitle(const QString& title) {
    chart()->setTitle(chart_look::PlainText(title));
}

void LineChart::SetAxesVisible(bool visible) {
    m_axisX->setVisible(visible);
    m_axisY->setVisible(visible);
}

void LineChart::Clear() {
    ClearPoints();
    // Visible axes over no points would draw a stray axis line and ticks.
    SetAxesVisible(false);
    chart()->legend()->setVisible(false);
}

void LineChart::ClearPoints() {
    m_readoutBox->hide();
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        m_points[i].clear();
        m_series[i]->clear();
    }
    for (const QString& label : m_axisX->categoriesLabels()) m_axisX->remove(label);
}

void LineChart::ShowLines(const std::vector<std::vector<tasks::ChartPoint>>& lines,
                          const QStringList& titles) {
    // The axes stay as they are while new lines replace the old: hiding and showing them again would
    // lay the plot area out twice, and a chart redrawn between the two shows its lines outside it.
    ClearPoints();
    const std::vector<tasks::ChartPoint>* longest = nullptr;
    for (std::size_t i = 0; i < m_series.size() && i < lines.size(); ++i) {
        m_points[i] = lines[i];
        if (i < static_cast<std::size_t>(titles.size()))
            m_series[i]->setName(chart_look::PlainText(titles[static_cast<qsizetype>(i)]));
        m_series[i]->replace(PointsOf(lines[i]));
        if (!longest || lines[i].size() > longest->size()) longest = &lines[i];
    }
    if (!longest || longest->empty()) {
        Clear();
        return;
    }
    for (QLineSeries* series : m_series) series->setPointsVisible(longest->size() <= kMostMarkedPoints);
    FitAxisX(*longest);
    FitAxisY();
    SetAxesVisible(true);
    chart()->legend()->setVisible(m_options.legend);
}

void LineChart::FitAxisX(const std::vector<tasks::ChartPoint>& labelled) {
    double low = labelled.front().x, high = labelled.front().x;
    bool hasLabels = false, longLabels = false;
    for (const tasks::ChartPoint& p : labelled) {
        low = std::min(low, p.x);
        high = std::max(high, p.x);
        hasLabels = hasLabels || !p.label.empty();
        longLabels = longLabels || p.label.size() > 3;
    }
    // Dates stand on end so that twenty of them fit side by side; numbers are short.
    m_axisX->setLabelsAngle(longLabels ? -90 : 0);
    if (hasLabels) {
        // One label under each point, with half a step of room at both ends; a long line (a hundred
        // training days) labels every few points, since labels side by side would be cut to nothing.
        constexpr std::size_t kMostLabels = 25;
        const std::size_t stride = (labelled.size() + kMostLabels - 1) / kMostLabels;
        for (std::size_t i = 0; i < labelled.size(); i += stride)
            if (!labelled[i].label.empty())
                m_axisX->append(chart_look::PlainText(QString::fromStdString(labelled[i].label)),
                                labelled[i].x);
        m_axisX->setStartValue(low - 0.5);
        m_axisX->setRange(low - 0.5, high + 0.5);
        return;
    }
    if (high <= low) {
        low -= 0.5;
        high += 0.5;
    }
    const double step = chart_look::RoundStep(high - low, 5);
    m_axisX->setStartValue(low);
    for (double x = std::ceil(low / step) * step; x <= high + step * 1e-9; x += step)
        m_axisX->append(QString::number(x, 'g', 12), x);
    m_axisX->setRange(low, high);
}

void LineChart::FitAxisY() {
    double low = 0.0, high = 0.0;
    bool first = true;
    for (const auto& line : m_points)
        for (const tasks::ChartPoint& p : line) {
            low = first ? p.y : std::min(low, p.y);
            high = first ? p.y : std::max(high, p.y);
            first = false;
        }
    const double margin = high > low ? (high - low) * 0.08 : std::max(1.0, std::abs(high) * 0.01);
    m_axisY->setRange(low - margin, high + margin);
}

QPointF LineChart::ValueAt(QPoint position) const {
    const QPointF inChart = chart()->mapFromScene(mapToScene(position));
    return chart()->mapToValue(inChart, m_series.empty() ? nullptr : m_series.front());
}

QPoint LineChart::PointPosition(int line, int index) const {
    const tasks::ChartPoint& p =
        m_points.at(static_cast<std::size_t>(line)).at(static_cast<std::size_t>(index));
    const QPointF inChart = chart()->mapToPosition(QPointF(p.x, p.y), m_series.front());
    return mapFromScene(chart()->mapToScene(inChart));
}

void LineChart::ShowReadout(QPoint position) {
    m_readoutBox->hide();
    if (m_series.empty()) return;
    const QPointF value = ValueAt(position);
    QString text;
    for (std::size_t i = 0; i < m_points.size(); ++i)
        if (const auto nearest = tasks::NearestPoint(m_points[i], value.x(), value.y()))
            text = m_wording(static_cast<int>(i), m_points[i][*nearest]);
    if (text.isEmpty()) return;
    m_readoutText->setText(text);
    const QSizeF box = m_readoutText->boundingRect().adjusted(-3, -1, 3, 1).size();
    m_readoutBox->setRect(0, 0, box.width(), box.height());

    // Above the mouse and centred on it; below it near the top edge; always inside the viewport
    // where the box fits, whatever the chart's size.
    const QSize area = viewport()->size();
    const int width = static_cast<int>(std::ceil(box.width()));
    const int height = static_cast<int>(std::ceil(box.height()));
    int left = position.x() - width / 2;
    int top = position.y() - kReadoutGap - height;
    if (top < 0) top = position.y() + kReadoutGap;
    left = std::clamp(left, 0, std::max(0, area.width() - width));
    top = std::clamp(top, 0, std::max(0, area.height() - height));
    m_readoutBox->setPos(chart()->mapFromScene(mapToScene(QPoint(left, top))));
    m_readoutBox->show();
    m_readoutRect = QRect(left, top, width, height);
}

QString LineChart::ReadoutText() const {
    return m_readoutBox->isVisible() ? m_readoutText->text() : QString();
}

QRect LineChart::ReadoutRect() const {
    return m_readoutBox->isVisible() ? m_readoutRect : QRect();
}

void LineChart::mouseMoveEvent(QMouseEvent* event) {
    QChartView::mouseMoveEvent(event);
    emit MouseMoved(event->position().toPoint());
}

}  // namespace korvane::ui
