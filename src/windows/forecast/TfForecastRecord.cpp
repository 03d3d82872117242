/*
 * Builds the window that shows how stored forecast models fared: a list panel of models, a label
 * with the totals over every model, and a chart of the current model's running hit rate beside the
 * close rule's. The totals are computed on a worker through a lazily made TaskRunner, while the
 * list panel reads itself. Chart drawing is deferred to a zero-delay timer, and m_chartPending
 * folds a burst of cursor moves into one draw. Loaded is emitted from CheckLoaded only when list,
 * totals and pending chart are all settled, and ChartShown after every outcome of a chart draw.
 */
#include "windows/forecast/TfForecastRecord.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "ui/FormParts.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/GridModel.h"
#include "ui/LineChart.h"
#include "ui/ListPanel.h"
#include "ui/Shell.h"
#include "ui/TaskRunner.h"

namespace korvane::windows {

namespace col = storage::col;

TfForecastRecord::TfForecastRecord(ui::Shell& shell, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_list(new ui::ListPanel(shell, tasks::ForecastRecordListDefinition(), "dbForecastModel", this)),
      m_export(new ui::GridExport(*this)),
      lTotals(ui::NoteLabel(this, "lTotals")),
      lChartTitle(new QLabel(this)),
      Chart1(new ui::LineChart({.title = {},
                                .legend = true,
                                .xTitle = {},
                                .yTitle = QStringLiteral("累计命中率(%)"),
                                .yDecimals = 0},
                               this)),
      sQuery(ui::Button(this, "sQuery", "查询(&Q)")),
      sExport(ui::Button(this, "sExport", "导出(&E)")),
      sExit(ui::Button(this, "sExit", "关闭(&C)")) {
    setObjectName("TfForecastRecord");
    setWindowTitle(QStringLiteral("预测战绩"));
    lChartTitle->setObjectName("lChartTitle");
    Chart1->setObjectName("Chart1");
    // The green line is added first and the yellow second, the same order in which ShowSelected
    // passes its series: model, then rule.
    Chart1->AddLine("lineModel", QColor(0, 255, 0));
    Chart1->AddLine("lineRule", QColor(255, 255, 0));
    Chart1->setMinimumHeight(220);

    auto* commands = new QHBoxLayout;
    commands->addWidget(sQuery);
    commands->addWidget(sExport);
    commands->addStretch(1);
    commands->addWidget(sExit);
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_list, 1);
    column->addWidget(lTotals);
    column->addWidget(lChartTitle);
    column->addWidget(Chart1, 1);
    column->addLayout(commands);
    resize(1180, 700);

    ConnectGuarded(sQuery, &QPushButton::clicked, &TfForecastRecord::sQueryClick);
    ConnectGuarded(sExport, &QPushButton::clicked, &TfForecastRecord::sExportClick);
    ConnectGuarded(sExit, &QPushButton::clicked, &TfForecastRecord::reject);
    // The bool argument is ignored. Qt::UniqueConnection keeps a model that survives a read from
    // being connected a second time.
    connect(m_list, &ui::ListPanel::Loaded, this, [this](bool) {
        // The grid's model is made anew with each read: follow its cursor again.
        if (ui::GridModel* model = m_list->GridView().Model())
            connect(model, &ui::GridModel::CursorRowChanged, this, &TfForecastRecord::ScheduleChart,
                    Qt::UniqueConnection);
        ScheduleChart();
    });
    // A new count also redraws the chart, because the current row may have changed with it.
    connect(m_list, &ui::ListPanel::Counted, this, &TfForecastRecord::ScheduleChart);
    // The list read and the totals read run side by side, and Loaded waits for both.
    Guarded([this] {
        m_list->Open();
        ReadTotals();
    });
}

TfForecastRecord::~TfForecastRecord() {
    m_totalsReader.reset();  // waits for a read in flight, whose outcome is then dropped
}

bool TfForecastRecord::Loading() const noexcept {
    // False only when all three are clear. A failed totals read also clears its flag, so a failure
    // never keeps Loaded from firing.
    return m_list->Loading() || m_totalsLoading || m_chartPending;
}

void TfForecastRecord::ScheduleChart() {
    // A filter or a read moves the cursor several times in one go: the chart is drawn once after them, and
    // apart from the grid's own work, so that neither holds up the window long.
    if (m_chartPending) return;
    // The flag is cleared inside the timer before drawing, so a cursor move made after that
    // schedules a fresh draw. Giving `this` as the context drops the call if the window is gone.
    m_chartPending = true;
    QTimer::singleShot(0, this, [this] {
        m_chartPending = false;
        ShowSelected();
        CheckLoaded();
    });
}

void TfForecastRecord::CheckLoaded() {
    // This can fire more than once, because every finished chart draw calls it again once nothing
    // is loading.
    if (!Loading()) emit Loaded();
}

void TfForecastRecord::ReadTotals() {
    // The runner is made on the first read and then reused by every query.
    if (!m_totalsReader)
        m_totalsReader = std::make_unique<ui::TaskRunner>(GetShell().Workers(), GetShell().Prompts(), this);
    // The worker captures only this pointer and opens its own reader on the database.
    const storage::Database* database = &ui::OpenDatabase(GetShell());
    m_totalsLoading = true;
    lTotals->setText(QStringLiteral("全部模型合计：正在读取…"));
    // Every model's days: read on a worker, so that a long record never holds up the window.
    m_totalsReader->Start(ui::Task<forecast::RuleComparison>{
        .work =
            [database](const ui::TaskContext<ui::NoProgress>&) {
                return tasks::CompareTotals(tasks::ReadForecastRecord(database->OpenReader()));
            },
        .done =
            [this](forecast::RuleComparison totals) {
                lTotals->setText(ui::QText(tasks::TotalsText(totals)));
                m_totalsLoading = false;
                CheckLoaded();
            },
        .failed =
            [this](const QString& error) {
                lTotals->setText(QStringLiteral("无法读取全部模型合计：") + error);
                m_totalsLoading = false;
                CheckLoaded();
            },
    });
}

void TfForecastRecord::ShowSelected() {
    Guarded([this] {
        // A closed or loading list, an empty list, or a cursor past the end gives an empty chart
        // with a prompt. ChartShown is still emitted so that anyone waiting on it is released.
        if (!m_list->IsOpen() || m_list->Loading() || m_list->View().RecordCount() == 0 ||
            m_list->View().Eof()) {
            Chart1->Clear();
            lChartTitle->setText(QStringLiteral("累计命中率：请选择一个模型"));
            emit ChartShown();
            return;
        }
        storage::TableView& view = m_list->View();
        // A model holds 20 days at most: read by its number at once.
        std::vector<tasks::RecordedDay> days;
        // The days are taken read-only through the ModelId index, matched against the current list
        // row's RowId.
        storage::TableView rows =
            ui::OpenDatabase(GetShell())
                .OpenRowsByIndex(storage::tbl::ForecastRecord, {std::string(col::ModelId)},
                                 {std::to_string(view.RowId())}, storage::ViewAccess::ReadOnly);
        for (rows.First(); !rows.Eof(); rows.Next())
            days.push_back({rows.GetText(col::Day), rows.GetText(col::PredictedTrend),
                            rows.GetText(col::RealTrend), rows.GetText(col::RuleTrend)});
        // The days are sorted by their text, so the running rates accumulate in that order.
        std::sort(days.begin(), days.end(),
                  [](const tasks::RecordedDay& a, const tasks::RecordedDay& b) { return a.day < b.day; });
        const QString model =
            ui::QText(view.GetText(col::StockCode) + " " + view.GetText(col::StockName) + " " +
                      view.GetText(col::ForecastType) + " 训练日期止 " + view.GetText(col::TrainEndDate) +
                      " 模型 " + view.GetText(col::ModelTime));
        if (days.empty()) {
            Chart1->Clear();
            lChartTitle->setText(model + QStringLiteral("：尚无训练后的交易日"));
            emit ChartShown();
            return;
        }
        std::vector<tasks::ChartPoint> modelLine, ruleLine;
        const std::vector<tasks::RunningRate> rates = tasks::RunningHitRates(days);
        // The x value is the day's position, not its date, so three days plot at 0, 1 and 2 with
        // no gaps between trading days. The label carries the date.
        for (std::size_t i = 0; i < rates.size(); ++i) {
            const std::string label = marketdata::ChartLabel(rates[i].day);
            modelLine.push_back({static_cast<double>(i), rates[i].model, label});
            ruleLine.push_back({static_cast<double>(i), rates[i].rule, label});
        }
        Chart1->ShowLines({modelLine, ruleLine}, {QStringLiteral("模型"), QStringLiteral("收盘价规则")});
        // The y axis is fixed from 0 to 100 whatever the rates are. With six ticks the marks fall
        // every 20.
        Chart1->AxisY()->setRange(0, 100);
        Chart1->AxisY()->setTickCount(6);
        lChartTitle->setText(model + QStringLiteral("：训练期后逐日累计命中率"));
        emit ChartShown();
    });
}

void TfForecastRecord::sQueryClick() {
    m_list->Query();
    ReadTotals();
}

void TfForecastRecord::sExportClick() {
    m_export->Export(*m_list, QStringLiteral("预测战绩"));
}

}  // namespace korvane::windows
