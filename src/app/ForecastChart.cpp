/*
 * Draws real and forecast prices as two line series over a category x axis and a value y axis, and
 * shows a yellow readout holding the text of the point nearest the mouse. ShowLines always clears
 * first, keeps a copy of the lines in m_lines, plots them, labels the x axis from the longer line
 * and fits the y range to both. ShowReadout and PointPosition work only on that copy, so they see
 * what was last shown. Mouse moves are re-emitted as MouseMoved; the readout appears only when a
 * caller then calls ShowReadout.
 */
#include "app/ForecastChart.h"

#include <QCategoryAxis>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLegend>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <algorithm>

namespace korvane::app {

namespace {

const QColor kChartBackground(30, 31, 38);
const QColor kGridLine(62, 63, 72);
const QColor kReal(255, 0, 0);
const QColor kForecast(0, 255, 0);
const QColor kReadoutBackground(255, 255, 0);

// Each series draws a 2 pixel line with visible 5 pixel markers at its points.
QLineSeries* MakeSeries(const QString& name, const QColor& colour) {
    auto* series = new QLineSeries;
    series->setObjectName(name);
    QPen pen(colour);
    pen.setWidth(2);
    series->setPen(pen);
    series->setPointsVisible(true);
    series->setMarkerSize(5);
    return series;
}

void StyleAxis(QAbstractAxis* axis) {
    axis->setLabelsBrush(Qt::white);
    axis->setLinePen(QPen(Qt::white));
    axis->setGridLinePen(QPen(kGridLine));
    QFont font = axis->labelsFont();
    font.setPointSize(7);
    axis->setLabelsFont(font);
}

// Keeps only x and y; the point's label goes to the x axis instead.
QList<QPointF> PointsOf(const std::vector<tasks::ChartPoint>& points) {
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(points.size()));
    for (const tasks::ChartPoint& p : points) out.append({p.x, p.y});
    return out;
}

}  // namespace

ForecastChart::ForecastChart(const QString& objectName, const QString& realName, const QString& forecastName,
                             QWidget* parent)
    : QChartView(parent),
      m_real(MakeSeries(realName, kReal)),
      m_forecast(MakeSeries(forecastName, kForecast)),
      m_axisX(new QCategoryAxis),
      m_axisY(new QValueAxis) {
    setObjectName(objectName);
    auto* chart = new QChart;  // the view owns it
    chart->setBackgroundBrush(kChartBackground);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->addSeries(m_real);
    chart->addSeries(m_forecast);
    m_axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_axisX->setLabelsAngle(-90);
    StyleAxis(m_axisX);
    StyleAxis(m_axisY);
    m_axisY->setLabelFormat("%.2f");
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    // Both series share both axes, and the axes are attached only after addAxis has put them in
    // the chart, as Qt requires.
    for (QLineSeries* s : {m_real, m_forecast}) {
        s->attachAxis(m_axisX);
        s->attachAxis(m_axisY);
    }
    chart->legend()->setLabelColor(Qt::white);
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->legend()->setVisible(false);
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
    // Tracking on both the view and its viewport delivers mouse moves without a button held, which
    // the readout depends on.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    // The box is a child of the chart item, so its position is in chart coordinates. Z value 100
    // keeps it above the series, and the text, as its child, moves with it.
    m_readoutBox = new QGraphicsRectItem(chart);
    m_readoutBox->setBrush(kReadoutBackground);
    m_readoutBox->setPen(Qt::NoPen);
    m_readoutBox->setZValue(100);
    m_readoutText = new QGraphicsSimpleTextItem(m_readoutBox);
    QFont bold = font();
    bold.setBold(true);
    m_readoutText->setFont(bold);
    m_readoutText->setBrush(Qt::black);
    m_readoutBox->hide();
    Clear();
}

void ForecastChart::Clear() {
    m_lines = {};
    m_real->clear();
    m_forecast->clear();
    // Every day label is removed so that labels from the previous lines never remain; the empty
    // chart then gets fixed ranges.
    for (const QString& label : m_axisX->categoriesLabels()) m_axisX->remove(label);
    m_axisX->setRange(0, 21);
    m_axisY->setRange(0, 1);
    chart()->legend()->setVisible(false);
    m_readoutBox->hide();
}

void ForecastChart::ShowLines(const tasks::ChartLines& lines, const tasks::SeriesWording& wording) {
    Clear();
    m_lines = lines;
    m_real->setName(QString::fromStdString(wording.realTitle));
    m_forecast->setName(QString::fromStdString(wording.forecastTitle));
    m_real->replace(PointsOf(lines.real));
    m_forecast->replace(PointsOf(lines.forecast));

    // One label per day under its point; the longer line decides the labels.
    const auto& labelled = lines.forecast.size() >= lines.real.size() ? lines.forecast : lines.real;
    for (const tasks::ChartPoint& p : labelled) m_axisX->append(QString::fromStdString(p.label), p.x);
    // Half a slot of room on each side keeps the first and last points off the edges: with x
    // values 0 to 19 the range is -0.5 to 19.5.
    m_axisX->setStartValue(-0.5);
    const double lastX = labelled.empty() ? 0.0 : labelled.back().x;
    m_axisX->setRange(-0.5, lastX + 0.5);

    // The first point of either line seeds both low and high. With both lines empty, both stay 0.
    double low = 0.0, high = 0.0;
    bool first = true;
    for (const auto* line : {&lines.real, &lines.forecast})
        for (const tasks::ChartPoint& p : *line) {
            low = first ? p.y : std::min(low, p.y);
            high = first ? p.y : std::max(high, p.y);
            first = false;
        }
    // The margin is 8% of the spread. For a low of 10 and a high of 12 the margin is 0.16, giving
    // 9.84 to 12.16. A flat line at 50 gets max(1, 0.5) = 1, giving 49 to 51, and empty lines give
    // -1 to 1.
    const double margin = high > low ? (high - low) * 0.08 : std::max(1.0, std::abs(high) * 0.01);
    m_axisY->setRange(low - margin, high + margin);
    chart()->legend()->setVisible(true);
}

// Maps widget pixels to scene and then to chart coordinates, and reads them as values on the real
// series' axes, which the forecast series shares.
QPointF ForecastChart::ValueAt(QPoint position) const {
    const QPointF inChart = chart()->mapFromScene(mapToScene(position));
    return chart()->mapToValue(inChart, m_real);
}

// The reverse of ValueAt for a stored point; at() throws std::out_of_range for an index outside
// the line.
QPoint ForecastChart::PointPosition(bool realSeries, int index) const {
    const auto& line = realSeries ? m_lines.real : m_lines.forecast;
    const tasks::ChartPoint& p = line.at(static_cast<std::size_t>(index));
    const QPointF inChart = chart()->mapToPosition(QPointF(p.x, p.y), m_real);
    return mapFromScene(chart()->mapToScene(inChart));
}

void ForecastChart::ShowReadout(QPoint position, const QString& forecastType) {
    // Hidden first, so when neither line has a point near enough the old readout does not stay up.
    m_readoutBox->hide();
    const QPointF value = ValueAt(position);
    const std::string type = forecastType.toStdString();
    QString text;
    // Real is searched first and forecast second, so a forecast match overwrites the real one's
    // text.
    for (const bool real : {true, false}) {
        const auto& line = real ? m_lines.real : m_lines.forecast;
        if (const auto nearest = tasks::NearestPoint(line, value.x(), value.y()))
            text = QString::fromStdString(tasks::ReadoutText(line[*nearest], real, type));
    }
    if (text.isEmpty()) return;
    m_readoutText->setText(text);
    // The box is the text's bounds plus 3 pixels on each side and 1 pixel above and below, and the
    // text sits at (3, 1) inside it.
    const QRectF box = m_readoutText->boundingRect().adjusted(-3, -1, 3, 1);
    m_readoutText->setPos(3, 1);
    m_readoutBox->setRect(0, 0, box.width(), box.height());
    // The box is placed a fixed offset up and to the left of the mouse, mapped into chart
    // coordinates because it is a child of the chart.
    m_readoutBox->setPos(chart()->mapFromScene(mapToScene(position - QPoint(107, 20))));
    m_readoutBox->show();
}

QString ForecastChart::ReadoutText() const {
    return m_readoutBox->isVisible() ? m_readoutText->text() : QString();
}

void ForecastChart::mouseMoveEvent(QMouseEvent* event) {
    // The base handler runs first so that QChartView keeps its own mouse behaviour.
    QChartView::mouseMoveEvent(event);
    emit MouseMoved(event->position().toPoint());
}

}  // namespace korvane::app
