/*
 * Shows the evaluation log and the forecast log as two list panels stacked in group boxes, with a
 * read-only field holding the sum of their row counts. Each panel reports its row count through
 * Counted, which is stored in m_counts, and UpdateCounters rebuilds both captions and the total
 * from that array. Loaded refreshes the captions and emits Refreshed once neither panel is still
 * reading. Clearing asks first, empties one table and re-queries both panels. Exporting hands a
 * panel to the shared GridExport.
 */
#include "app/TfSysLog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "storage/Columns.h"
#include "ui/FormParts.h"
#include "ui/GridExport.h"
#include "ui/ListPanel.h"

namespace korvane::app {

using tasks::SysLog;

// Members are built in their declaration order, which puts each group box before the list panel
// that takes it as parent.
TfSysLog::TfSysLog(ui::Shell& shell, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      gb1(new QGroupBox(this)),
      gb2(new QGroupBox(this)),
      m_test(new ui::ListPanel(shell, tasks::SysLogListDefinition(SysLog::Evaluation), "dbSysLogTest", gb1)),
      m_forecast(
          new ui::ListPanel(shell, tasks::SysLogListDefinition(SysLog::Forecast), "dbSysLogForecast", gb2)),
      m_export(new ui::GridExport(*this)),
      tForecastTotalTime(ui::ReadOnlyField(this, "tForecastTotalTime")),
      sExit(ui::Button(this, "sExit", "关闭(&C)")),
      bClearTest(ui::Button(this, "bClearTest", "清空股票评测日志(&D)")),
      bClearForecast(ui::Button(this, "bClearForecast", "清空股票预测日志(&X)")),
      bExportTest(ui::Button(this, "bExportTest", "导出股票评测日志(&T)")),
      bExportForecast(ui::Button(this, "bExportForecast", "导出股票预测日志(&F)")) {
    setObjectName("TfSysLog");
    setWindowTitle(QStringLiteral("系统日志"));
    gb1->setObjectName("gb1");
    gb2->setObjectName("gb2");
    // Index 0 pairs gb1 with m_test and index 1 pairs gb2 with m_forecast. The Counted lambda
    // captures i, so each count lands in the m_counts slot that UpdateCounters reads for the same
    // log.
    for (std::size_t i = 0; i < 2; ++i) {
        QGroupBox* box = i == 0 ? gb1 : gb2;
        ui::ListPanel* panel = i == 0 ? m_test : m_forecast;
        panel->Counter().hide();  // the group box's caption counts instead
        auto* inside = new QVBoxLayout(box);
        inside->setContentsMargins(4, 4, 4, 4);
        inside->addWidget(panel);
        connect(panel, &ui::ListPanel::Counted, this, [this, i](std::size_t count) {
            m_counts[i] = count;
            UpdateCounters();
        });
        // When one panel finishes while the other is still reading, this stays silent. The later
        // finish emits Refreshed once both are done.
        connect(panel, &ui::ListPanel::Loaded, this, [this] {
            UpdateCounters();
            if (!Loading()) emit Refreshed();
        });
    }
    tForecastTotalTime->setMaximumWidth(120);
    // Gives the captions and the total their zero counts before any Counted arrives.
    UpdateCounters();

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("评测预测总次数:"), this));
    bottom->addWidget(tForecastTotalTime);
    bottom->addStretch(1);
    for (QPushButton* b : {bClearTest, bClearForecast, bExportTest, bExportForecast, sExit})
        bottom->addWidget(b);
    auto* column = new QVBoxLayout(this);
    column->addWidget(gb1, 1);
    // Stretch factors 1 and 2 give the forecast box twice the evaluation box's share of extra
    // height.
    column->addWidget(gb2, 2);
    column->addLayout(bottom);
    resize(1180, 680);

    ConnectGuarded(bClearTest, &QPushButton::clicked, &TfSysLog::bClearTestClick);
    ConnectGuarded(bClearForecast, &QPushButton::clicked, &TfSysLog::bClearForecastClick);
    ConnectGuarded(bExportTest, &QPushButton::clicked, &TfSysLog::bExportTestClick);
    ConnectGuarded(bExportForecast, &QPushButton::clicked, &TfSysLog::bExportForecastClick);
    ConnectGuarded(sExit, &QPushButton::clicked, &TfSysLog::reject);
    // FormCreate runs after every connection above exists, so signals the panels send while
    // opening reach the handlers.
    Guarded([this] { FormCreate(); });
}

bool TfSysLog::Loading() const noexcept {
    return m_test->Loading() || m_forecast->Loading();
}

void TfSysLog::FormCreate() {
    m_test->Open();
    m_forecast->Open();
    UpdateCounters();
}

// The total field shows the sum of both counts. For example, 12 evaluation rows and 30 forecast
// rows give 42.
void TfSysLog::UpdateCounters() {
    // A long log takes a moment to read: until its rows are there, its caption says so beside the count.
    const auto caption = [this](SysLog log, std::size_t count) {
        QString text = ui::QText(tasks::SysLogCaption(log, count));
        // Log maps the enum to its panel, so the reading marker follows that panel's own state.
        if (Log(log).Loading()) text += QStringLiteral("  正在读取…");
        return text;
    };
    gb1->setTitle(caption(SysLog::Evaluation, m_counts[0]));
    gb2->setTitle(caption(SysLog::Forecast, m_counts[1]));
    tForecastTotalTime->setText(QString::number(m_counts[0] + m_counts[1]));
}

// m_counts changes only in the Counted handlers. UpdateCounters here shows whatever counts the
// panels have reported so far, plus a reading marker for any query still running.
void TfSysLog::Clear(SysLog log) {
    const bool evaluation = log == SysLog::Evaluation;
    // Declining the warning returns before the database is opened or touched.
    if (!Prompts().WarningQuestion(this, evaluation ? QStringLiteral("您确认要永久清空股票评测日志吗?")
                                                    : QStringLiteral("您确认要永久清空股票预测日志吗?")))
        return;
    ui::OpenDatabase(GetShell());
    GetShell().Database()->ClearTable(evaluation ? storage::tbl::SysLogTest : storage::tbl::SysLogForecast);
    // Both panels are re-queried, not only the one whose table was emptied.
    m_test->Query();
    m_forecast->Query();
    UpdateCounters();
}

void TfSysLog::bClearTestClick() {
    Clear(SysLog::Evaluation);
}

void TfSysLog::bClearForecastClick() {
    Clear(SysLog::Forecast);
}

void TfSysLog::bExportTestClick() {
    m_export->Export(*m_test, QStringLiteral("股票评测日志"));
}

void TfSysLog::bExportForecastClick() {
    m_export->Export(*m_forecast, QStringLiteral("股票预测日志"));
}

}  // namespace korvane::app
