/*
 * Lets the user turn rows of the stock pool into forecast entries, each tied to a training end
 * date chosen from a downloaded list of trading days. FormShow opens the pool list and then calls
 * LoadDates, which fetches the calendar series on the task runner. DatesArrived fills the date box
 * and enables both add buttons only when at least one date came back. bAddClick adds the pool's
 * current row and bPatchClick walks every pool row; both go through Add, which writes into the
 * forecast view the caller passed in, sorts that view again and emits EntriesAdded. m_loadingDates
 * is true from LoadDates until DatesArrived runs.
 */
#include "windows/forecast/TfStockForecastADD.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Text.h"
#include "marketdata/KlineDates.h"
#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/ForecastEntries.h"
#include "tasks/ForecastList.h"
#include "tasks/SeriesSource.h"
#include "ui/ElidedLabel.h"
#include "ui/FormParts.h"
#include "ui/Grid.h"
#include "ui/ListPanel.h"

namespace korvane::windows {

using ui::AddLabelled;
using ui::Button;
using ui::QText;
using ui::Std;

namespace col = storage::col;

namespace {

// The market's trading calendar: the days of the Shanghai Composite.
constexpr char kCalendarCode[] = "sh000001";
// The calendar is requested from this date up to today, so the date box offers every trading day
// the source returns in that span.
constexpr char kCalendarStart[] = "2013-01-01";

// Shown above the grid instead of leaving an empty pool unexplained; FormShow sets its visibility
// each time the pool is opened.
constexpr char kEmptyPoolText[] =
    "【我的股票池】中还没有股票。请先在“股票评测”中评测股票，再在“智能选股”中把评测过的股票加入股票池。";

// The entry as the status line names it: "sh600000 浦发银行 最高价 训练日期止 2024-09-05".
QString Named(const tasks::NewEntry& entry, const std::string& trainEndDate) {
    return QStringLiteral("%1 %2 %3 训练日期止 %4")
        .arg(QText(entry.stockCode), QText(entry.stockName), QText(entry.forecastType), QText(trainEndDate));
}

}  // namespace

TfStockForecastADD::TfStockForecastADD(ui::Shell& shell, storage::TableView& forecasts, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_forecasts(forecasts),
      gb1(new QGroupBox(this)),
      m_pool(new ui::ListPanel(shell, tasks::PoolListDefinition(), "dgStockInfo", gb1)),
      cTrainEndDate(new QComboBox(this)),
      lDates(new QLabel(this)),
      lEmptyPool(new QLabel(QString::fromUtf8(kEmptyPoolText), this)),
      lStatus(new ui::ElidedLabel({}, this)),
      bAdd(Button(this, "bAdd", "增加(&S)")),
      bPatch(Button(this, "bPatch", "批量增加(&S)")),
      bClose(Button(this, "bClose", "关闭(&C)")) {
    setObjectName("TfStockForecastADD");
    setWindowTitle(QStringLiteral("从【我的股票池】中增加预测股票"));
    gb1->setObjectName("gb1");
    m_pool->Counter().hide();  // the group's caption carries the count
    cTrainEndDate->setObjectName("cTrainEndDate");
    cTrainEndDate->setEditable(false);
    cTrainEndDate->setMinimumContentsLength(12);
    lDates->setObjectName("lDates");
    lEmptyPool->setObjectName("lEmptyPool");
    lEmptyPool->setWordWrap(true);
    lEmptyPool->hide();
    lStatus->setObjectName("lStatus");

    auto* poolColumn = new QVBoxLayout(gb1);
    poolColumn->addWidget(lEmptyPool);
    poolColumn->addWidget(m_pool, 1);

    auto* dates = new QGroupBox(QStringLiteral("请您选择股票训练日期"), this);
    auto* dateRow = new QHBoxLayout(dates);
    AddLabelled(dateRow, "训练日期止:", cTrainEndDate);
    dateRow->addWidget(lDates, 1);
    dateRow->addWidget(bAdd);
    dateRow->addWidget(bPatch);
    dateRow->addWidget(bClose);

    auto* column = new QVBoxLayout(this);
    column->addWidget(gb1, 1);
    column->addWidget(dates);
    column->addWidget(lStatus);
    resize(820, 560);

    // Each time the pool panel counts its rows, the group caption is rebuilt with RecordCountText
    // of the new count; this takes the place of the panel's own counter, which is hidden above.
    connect(m_pool, &ui::ListPanel::Counted, this, [this](std::size_t count) {
        gb1->setTitle(QStringLiteral("请从【我的股票池】中选择需要预测的股票代码   -- ") +
                      QText(tasks::RecordCountText(count)));
    });
    ConnectGuarded(bAdd, &QPushButton::clicked, &TfStockForecastADD::bAddClick);
    // A double-click adds the row exactly as bAdd does and passes the same guard, so it does
    // nothing while bAdd is disabled during or after a failed date load.
    ConnectGuarded(&m_pool->GridView(), &QAbstractItemView::doubleClicked, &TfStockForecastADD::bAddClick);
    ConnectGuarded(bPatch, &QPushButton::clicked, &TfStockForecastADD::bPatchClick);
    ConnectGuarded(bClose, &QPushButton::clicked, &TfStockForecastADD::reject);
}

TfStockForecastADD::~TfStockForecastADD() = default;

void TfStockForecastADD::FormShow() {
    // The pool is opened before RecordCount is tested, so the empty-pool note reflects the rows
    // just read; the dates load afterwards through the runner.
    m_pool->Open();
    lEmptyPool->setVisible(m_pool->View().RecordCount() == 0);
    LoadDates();
}

void TfStockForecastADD::LoadDates() {
    // Clearing first matters because DatesArrived only appends, so a second show would otherwise
    // list every date twice.
    cTrainEndDate->clear();
    // Nothing is added before the trading days are there: an entry needs its training end date.
    m_loadingDates = true;
    bAdd->setEnabled(false);
    bPatch->setEnabled(false);
    lDates->setText(QStringLiteral("正在装载交易日..."));
    // The source lives in a shared_ptr captured by value, so the work lambda keeps it alive on its
    // own rather than relying on the window's members.
    auto source = std::make_shared<tasks::KlineSource>(GetShell().Kline());
    struct Loaded {
        std::vector<std::string> dates;
        std::string failure;
    };
    Runner().Start(ui::Task<Loaded>{
        .work =
            [source](const ui::TaskContext<ui::NoProgress>& context) {
                marketdata::DailySeries series;
                const auto today = marketdata::IsoFromRequestDate(marketdata::TodayRequestDate());
                // An engaged optional from Load carries the failure text; the result then has no
                // dates, and DatesArrived shows that text in lDates.
                if (auto failure = source->Load(kCalendarCode, kCalendarStart, today.value_or(""), series,
                                                context.StopToken()))
                    return Loaded{{}, std::move(*failure)};
                // A load that succeeds but returns no dates is treated as a failure too, so the
                // buttons stay disabled and a reason is shown.
                if (series.dates.empty()) return Loaded{{}, "K线数据服务没有返回任何交易日"};
                return Loaded{std::move(series.dates), {}};
            },
        .done = [this](Loaded loaded) { DatesArrived(loaded.dates, QText(loaded.failure)); },
        .failed = [this](const QString& error) { DatesArrived({}, error); },
    });
}

void TfStockForecastADD::DatesArrived(const std::vector<std::string>& dates, const QString& failure) {
    for (const std::string& date : dates) cTrainEndDate->addItem(QText(date));
    // Selects the last date returned; with no items the index is -1 and the box has no current
    // text.
    cTrainEndDate->setCurrentIndex(cTrainEndDate->count() - 1);
    m_loadingDates = false;
    // Readiness depends only on whether any date arrived, not on whether failure text is set.
    const bool ready = cTrainEndDate->count() > 0;
    bAdd->setEnabled(ready);
    bPatch->setEnabled(ready);
    lDates->setText(
        ready ? QString()
              : QStringLiteral("无法装载交易日（%1），暂时不能增加。请确认K线数据服务可用后重新打开本窗口。")
                    .arg(failure));
    emit DatesLoaded();
}

void TfStockForecastADD::cStockTypeChange() {
    m_pool->Apply();
}

TfStockForecastADD::Added TfStockForecastADD::Add(const tasks::NewEntry& entry,
                                                  const std::string& trainEndDate) {
    // On a duplicate nothing is sorted again and EntriesAdded is not emitted; the caller decides
    // how to report it.
    if (tasks::AddForecastEntry(m_forecasts, entry, trainEndDate) == tasks::AddResult::Duplicate)
        return Added::Duplicate;
    // A new row comes in at the end of the list; sorting again puts it in its place there and keeps it
    // current, rather than letting it jump there when the list is next sorted.
    m_forecasts.SetSort(std::string(m_forecasts.SortText()));
    emit EntriesAdded();
    return Added::Yes;
}

void TfStockForecastADD::bAddClick() {
    // The isEnabled test also covers the double-click path while dates are missing; Bof or Eof
    // means the pool has no current row to add.
    if (!bAdd->isEnabled() || !m_pool->IsOpen() || m_pool->View().Bof() || m_pool->View().Eof()) return;
    const tasks::NewEntry entry = tasks::EntryFromPoolRow(m_pool->View());
    const std::string trainEndDate = Std(cTrainEndDate->currentText());
    if (Add(entry, trainEndDate) == Added::Yes) {
        lStatus->setText(QStringLiteral("已增加：") + Named(entry, trainEndDate));
        return;
    }
    lStatus->setText(QStringLiteral("未增加：%1 已在预测记录中。").arg(Named(entry, trainEndDate)));
    // After the notice, focus goes back to the date box so that another training end date can be
    // chosen.
    Prompts().Notice(this, QText(tasks::kDuplicateEntryMessage));
    cTrainEndDate->setFocus();
}

void TfStockForecastADD::bPatchClick() {
    if (!bPatch->isEnabled() || !m_pool->IsOpen() || m_pool->View().RecordCount() == 0) return;
    // Confirmation comes first, because the loop below may add many rows at once.
    if (!Prompts().Question(this, QStringLiteral("您确认要批量增加上述所有股票代码吗?"))) return;
    // Duplicates are skipped without a message box: the batch adds what is missing, and the status line
    // counts both.
    storage::TableView& pool = m_pool->View();
    const std::string trainEndDate = Std(cTrainEndDate->currentText());
    std::size_t added = 0, present = 0;
    // The loop moves the pool view's cursor and leaves it at Eof. For example, a pool of 3 rows
    // with 1 already entered ends with added 2 and present 1.
    for (pool.First(); !pool.Eof(); pool.Next())
        ++(Add(tasks::EntryFromPoolRow(pool), trainEndDate) == Added::Yes ? added : present);
    lStatus->setText(QStringLiteral("批量增加（训练日期止 %1）：已增加 %2 条，已在预测记录中 %3 条。")
                         .arg(QText(trainEndDate))
                         .arg(added)
                         .arg(present));
}

}  // namespace korvane::windows
