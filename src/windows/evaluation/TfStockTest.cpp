/*
 * Runs the window for the evaluation-entry list: a ListPanel shows the StockSelection view, a
 * BatchDriver opens TfTest windows for the current row or for every row in view, and buttons add,
 * delete, query and export. Each handler is connected through ConnectGuarded. The add, delete and
 * evaluate handlers return early unless Idle(), so none of them starts while the list loads or an
 * evaluation runs. m_evalRunning is set when an evaluation starts and is cleared by the batch's
 * Ended signal or by a test window's EvaluationStopped.
 */
#include "windows/evaluation/TfStockTest.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tasks/EvaluationList.h"
#include "tasks/EvaluationRuns.h"
#include "ui/BatchDriver.h"
#include "ui/FormParts.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/ListPanel.h"
#include "windows/evaluation/TfStockTestADD.h"
#include "windows/evaluation/TfTest.h"

namespace korvane::windows {

namespace {

// Copies the row's evaluation key into plain strings, element by element in order, so the batch
// driver can tell rows apart.
std::vector<std::string> EntryKeyOf(const storage::TableView& row) {
    const tasks::EvaluationKey key = tasks::EvaluationKeyOf(row);
    return {key.begin(), key.end()};
}

}  // namespace

// m_batch takes m_list and lBatch by reference, so both must already exist; the members are
// declared in the order m_list, m_export, lBatch, m_batch, which matches this list.
TfStockTest::TfStockTest(ui::Shell& shell, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_list(new ui::ListPanel(shell, tasks::EvaluationListDefinition(), "dbStockSelection", this)),
      m_export(new ui::GridExport(*this)),
      lBatch(ui::NoteLabel(this, "lBatch")),
      m_batch(new ui::BatchDriver(*m_list, *lBatch, this)),
      sAdd(ui::Button(this, "sAdd", "增加股票(&A)")),
      sForecast(ui::Button(this, "sForecast", "股票评测(&F)")),
      sDelete(ui::Button(this, "sDelete", "删除股票(&D)")),
      sQuery(ui::Button(this, "sQuery", "查询(&Q)")),
      sExport(ui::Button(this, "sExport", "导出(&E)")),
      sExit(ui::Button(this, "sExit", "关闭(&C)")),
      sPatchForecast(ui::Button(this, "sPatchForecast", "股票批量评测(&P)")) {
    setObjectName("TfStockTest");
    setWindowTitle(QStringLiteral("股票评测"));
    lBatch->hide();  // until a batch has something to tell

    auto* commands = new QHBoxLayout;
    // sExit is left out of this loop so that it sits after the stretch, at the far end of the row.
    for (QPushButton* b : {sAdd, sForecast, sDelete, sQuery, sExport, sPatchForecast}) commands->addWidget(b);
    commands->addStretch(1);
    commands->addWidget(sExit);

    auto* column = new QVBoxLayout(this);
    column->addLayout(commands);
    column->addWidget(m_list, 1);
    column->addWidget(lBatch);
    resize(1180, 640);

    ConnectGuarded(sQuery, &QPushButton::clicked, &TfStockTest::sQueryClick);
    ConnectGuarded(sAdd, &QPushButton::clicked, &TfStockTest::sAddClick);
    ConnectGuarded(sDelete, &QPushButton::clicked, &TfStockTest::sDeleteClick);
    ConnectGuarded(sForecast, &QPushButton::clicked, &TfStockTest::sForecastClick);
    // A double click on a row starts the same single evaluation as the button, under the same Idle
    // and empty-view checks.
    ConnectGuarded(&m_list->GridView(), &QAbstractItemView::doubleClicked, &TfStockTest::sForecastClick);
    ConnectGuarded(sPatchForecast, &QPushButton::clicked, &TfStockTest::sPatchForecastClick);
    ConnectGuarded(sExport, &QPushButton::clicked, &TfStockTest::sExportClick);
    // The close button goes through TaskDialog::reject, the same path as Esc and the window frame.
    ConnectGuarded(sExit, &QPushButton::clicked, &TfStockTest::reject);
    // Ended clears the flag even when EvaluationStopped has already cleared it, then passes the
    // end on through RunEnded.
    connect(m_batch, &ui::BatchDriver::Ended, this, [this] {
        m_evalRunning = false;
        emit RunEnded();
    });

    m_list->Open();
}

TfStockTest::~TfStockTest() = default;

storage::TableView& TfStockTest::StockSelection() {
    return m_list->View();
}

bool TfStockTest::BatchRunning() const noexcept {
    return m_batch->Running();
}

bool TfStockTest::ListLoading() const noexcept {
    return m_list->Loading();
}

// Idle is false while an evaluation window or a batch runs or while the list is still reading.
bool TfStockTest::Idle() const {
    return !m_batch->Running() && !m_list->Loading();
}

void TfStockTest::FormShow() {
    m_list->Apply();
}

void TfStockTest::UpdateCount() {
    m_list->UpdateCount();
}

// Query is not gated by Idle, so it also runs while an evaluation is under way.
void TfStockTest::sQueryClick() {
    // Rows that another program (korvane-cli) added or evaluated since the list was read show up too.
    m_list->Query();
}

void TfStockTest::sAddClick() {
    if (!Idle()) return;
    TfStockTestADD add(GetShell(), StockSelection(), this);
    connect(&add, &TfStockTestADD::EntriesAdded, this, &TfStockTest::UpdateCount);
    // The add window puts each new row in its place in the order, the last one current; filtering
    // again here would move the cursor off it.
    add.exec();
}

void TfStockTest::sDeleteClick() {
    // An empty view has nothing to delete; otherwise the view's current row is the entry removed.
    if (!Idle() || StockSelection().RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要删除该股票评测记录吗?"))) return;
    // The entry's runs go with it, so that an entry added again starts without them.
    tasks::DeleteEvaluationEntry(ui::OpenDatabase(GetShell()), StockSelection());
    UpdateCount();
}

ui::TaskDialog* TfStockTest::MakeTest(QWidget* parent) {
    // Each test window works on this window's current row. Its stop clears m_evalRunning at once,
    // so a batch takes no further row.
    auto* window = new TfTest(GetShell(), StockSelection(), parent);
    connect(window, &TfTest::EvaluationStopped, this, [this] { m_evalRunning = false; });
    return window;
}

void TfStockTest::sForecastClick() {
    if (!Idle() || StockSelection().RecordCount() == 0) return;
    m_evalRunning = true;
    // The driver gets a factory, not a window, and supplies the parent that MakeTest builds the
    // window under.
    m_batch->RunOne([this](QWidget* parent) { return MakeTest(parent); });
}

void TfStockTest::sPatchForecastClick() {
    if (!Idle() || StockSelection().RecordCount() == 0) return;
    if (!Prompts().Question(this, QStringLiteral("您确认要批量评测所有股票代码吗?"))) return;
    // The flag is set before RunAll. EntryKeyOf gives the driver each row's key, and each row's
    // window comes from the same MakeTest as a single run.
    m_evalRunning = true;
    // Every row in view is evaluated, evaluated ones again; under "未评测" each evaluated row leaves the
    // view and the next takes its place.
    m_batch->RunAll(
        {QStringLiteral("批量评测"), {}, EntryKeyOf, [this](QWidget* parent) { return MakeTest(parent); }});
}

void TfStockTest::sExportClick() {
    // Export is not gated by Idle, so the grid can be exported while an evaluation runs.
    m_export->Export(*m_list, QStringLiteral("股票评测"));
}

}  // namespace korvane::windows
