#include "ui/Grid.h"

#include <QHeaderView>

#include "ui/GridModel.h"

namespace korvane::ui {

namespace {

// Set on the grid itself rather than on its items: an item rule would hide the colours the
// column rules give single cells.
constexpr char kLook[] = R"(
QTableView {
    background-color: rgb(57, 58, 66);
    color: white;
    gridline-color: rgb(88, 89, 98);
    selection-background-color: rgb(68, 166, 208);
    selection-color: white;
    border: none;
}
QHeaderView {
    background-color: rgb(57, 58, 66);
}
QHeaderView::section {
    background-color: rgb(57, 58, 66);
    color: rgb(68, 166, 208);
    font-weight: bold;
    border: none;
    border-right: 1px solid rgb(88, 89, 98);
    border-bottom: 1px solid rgb(88, 89, 98);
    padding: 2px 6px;
}
QTableCornerButton::section {
    background-color: rgb(57, 58, 66);
    border: none;
}
)";

}  // namespace

Grid::Grid(QWidget* parent) : QTableView(parent) {
    setStyleSheet(kLook);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    // Tab moves on to the window's buttons instead of from cell to cell.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
}

void Grid::SetGridModel(GridModel* model) {
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    setModel(model);
    if (!model) return;
    // Columns as wide as their titles or the column's sample text: measuring the cells would read every
    // row of a long list.
    const QFontMetrics titles(horizontalHeader()->font());
    const QFontMetrics cells(font());
    for (int c = 0; c < model->columnCount(); ++c) {
        const int title = titles.horizontalAdvance(model->headerData(c, Qt::Horizontal).toString());
        const int sample = cells.horizontalAdvance(model->WidthSample(c));
        setColumnWidth(c, std::max({72, title, sample}) + 24);
    }
    connect(model, &GridModel::CursorRowChanged, this, &Grid::FollowCursor);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, &Grid::CurrentRowPicked);
    FollowCursor(model->CursorRow());
}

void Grid::FollowCursor(int row) {
    m_following = true;
    if (row < 0) {
        selectionModel()->clearCurrentIndex();
        clearSelection();
    } else if (currentIndex().row() != row || !selectionModel()->isRowSelected(row, {})) {
        const QModelIndex target = m_model->index(row, std::max(0, currentIndex().column()));
        selectionModel()->setCurrentIndex(target,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(target);
    }
    m_following = false;
}

void Grid::CurrentRowPicked(const QModelIndex& current) {
    // While the view changes its rows, the grid moves its own current row around the change; the
    // cursor announcement that ends the change puts it right.
    if (m_following || m_model->IsChanging() || !current.isValid()) return;
    if (!m_model->MoveCursor(current.row())) FollowCursor(m_model->CursorRow());
}

}  // namespace korvane::ui
