// The kit's charts on the offscreen platform: what an emptied or shortened chart leaves on screen,
// text shown as plain text, the readout inside the chart at any size, and the bar chart's bars.
#include <QCategoryAxis>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QLineSeries>
#include <QScreen>
#include <QTest>
#include <QValueAxis>
#include <QWindow>

#include "ui/BarChart.h"
#include "ui/ChartLook.h"
#include "ui/LineChart.h"

using namespace korvane;
using tasks::ChartPoint;

namespace {

// A line of `count` days, labelled like the dashboard's, rising and falling.
std::vector<ChartPoint> Days(int count, double base) {
    std::vector<ChartPoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back({static_cast<double>(i), base + (i % 5) * 1.5,
                          QStringLiteral("24-08-%1").arg(i + 1, 2, 10, QChar('0')).toStdString()});
    return points;
}

// What the window shows on screen now: the offscreen platform keeps the last painted pixels, so
// an area that was not repainted after a change shows its old content here.
QImage OnScreen(QWidget& widget) {
    return widget.screen()->grabWindow(widget.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The same widget painted afresh, as after a resize.
QImage Repainted(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of `image` that are not the chart background.
int Drawn(const QImage& image) {
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != ui::chart_look::kBackground) ++drawn;
    return drawn;
}

QStringList TextsDrawn(const QChartView& view) {
    QStringList texts;
    for (const QGraphicsItem* item : view.scene()->items())
        if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item))
            if (text->isVisible()) texts << text->toPlainText();
    return texts;
}

struct DashboardLike {
    ui::LineChart chart;
    DashboardLike() {
        chart.AddLine("real", Qt::red);
        chart.AddLine("forecast", Qt::green);
        chart.resize(480, 300);
    }
};

}  // namespace

class ChartsTest : public QObject {
    Q_OBJECT
private slots:
    void clearingLeavesOnlyTheBackground_data();
    void clearingLeavesOnlyTheBackground();
    void aShorterLineLeavesNothingBehind();
    void axesFitThePoints();
    void outsideTextIsShownAsPlainText();
    void theReadoutStaysInsideTheChart_data();
    void theReadoutStaysInsideTheChart();
    void theBarChartShowsOneBarPerValue_data();
    void theBarChartShowsOneBarPerValue();
};

void ChartsTest::clearingLeavesOnlyTheBackground_data() {
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QSize>("resizedTo");
    QTest::newRow("never shown lines") << false << QSize();
    QTest::newRow("emptied after lines") << true << QSize();
    QTest::newRow("emptied, then resized") << true << QSize(300, 200);
}

void ChartsTest::clearingLeavesOnlyTheBackground() {
    QFETCH(bool, shownBefore);
    QFETCH(QSize, resizedTo);
    DashboardLike d;
    d.chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d.chart));
    if (shownBefore) {
        d.chart.ShowLines({Days(21, 10), Days(22, 11)}, {"真实", "预测"});
        QTRY_VERIFY(Drawn(OnScreen(d.chart)) > 0);
        d.chart.ShowReadout(d.chart.PointPosition(0, 3));
        QVERIFY(!d.chart.ReadoutText().isEmpty());
    }
    d.chart.Clear();
    if (resizedTo.isValid()) d.chart.resize(resizedTo);
    QCOMPARE(d.chart.Line(0)->count(), 0);
    QCOMPARE(d.chart.Line(1)->count(), 0);
    for (const QAbstractAxis* axis : d.chart.chart()->axes()) QVERIFY(!axis->isVisible());
    QVERIFY(!d.chart.chart()->legend()->isVisible());
    QCOMPARE(d.chart.ReadoutText(), QString());
    // Neither a stray axis line nor ticks, on screen or when painted again.
    QTRY_COMPARE(Drawn(OnScreen(d.chart)), 0);
    QCOMPARE(Drawn(Repainted(d.chart)), 0);
}

void ChartsTest::aShorterLineLeavesNothingBehind() {
    // Paging from an open forecast (22 points) to an ended one (21).
    DashboardLike d;
    d.chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d.chart));
    d.chart.ShowLines({Days(21, 10), Days(22, 11)});
    QTRY_COMPARE(OnScreen(d.chart), Repainted(d.chart));
    d.chart.ShowLines({Days(21, 10), Days(21, 11)});
    QCOMPARE(d.chart.Line(1)->count(), 21);
    QTRY_COMPARE(OnScreen(d.chart), Repainted(d.chart));
}

void ChartsTest::axesFitThePoints() {
    DashboardLike d;
    d.chart.ShowLines({Days(5, 10)});
    QCOMPARE(d.chart.AxisX()->min(), -0.5);
    QCOMPARE(d.chart.AxisX()->max(), 4.5);
    QCOMPARE(d.chart.AxisX()->categoriesLabels(),
             (QStringList{"24-08-01", "24-08-02", "24-08-03", "24-08-04", "24-08-05"}));
    QVERIFY(d.chart.AxisY()->min() < 10 && d.chart.AxisY()->max() > 16);
    // Points without labels (generations, say) get round numbers along the axis.
    std::vector<ChartPoint> generations;
    for (int g = 1; g <= 100; ++g) generations.push_back({static_cast<double>(g), 1.0 / g, ""});
    d.chart.ShowLines({generations});
    QCOMPARE(d.chart.AxisX()->min(), 1.0);
    QCOMPARE(d.chart.AxisX()->max(), 100.0);
    QCOMPARE(d.chart.AxisX()->categoriesLabels(), (QStringList{"20", "40", "60", "80", "100"}));
}

void ChartsTest::outsideTextIsShownAsPlainText() {
    ui::LineChartOptions options;
    options.title = "<b>t</b>";
    options.xTitle = "<u>day</u>";
    ui::LineChart chart(options);
    chart.AddLine("line", Qt::red);
    chart.resize(480, 300);
    chart.ShowLines({{{0, 1, "<b>x</b>"}, {1, 2, "a&amp;b"}}}, {"<i>n</i>"});
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    for (const QString expected : {"<b>t</b>", "<u>day</u>", "<b>x</b>", "a&amp;b", "<i>n</i>"})
        QTRY_VERIFY2(TextsDrawn(chart).contains(expected), qPrintable(TextsDrawn(chart).join(" | ")));
}

void ChartsTest::theReadoutStaysInsideTheChart_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("small") << QSize(300, 220);
    QTest::newRow("large") << QSize(900, 600);
}

void ChartsTest::theReadoutStaysInsideTheChart() {
    QFETCH(QSize, size);
    DashboardLike d;
    d.chart.resize(size);
    d.chart.ShowLines({Days(21, 10), Days(22, 11)});
    d.chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d.chart));
    const QRect area = d.chart.viewport()->rect();
    // The first and last points sit at the left and right edges, the low and high ones near the
    // bottom and top.
    for (const auto& [line, index] : {std::pair{0, 0}, {1, 21}, {0, 4}, {1, 5}}) {
        // The chart lays itself out when first painted; each try reads where the point is now.
        QPoint point;
        QTRY_VERIFY2((point = d.chart.PointPosition(line, index), d.chart.ShowReadout(point),
                      !d.chart.ReadoutText().isEmpty()),
                     qPrintable(QStringLiteral("line %1 point %2 at %3,%4")
                                    .arg(line)
                                    .arg(index)
                                    .arg(point.x())
                                    .arg(point.y())));
        const QRect box = d.chart.ReadoutRect();
        QVERIFY2(area.contains(box), qPrintable(QStringLiteral("line %1 point %2: box %3,%4 %5x%6")
                                                    .arg(line)
                                                    .arg(index)
                                                    .arg(box.x())
                                                    .arg(box.y())
                                                    .arg(box.width())
                                                    .arg(box.height())));
        QVERIFY2(!box.contains(point), "the box does not hide the point it reads");
    }
    QCOMPARE(d.chart.ReadoutText(), QString("24-08-06: 11.00"));
}

void ChartsTest::theBarChartShowsOneBarPerValue_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("one") << 1;
    QTest::newRow("a few") << 7;
    QTest::newRow("a large population") << 3000;
}

void ChartsTest::theBarChartShowsOneBarPerValue() {
    QFETCH(int, count);
    ui::BarChartOptions options;
    options.title = "适应值";
    ui::BarChart chart(options);
    chart.resize(480, 300);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.ShowBars(std::vector<double>(5000, 1.0));  // a bigger population before
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(0.5 + (i % 10) * 0.1);
    chart.ShowBars(values);
    QCOMPARE(chart.BarCount(), count);
    QCOMPARE(chart.Values(), values);
    QCOMPARE(chart.AxisX()->min(), -0.5);
    QCOMPARE(chart.AxisX()->max(), count - 0.5);
    QVERIFY(chart.AxisY()->min() <= 0);
    QVERIFY(chart.AxisY()->max() >= *std::max_element(values.begin(), values.end()));
    QVERIFY(chart.AxisX()->isVisible());
    QTRY_COMPARE(OnScreen(chart), Repainted(chart));
    if (count <= 50) {
        // Wide enough for gaps: count the bars along a row just above the zero line.
        const QImage image = OnScreen(chart);
        const QRectF plot = chart.chart()->plotArea();
        const QPoint row =
            chart.mapFromScene(chart.chart()->mapToScene(QPointF(plot.left(), plot.bottom() - 2)));
        int bars = 0;
        bool inBar = false;
        for (int x = row.x(); x < row.x() + static_cast<int>(plot.width()); ++x) {
            const bool bar = image.pixelColor(x, row.y()) == ui::BarChartOptions().colour;
            bars += bar && !inBar ? 1 : 0;
            inBar = bar;
        }
        QCOMPARE(bars, count);
    }

    chart.ShowBars({});
    QCOMPARE(chart.BarCount(), 0);
    QVERIFY(!chart.AxisX()->isVisible() && !chart.AxisY()->isVisible());
    QTRY_COMPARE(OnScreen(chart), Repainted(chart));
}

QTEST_MAIN(ChartsTest)
#include "ChartsTest.moc"
