#include "windows/evaluation/TfStockTestADD.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "forecast/Evaluation.h"
#include "marketdata/KlineDates.h"
#include "storage/StorageError.h"
#include "storage/Vocabulary.h"
#include "tasks/SeriesSource.h"
#include "ui/FormParts.h"
#include "ui/Grid.h"
#include "ui/ListPanel.h"

namespace korvane::windows {

using ui::AddLabelled;
using ui::Button;
using ui::QText;
using ui::Std;

namespace {

const QString kCaption = QStringLiteral("请您选择需要评测的股票代码   -- ");

QString Named(const tasks::Security& security) {
    return QStringLiteral("%1（%2）").arg(QText(security.stockCode), QText(security.stockName));
}

}  // namespace

TfStockTestADD::TfStockTestADD(ui::Shell& shell, storage::TableView& selections, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_selections(selections),
      gb1(new QGroupBox(this)),
      m_securities(new ui::ListPanel(shell, tasks::SecuritiesListDefinition(), "dgStockInfo", gb1)),
      cForecastType(new QComboBox(this)),
      lStatus(ui::NoteLabel(this, "lStatus")),
      bAdd(Button(this, "bAdd", "增加(&S)")),
      bPatch(Button(this, "bPatch", "批量增加(&S)")),
      bClose(Button(this, "bClose", "关闭(&C)")) {
    setObjectName("TfStockTestADD");
    setWindowTitle(QStringLiteral("增加评测股票"));
    gb1->setObjectName("gb1");
    gb1->setTitle(kCaption + QStringLiteral("正在读取..."));
    m_securities->Counter().hide();  // the group's caption carries the count
    cForecastType->setObjectName("cForecastType");
    for (std::string_view type : storage::vocab::kPriceTypes) cForecastType->addItem(QText(type));
    cForecastType->setCurrentIndex(0);

    (new QVBoxLayout(gb1))->addWidget(m_securities);

    auto* types = new QGroupBox(QStringLiteral("请您选择股票预测类别"), this);
    auto* typeRow = new QHBoxLayout(types);
    AddLabelled(typeRow, "股票预测类别:", cForecastType);
    typeRow->addStretch(1);
    typeRow->addWidget(bAdd);
    typeRow->addWidget(bPatch);
    typeRow->addWidget(bClose);

    auto* column = new QVBoxLayout(this);
    column->addWidget(gb1, 1);
    column->addWidget(types);
    // Below the commands, the width of the window: a batch's summary or a download's reason reads in
    // full.
    column->addWidget(lStatus);
    resize(820, 560);

    connect(m_securities, &ui::ListPanel::Counted, this,
            [this](std::size_t count) { gb1->setTitle(kCaption + QText(tasks::RecordCountText(count))); });
    ConnectGuarded(bAdd, &QPushButton::clicked, &TfStockTestADD::bAddClick);
    ConnectGuarded(&m_securities->GridView(), &QAbstractItemView::doubleClicked, &TfStockTestADD::bAddClick);
    ConnectGuarded(bPatch, &QPushButton::clicked, &TfStockTestADD::bPatchClick);
    ConnectGuarded(bClose, &QPushButton::clicked, &TfStockTestADD::reject);
}

TfStockTestADD::~TfStockTestADD() = default;

bool TfStockTestADD::ListLoading() const noexcept {
    return m_securities->Loading();
}

void TfStockTestADD::FormShow() {
    m_securities->Open();
}

void TfStockTestADD::cStockTypeChange() {
    m_securities->Apply();
}

QString TfStockTestADD::StopQuestion() const {
    // A single add loses nothing when it is cut short; a batch asks first.
    return m_adding == Work::Batch ? QStringLiteral("您确认要终止批量增加吗?") : QString();
}

void TfStockTestADD::StopConfirmed() {
    m_stopBatch = true;
    Runner().RequestStop();
}

void TfStockTestADD::SetAdding(Work work) {
    m_adding = work;
    const bool idle = work == Work::None;
    bAdd->setEnabled(idle);
    bPatch->setEnabled(idle);
    cForecastType->setEnabled(idle);
}

void TfStockTestADD::FocusCode() {
    m_securities->FilterBox(1).setFocus();
}

void TfStockTestADD::LoadDates(const std::string& code, std::function<void(Dates)> done) {
    auto source = std::make_shared<tasks::KlineSource>(GetShell().Kline());
    const std::string today = marketdata::IsoFromRequestDate(marketdata::TodayRequestDate()).value_or("");
    Runner().Start(ui::Task<Dates>{
        .work =
            [source, code, today](const ui::TaskContext<ui::NoProgress>& context) {
                return tasks::LoadTradingDates(*source, code, today, context.StopToken());
            },
        .done = [done](Dates dates) { done(std::move(dates)); },
        .failed = [done](const QString& error) { done(Std(error)); },
    });
}

TfStockTestADD::Added TfStockTestADD::Add(const tasks::Security& security, const std::string& forecastType,
                                          const Dates& dates) {
    const auto* days = std::get_if<std::vector<std::string>>(&dates);
    if (!days) return Added::NoDownload;
    const auto periods = forecast::EvaluationPeriods(*days);
    if (!periods) return Added::TooShort;
    if (tasks::AddEvaluationEntry(m_selections, security, forecastType, *periods) ==
        tasks::AddResult::Duplicate)
        return Added::Duplicate;
    // A new row comes in at the end of the list; sorting again puts it in its place there and keeps it
    // current, rather than letting it jump there when the list is next sorted.
    m_selections.SetSort(std::string(m_selections.SortText()));
    emit EntriesAdded();
    return Added::Yes;
}

void TfStockTestADD::bAddClick() {
    if (m_adding != Work::None) return;  // one add at a time
    storage::TableView& view = m_securities->View();
    if (!m_securities->IsOpen() || m_securities->Loading() || view.Bof() || view.Eof()) return;
    // The stock chosen now is added, wherever the cursor goes while its dates download.
    const tasks::Security security = tasks::SecurityFromRow(view);
    const std::string forecastType = Std(cForecastType->currentText());
    SetAdding(Work::One);
    lStatus->setText(QStringLiteral("正在下载 %1 的交易日...").arg(Named(security)));
    LoadDates(security.stockCode,
              [this, security, forecastType](Dates dates) { SingleLoaded(security, forecastType, dates); });
}

void TfStockTestADD::SingleLoaded(const tasks::Security& security, const std::string& forecastType,
                                  const Dates& dates) {
    SetAdding(Work::None);
    // Told however the add ends, a failed save included.
    const std::unique_ptr<TfStockTestADD, void (*)(TfStockTestADD*)> ended(
        this, [](TfStockTestADD* window) { emit window->AddEnded(); });
    if (Runner().Closing()) return;  // the window closes: the add is dropped without a word
    switch (Add(security, forecastType, dates)) {
        case Added::Yes:
            lStatus->setText(QStringLiteral("已增加 %1，%2。").arg(Named(security), QText(forecastType)));
            return;
        case Added::Duplicate:
            lStatus->setText(
                QStringLiteral("%1的%2评测记录已经存在。").arg(Named(security), QText(forecastType)));
            Prompts().Notice(this, QText(tasks::kDuplicateEvaluationMessage));
            break;
        case Added::TooShort:
            lStatus->setText(QStringLiteral("%1只有 %2 个交易日，至少需要 %3 个。")
                                 .arg(Named(security))
                                 .arg(std::get<std::vector<std::string>>(dates).size())
                                 .arg(forecast::kEntryHistoryDays));
            Prompts().Notice(this, QText(tasks::kShortHistoryMessage));
            break;
        case Added::NoDownload:
            // Without its dates the stock cannot be judged: the same message, and the reason here (it
            // names what went wrong: no connection, no answer in time, a refusal...).
            lStatus->setText(QStringLiteral("未能下载 %1 的交易日：%2。")
                                 .arg(Named(security), QText(std::get<std::string>(dates))));
            Prompts().Notice(this, QText(tasks::kShortHistoryMessage));
            break;
    }
    FocusCode();
}

void TfStockTestADD::bPatchClick() {
    if (m_adding != Work::None) return;
    if (!m_securities->IsOpen() || m_securities->Loading() || m_securities->View().RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要批量增加上述所有股票代码吗?"))) return;
    // The stocks in view now, each tried once, whatever the filter boxes do meanwhile.
    m_batch = tasks::SecuritiesInView(m_securities->View());
    m_batchType = Std(cForecastType->currentText());
    m_count = {.total = m_batch.size()};
    m_next = 0;
    m_stopBatch = false;
    SetAdding(Work::Batch);
    BatchNext();
}

void TfStockTestADD::BatchNext() {
    if (m_stopBatch || m_next >= m_batch.size()) {
        EndBatch();
        return;
    }
    const tasks::Security& security = m_batch[m_next++];
    lStatus->setText(QStringLiteral("批量增加：第 %1 / %2 条").arg(m_next).arg(m_batch.size()));
    LoadDates(security.stockCode, [this](Dates dates) { BatchLoaded(dates); });
}

void TfStockTestADD::BatchLoaded(const Dates& dates) {
    // The download that the stop cut short counts as not reached.
    if (m_stopBatch) {
        EndBatch();
        return;
    }
    // Duplicates and short histories are passed over without a word: the batch adds what it can.
    try {
        switch (Add(m_batch[m_next - 1], m_batchType, dates)) {
            case Added::Yes:
                ++m_count.added;
                break;
            case Added::Duplicate:
                ++m_count.duplicate;
                break;
            case Added::TooShort:
                ++m_count.tooShort;
                break;
            case Added::NoDownload:
                ++m_count.failedDownload;
                break;
        }
    } catch (const storage::StorageError&) {
        ++m_count.failedSave;
    }
    BatchNext();
}

void TfStockTestADD::EndBatch() {
    lStatus->setText(QText(tasks::BatchAddSummary(m_count)));
    m_batch.clear();
    SetAdding(Work::None);
    emit AddEnded();
}

}  // namespace korvane::windows
