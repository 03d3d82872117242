/*
 * Builds one dashboard panel: a top row with the rank label and boxes t1 to t5, the chart, a
 * bottom row with t6 to t8, and a last line for the after-training text. The constructor creates
 * and names every control, gives each box a minimum width measured from a sample text, and lays
 * the rows out in one column. Fill writes one record into these controls, colours the accuracy and
 * trend boxes and passes the record's lines to the chart; Clear empties them again. Box(n) reads
 * the same array as the loops, with n counted from 1.
 */
#include "app/DashboardPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/DashboardChart.h"

namespace korvane::app {

namespace {

// Turns a signal colour into a text colour; Unchanged falls through to a default QColor, which
// SetTextColour never applies.
QColor ColourOf(tasks::SignalColour colour) {
    switch (colour) {
        case tasks::SignalColour::Lime:
            return QColor(0, 255, 0);
        case tasks::SignalColour::Red:
            return QColor(255, 0, 0);
        case tasks::SignalColour::Yellow:
            return QColor(255, 255, 0);
        case tasks::SignalColour::Unchanged:
            break;
    }
    return {};
}

void SetTextColour(QLineEdit* box, tasks::SignalColour colour) {
    // Unchanged leaves the box's current palette alone, so a colour from an earlier Fill stays
    // until a real colour replaces it.
    if (colour == tasks::SignalColour::Unchanged) return;
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, ColourOf(colour));
    box->setPalette(palette);
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The chart number also numbers the two series: chart 3 gets Chart3, LineSeries5 and LineSeries6,
// so panels numbered 1, 2, 3 and so on never share a series name.
DashboardPanel::DashboardPanel(QChar letter, int chartNumber, QWidget* parent)
    : QWidget(parent),
      m_rank(new QLabel(this)),
      m_afterTraining(new QLabel(this)),
      m_chart(new DashboardChart(QStringLiteral("Chart%1").arg(chartNumber),
                                 QStringLiteral("LineSeries%1").arg(2 * chartNumber - 1),
                                 QStringLiteral("LineSeries%1").arg(2 * chartNumber), this)) {
    setObjectName(QStringLiteral("DashboardPanel") + letter);
    const QString suffix(letter);
    m_rank->setObjectName("lNo" + suffix);
    m_rank->setProperty("dashboardBox", true);
    m_rank->setMinimumWidth(22);
    m_afterTraining->setObjectName("lAfterTraining" + suffix);
    m_afterTraining->setProperty("dashboardBox", true);
    // Its text never widens the panel: two panels side by side must still fit a 1366 pixel screen.
    m_afterTraining->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With letter a these become t1a to t8a. They are read-only and take no focus, and their text
    // starts white until Fill colours it.
    for (int i = 0; i < 8; ++i) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("t%1").arg(i + 1) + suffix);
        box->setReadOnly(true);
        box->setFrame(false);
        box->setFocusPolicy(Qt::NoFocus);
        box->setProperty("dashboardBox", true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Text, Qt::white);
        box->setPalette(palette);
        m_boxes[static_cast<std::size_t>(i)] = box;
    }

    auto caption = [this](const char* text) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setProperty("dashboardCaption", true);
        return label;
    };
    // Each box is at least as wide as the usual text it shows, so that two panels side by side fit a
    // 1366 pixel screen with every caption whole; a longer trend or strategy scrolls in its box.
    const char* samples[] = {"sz399001", "深证成指",   "深证指数",         "最低价",
                             "100%",     "2024-09-19", "上涨↑  ＞1234.56", "卖出价：12.34(及以上)"};
    // Sample i is the usual text of box t(i+1). Each width is the bold advance of that sample plus
    // 5 pixels, so the box still fits the text if it is drawn bold.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    for (int i = 0; i < 8; ++i)
        m_boxes[static_cast<std::size_t>(i)]->setMinimumWidth(
            metrics.horizontalAdvance(QString::fromUtf8(samples[i])) + 5);
    // A date is never longer: the room left goes to the trend and the strategy.
    Box(6)->setMaximumWidth(Box(6)->minimumWidth());
    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 2, 4, 2);
    top->setSpacing(1);
    top->addWidget(caption("序号："));
    top->addWidget(m_rank);
    const char* topCaptions[] = {"股票代码：", "股票简称：", "股票类别：", "预测类别：", "预测趋势准确度："};
    const int topStretch[] = {2, 2, 2, 1, 1};
    // Each caption sits before its box. Stretches 2, 2, 2, 1, 1 give code, name and type twice the
    // spare width of forecast type and accuracy.
    for (int i = 0; i < 5; ++i) {
        top->addWidget(caption(topCaptions[i]));
        top->addWidget(m_boxes[static_cast<std::size_t>(i)], topStretch[i]);
    }
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(4, 2, 4, 2);
    bottom->setSpacing(1);
    const char* bottomCaptions[] = {"当前股票日期：", "下一交易日趋势预测：", "下一交易日策略建议："};
    // The date gets stretch 0 and stays at its capped width. Of the remaining width the trend
    // takes one share and the strategy two.
    const int bottomStretch[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        bottom->addWidget(caption(bottomCaptions[i]));
        bottom->addWidget(m_boxes[static_cast<std::size_t>(5 + i)], bottomStretch[i]);
    }
    // The chart's stretch of 1 gives it all spare height, so the caption rows keep their natural
    // height.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(top);
    column->addWidget(m_chart, 1);
    column->addLayout(bottom);
    auto* after = new QHBoxLayout;
    after->setContentsMargins(4, 0, 4, 2);
    after->setSpacing(1);
    after->addWidget(caption("对照收盘价规则："));
    after->addWidget(m_afterTraining, 1);
    column->addLayout(after);
}

void DashboardPanel::Clear() {
    m_rank->clear();
    m_afterTraining->clear();
    for (QLineEdit* box : m_boxes) box->clear();
    m_chart->Clear();
}

// Index 4 (t5) is left null in the table because accuracy is written separately with a percent
// sign: a forecastAccuracy of "87.5" shows as "87.5%".
void DashboardPanel::Fill(int rank, const tasks::DashboardRecord& r) {
    m_rank->setText(QString::number(rank));
    const std::string* texts[] = {&r.stockCode, &r.stockName,    &r.stockType,     &r.forecastType,
                                  nullptr,      &r.forecastDate, &r.forecastTrend, &r.forecastStrategy};
    for (int i = 0; i < 8; ++i)
        if (texts[i]) m_boxes[static_cast<std::size_t>(i)]->setText(Text(*texts[i]));
    Box(5)->setText(Text(r.forecastAccuracy) + "%");
    // setText leaves the cursor at the end of the text, so a text longer than its box would show
    // only its tail; position 0 shows its start.
    for (QLineEdit* box : m_boxes) box->setCursorPosition(0);
    // The accuracy box is coloured from the numeric accuracy, and the strategy box (t8) from the
    // trend text.
    SetTextColour(Box(5), tasks::AccuracyColour(r.accuracy));
    SetTextColour(Box(7), tasks::TrendColour(r.forecastTrend));
    m_afterTraining->setText(Text(r.afterTraining));
    // The chart receives the record's two lines and the series titles that go with its forecast
    // type.
    m_chart->ShowLines(tasks::LinesOf(r), tasks::WordingFor(r.forecastType));
}

}  // namespace korvane::app
