/*
 * Builds the main stock-forecast window: a list panel of entries with buttons to add, delete,
 * query, train, forecast, export and open the forecast record. Single and batch runs both go
 * through a BatchDriver, which is handed factories that build a TfTrain or TfForecast dialog on
 * the current row. Batch runs also get a title, an optional row filter, and EntryKeyOf to identify
 * each row. Every row-changing action returns early while a batch runs or the list is loading, and
 * most also when the list is empty. lBatch carries the driver's messages, and RunEnded answers its
 * Ended signal.
 */
#include "windows/forecast/TfStockForecast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "storage/Columns.h"
#include "storage/Vocabulary.h"
#include "tasks/ForecastList.h"
#include "ui/BatchDriver.h"
#include "ui/FormParts.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/ListPanel.h"
#include "windows/forecast/TfForecast.h"
#include "windows/forecast/TfForecastRecord.h"
#include "windows/forecast/TfStockForecastADD.h"
#include "windows/forecast/TfTrain.h"

namespace korvane::windows {

namespace col = storage::col;

namespace {

// Copies the entry key's parts into the vector of strings that a batch run takes for each row.
std::vector<std::string> EntryKeyOf(const storage::TableView& row) {
    const tasks::EntryKey key = tasks::KeyOf(row);
    return {key.begin(), key.end()};
}

}  // namespace

TfStockForecast::TfStockForecast(ui::Shell& shell, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_list(new ui::ListPanel(shell, tasks::ForecastListDefinition(), "dbStockForecast", this)),
      m_export(new ui::GridExport(*this)),
      lBatch(ui::NoteLabel(this, "lBatch")),
      m_batch(new ui::BatchDriver(*m_list, *lBatch, this)),
      sAdd(ui::Button(this, "sAdd", "增加股票(&A)")),
      sTrain(ui::Button(this, "sTrain", "模型训练(&T)")),
      sDelete(ui::Button(this, "sDelete", "删除股票(&D)")),
      sQuery(ui::Button(this, "sQuery", "查询(&Q)")),
      sExport(ui::Button(this, "sExport", "导出(&E)")),
      sExit(ui::Button(this, "sExit", "关闭(&C)")),
      sPatchTrain(ui::Button(this, "sPatchTrain", "模型批量训练(&P)")),
      sForecast(ui::Button(this, "sForecast", "股票预测(&F)")),
      sPatchForecast(ui::Button(this, "sPatchForecast", "股票批量预测(&G)")),
      sRecord(ui::Button(this, "sRecord", "预测战绩(&R)")) {
    setObjectName("TfStockForecast");
    setWindowTitle(QStringLiteral("股票预测"));
    lBatch->hide();  // until a batch has something to tell

    auto* commands = new QHBoxLayout;
    // The buttons sit left to right in this order, with the exit button pushed to the far right by
    // the stretch.
    for (QPushButton* b :
         {sAdd, sDelete, sQuery, sTrain, sPatchTrain, sForecast, sPatchForecast, sExport, sRecord})
        commands->addWidget(b);
    commands->addStretch(1);
    commands->addWidget(sExit);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_list, 1);
    column->addLayout(commands);
    column->addWidget(lBatch);
    resize(1180, 640);

    ConnectGuarded(sQuery, &QPushButton::clicked, &TfStockForecast::sQueryClick);
    ConnectGuarded(sAdd, &QPushButton::clicked, &TfStockForecast::sAddClick);
    ConnectGuarded(sDelete, &QPushButton::clicked, &TfStockForecast::sDeleteClick);
    ConnectGuarded(sTrain, &QPushButton::clicked, &TfStockForecast::sTrainClick);
    ConnectGuarded(sPatchTrain, &QPushButton::clicked, &TfStockForecast::sPatchTrainClick);
    ConnectGuarded(sForecast, &QPushButton::clicked, &TfStockForecast::sForecastClick);
    // A double click on the grid runs exactly the forecast button's handler, including all its
    // refusals.
    ConnectGuarded(&m_list->GridView(), &QAbstractItemView::doubleClicked, &TfStockForecast::sForecastClick);
    ConnectGuarded(sPatchForecast, &QPushButton::clicked, &TfStockForecast::sPatchForecastClick);
    ConnectGuarded(sExport, &QPushButton::clicked, &TfStockForecast::sExportClick);
    ConnectGuarded(sRecord, &QPushButton::clicked, &TfStockForecast::sRecordClick);
    ConnectGuarded(sExit, &QPushButton::clicked, &TfStockForecast::reject);
    connect(m_batch, &ui::BatchDriver::Ended, this, &TfStockForecast::RunEnded);

    m_list->Open();
}

TfStockForecast::~TfStockForecast() = default;

storage::TableView& TfStockForecast::StockForecast() {
    return m_list->View();
}

bool TfStockForecast::BatchRunning() const noexcept {
    return m_batch->Running();
}

bool TfStockForecast::ListLoading() const noexcept {
    return m_list->Loading();
}

void TfStockForecast::FormShow() {
    m_list->Apply();
}

void TfStockForecast::UpdateCount() {
    m_list->UpdateCount();
}

void TfStockForecast::sQueryClick() {
    // Rows that another program (korvane-cli) added or forecast since the list was read show up too.
    m_list->Query();
}

void TfStockForecast::sAddClick() {
    if (m_batch->Running() || m_list->Loading()) return;
    // The add window works directly on this list's view and is modal. Each EntriesAdded signal
    // refreshes the count.
    TfStockForecastADD add(GetShell(), StockForecast(), this);
    connect(&add, &TfStockForecastADD::EntriesAdded, this, &TfStockForecast::UpdateCount);
    // The add window puts each new row in its place in the order, the last one current; filtering
    // again here would move the cursor off it.
    add.exec();
}

void TfStockForecast::sDeleteClick() {
    if (m_batch->Running() || m_list->Loading() || StockForecast().RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要删除该股票预测记录吗?"))) return;
    // Deletes the row under the cursor, and the count is then refreshed to match.
    StockForecast().Delete();
    UpdateCount();
}

// Each call builds a new dialog bound to whatever row the view's cursor is on at that moment, with
// the parent the driver supplies.
ui::TaskDialog* TfStockForecast::MakeTrain(QWidget* parent) {
    return new TfTrain(GetShell(), StockForecast(), parent);
}

ui::TaskDialog* TfStockForecast::MakeForecast(QWidget* parent) {
    return new TfForecast(GetShell(), StockForecast(), parent);
}

void TfStockForecast::sTrainClick() {
    if (m_batch->Running() || m_list->Loading() || StockForecast().RecordCount() == 0) return;
    // The confirmation is asked only for a row already marked Trained. Any other status trains
    // without a question.
    if (StockForecast().GetText(col::TrainStatus) == storage::vocab::Trained &&
        !Prompts().Question(this, QStringLiteral("该股票模型已经训练过,您确认要重新训练吗?")))
        return;
    m_batch->RunOne([this](QWidget* parent) { return MakeTrain(parent); });
}

void TfStockForecast::sPatchTrainClick() {
    if (m_batch->Running() || m_list->Loading() || StockForecast().RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要批量训练所有股票代码吗?"))) return;
    // Every row in view is trained, whatever its status.
    m_batch->RunAll(
        {QStringLiteral("批量训练"), {}, EntryKeyOf, [this](QWidget* parent) { return MakeTrain(parent); }});
}

void TfStockForecast::sForecastClick() {
    if (m_batch->Running() || m_list->Loading() || StockForecast().RecordCount() == 0) return;
    // An untrained row is refused with a notice, and focus moves to the train button as the next
    // step.
    if (StockForecast().GetText(col::TrainStatus) != storage::vocab::Trained) {
        Prompts().Notice(this, QStringLiteral("该股票模型没有训练,无法进行预测!请您先进行模型训练!"));
        sTrain->setFocus();
        return;
    }
    m_batch->RunOne([this](QWidget* parent) { return MakeForecast(parent); });
}

void TfStockForecast::sPatchForecastClick() {
    if (m_batch->Running() || m_list->Loading() || StockForecast().RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要批量预测所有股票代码吗?"))) return;
    // Untrained entries are passed over without a word.
    m_batch->RunAll({QStringLiteral("批量预测"),
                     [](const storage::TableView& row) {
                         // Rows failing this test are skipped by the batch and never reach
                         // MakeForecast.
                         return row.GetText(col::TrainStatus) == storage::vocab::Trained;
                     },
                     EntryKeyOf, [this](QWidget* parent) { return MakeForecast(parent); }});
}

void TfStockForecast::sExportClick() {
    m_export->Export(*m_list, QStringLiteral("股票预测"));
}

void TfStockForecast::sRecordClick() {
    // The record window is modal and lives on the stack, so its reads belong to it and end when it
    // closes. It is not blocked by a running batch.
    TfForecastRecord record(GetShell(), this);
    record.exec();
}

}  // namespace korvane::windows
