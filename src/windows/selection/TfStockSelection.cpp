/*
 * A filtered list of StockSelection rows in which the user marks stocks into or out of the pool,
 * either for the current row or for every row in view. The user can also export the grid and open
 * the test report on the current row. Each Counted signal from the list rebuilds a note from the
 * filter texts and the rule comparison. Idle guards every pool action and the report: nothing
 * happens while the list is loading or closed, or while a report window is recorded in m_report.
 * The report works on this same view, and its PoolChanged and finished signals both recount the
 * list.
 */
#include "windows/selection/TfStockSelection.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "tasks/Selection.h"
#include "ui/FormParts.h"
#include "ui/Grid.h"
#include "ui/GridExport.h"
#include "ui/ListPanel.h"
#include "windows/selection/TfTestReport.h"

namespace korvane::windows {

using ui::Button;
using ui::QText;

TfStockSelection::TfStockSelection(ui::Shell& shell, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_list(new ui::ListPanel(shell, tasks::SelectionListDefinition(), "dbStockSelection", this)),
      m_export(new ui::GridExport(*this)),
      sQuery(Button(this, "sQuery", "查询(&Q)")),
      sExport(Button(this, "sExport", "导出(&E)")),
      sExit(Button(this, "sExit", "关闭(&C)")),
      sAddPool(Button(this, "sAddPool", "添加/撤销 我的股票池(&A)")),
      sAddPoolALL(Button(this, "sAddPoolALL", "全部添加(&T)")),
      sCancelPoolALL(Button(this, "sCancelPoolALL", "全部撤销(&X)")),
      sTestReport(Button(this, "sTestReport", "评测结果分析(&A)")),
      popMenu1(new QMenu(this)),
      pmPool(new QAction(QStringLiteral("添加到我的股票池(&P)"), popMenu1)) {
    setObjectName("TfStockSelection");
    setWindowTitle(QStringLiteral("智能选股"));
    popMenu1->setObjectName("popMenu1");
    pmPool->setObjectName("pmPool");
    popMenu1->addAction(pmPool);
    // Both the toggle and the report are captioned with A; Alt+A toggles, as one letter has one owner.
    sTestReport->setShortcut(QKeySequence());

    auto* commands = new QHBoxLayout;
    for (QPushButton* b : {sQuery, sAddPool, sAddPoolALL, sCancelPoolALL, sTestReport, sExport})
        commands->addWidget(b);
    commands->addStretch(1);
    commands->addWidget(sExit);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_list, 1);
    column->addLayout(commands);
    resize(1180, 640);

    ui::Grid& grid = m_list->GridView();
    grid.setContextMenuPolicy(Qt::CustomContextMenu);
    // A right-click first selects the row under the pointer, so the menu's label and sAddPoolClick
    // act on that row; a click below the last row keeps the current one. The grid is owned by
    // m_list, so capturing it by reference lasts as long as the window.
    connect(&grid, &QWidget::customContextMenuRequested, this, [this, &grid](const QPoint& at) {
        Guarded([&] {
            // The menu acts on the row under the mouse.
            const QModelIndex index = grid.indexAt(at);
            if (index.isValid()) grid.selectRow(index.row());
            popMenu1Popup();
            popMenu1->popup(grid.viewport()->mapToGlobal(at));
        });
    });
    ConnectGuarded(sQuery, &QPushButton::clicked, &TfStockSelection::sQueryClick);
    ConnectGuarded(sExport, &QPushButton::clicked, &TfStockSelection::sExportClick);
    ConnectGuarded(sAddPool, &QPushButton::clicked, &TfStockSelection::sAddPoolClick);
    ConnectGuarded(pmPool, &QAction::triggered, &TfStockSelection::sAddPoolClick);
    ConnectGuarded(sAddPoolALL, &QPushButton::clicked, &TfStockSelection::sAddPoolALLClick);
    ConnectGuarded(sCancelPoolALL, &QPushButton::clicked, &TfStockSelection::sCancelPoolALLClick);
    ConnectGuarded(sTestReport, &QPushButton::clicked, &TfStockSelection::sTestReportClick);
    ConnectGuarded(&grid, &QAbstractItemView::doubleClicked, &TfStockSelection::sTestReportClick);
    ConnectGuarded(sExit, &QPushButton::clicked, &TfStockSelection::reject);

    connect(m_list, &ui::ListPanel::Counted, this, [this] { Guarded([this] { ShowChanceNote(); }); });
    // The list is opened here, so FormShow only applies the filters again.
    m_list->Open();
}

void TfStockSelection::ShowChanceNote() {
    // While the list is loading or closed, the previous note is left in place.
    if (m_list->Loading() || !m_list->IsOpen()) return;
    const tasks::ListDefinition& list = m_list->Definition();
    const std::vector<std::string> texts = m_list->FilterTexts();
    bool onlyAhead = false;
    // The loop is bounded by both sizes. onlyAhead becomes true when the ahead filter's text
    // differs from its first choice; for example, with the ahead filter third and texts[2] equal
    // to its second choice, onlyAhead is true.
    for (std::size_t i = 0; i < list.filters.size() && i < texts.size(); ++i)
        if (list.filters[i].name == tasks::kAheadFilterName)
            onlyAhead = texts[i] != list.filters[i].choices.front();
    // The count is taken over the view as it is currently filtered.
    const std::size_t compared = tasks::ComparedWithRule(list, texts, StockSelection());
    m_list->SetNote(QText(tasks::ChanceNote(compared, onlyAhead)));
}

TfStockSelection::~TfStockSelection() = default;

storage::TableView& TfStockSelection::StockSelection() {
    return m_list->View();
}

TfTestReport* TfStockSelection::Report() const noexcept {
    return m_report;
}

bool TfStockSelection::ListLoading() const noexcept {
    return m_list->Loading();
}

// A report window counts as busy, so pool changes and requeries cannot act on the view the report
// is moving through.
bool TfStockSelection::Idle() const {
    return !m_list->Loading() && !m_report && m_list->IsOpen();
}

void TfStockSelection::FormShow() {
    m_list->Apply();
}

void TfStockSelection::UpdateCount() {
    m_list->UpdateCount();
}

void TfStockSelection::sQueryClick() {
    // Marks and grades that another program (korvane-cli) saved since the list was read show up too.
    if (!m_report) m_list->Query();
}

void TfStockSelection::sExportClick() {
    m_export->Export(*m_list, QStringLiteral("智能选股"));
}

void TfStockSelection::sAddPoolClick() {
    if (!Idle() || StockSelection().RecordCount() == 0) return;
    storage::TableView& row = StockSelection();
    // DecideToggle looks at the current row only. Remove clears the mark without asking, NoGrade
    // shows its message and changes nothing, Ask marks only after a yes, and Add marks directly.
    const tasks::PoolToggle toggle = tasks::DecideToggle(row);
    using Action = tasks::PoolToggle::Action;
    switch (toggle.action) {
        case Action::Remove:
            tasks::SetPoolMark(row, false);
            break;
        case Action::NoGrade:
            Prompts().Notice(this, QText(toggle.message));
            return;
        case Action::Ask:
            if (!Prompts().Question(this, QText(toggle.message))) return;
            tasks::SetPoolMark(row, true);
            break;
        case Action::Add:
            tasks::SetPoolMark(row, true);
            break;
    }
    // The list is recounted after any change; the NoGrade and declined-Ask paths return before
    // this line.
    UpdateCount();
}

void TfStockSelection::sAddPoolALLClick() {
    if (!Idle() || StockSelection().RecordCount() == 0) return;
    if (!Prompts().Question(this, QText(tasks::kAddAllQuestion))) return;
    // The database and the view are both passed, so the change covers the rows currently in view.
    tasks::AddAllToPool(ui::OpenDatabase(GetShell()), StockSelection());
    UpdateCount();
}

void TfStockSelection::sCancelPoolALLClick() {
    if (!Idle() || StockSelection().RecordCount() == 0) return;
    if (!Prompts().Question(this, QText(tasks::kCancelAllQuestion))) return;
    tasks::CancelAllFromPool(ui::OpenDatabase(GetShell()), StockSelection());
    UpdateCount();
}

void TfStockSelection::sTestReportClick() {
    if (!Idle() || StockSelection().RecordCount() == 0) return;
    // The report gets this window's own view, so moving through it moves the list's current row as
    // well.
    auto* report = new TfTestReport(GetShell(), StockSelection(), this);
    m_report = report;
    // The report deletes itself when closed, and application modality blocks this window's buttons
    // until then.
    report->setAttribute(Qt::WA_DeleteOnClose);
    report->setWindowModality(Qt::ApplicationModal);
    connect(report, &TfTestReport::PoolChanged, this, &TfStockSelection::UpdateCount);
    // Closing the report recounts the list, picking up marks set inside it, and then emits
    // ReportClosed.
    connect(report, &QDialog::finished, this, [this] {
        UpdateCount();
        emit ReportClosed();
    });
    report->show();
}

void TfStockSelection::popMenu1Popup() {
    // When the list is closed, row is null and the menu offers to add.
    const storage::TableView* row = m_list->IsOpen() ? &StockSelection() : nullptr;
    const bool inPool = row && !row->Bof() && !row->Eof() && tasks::InPool(*row);
    pmPool->setText(inPool ? QStringLiteral("撤销我的股票池(&P)") : QStringLiteral("添加到我的股票池(&P)"));
}

}  // namespace korvane::windows
