/*
 * Presents a storage table view to Qt's item views as a read-only table. The constructor resolves
 * each grid column to its index in the view once and registers the model as the view's observer.
 * `data` reads one cell's text from the view per request and derives its alignment and colours
 * from that column's definition. The view's before/after announcements wrap Qt's begin/end reset,
 * insert and remove calls and set `m_changing` for their duration, which `MoveCursor` and the grid
 * use to ignore current-row moves made mid-change. Cursor moves are passed on as
 * `CursorRowChanged`.
 */
#include "ui/GridModel.h"

#include <QColor>
#include <stdexcept>

namespace korvane::ui {

namespace {

// Center and any value not listed fall through to the centred alignment below.
Qt::Alignment AlignmentOf(tasks::CellAlignment alignment) {
    switch (alignment) {
        case tasks::CellAlignment::Left:
            return Qt::AlignLeft | Qt::AlignVCenter;
        case tasks::CellAlignment::Right:
            return Qt::AlignRight | Qt::AlignVCenter;
        case tasks::CellAlignment::Center:
            break;
    }
    return Qt::AlignCenter;
}

QColor ColourOf(const tasks::Rgb& rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

}  // namespace

GridModel::GridModel(storage::TableView& view, tasks::GridColumns columns, QObject* parent)
    : QAbstractTableModel(parent), m_view(view), m_columns(std::move(columns)) {
    // Names are resolved once here, so a missing column throws at construction rather than when
    // the grid first draws; `data` then indexes `m_viewColumns` by grid column.
    for (const tasks::GridColumn& column : m_columns) {
        const int index = storage::FindColumn(m_view.Columns(), column.column);
        if (index < 0)
            throw std::invalid_argument("grid column " + column.column + " is not in table " +
                                        m_view.Table().name);
        m_viewColumns.push_back(static_cast<std::size_t>(index));
    }
    // Registered only after every possible throw: a constructor that throws runs no destructor, so
    // it must leave no observer behind.
    m_view.AddObserver(*this);
}

GridModel::~GridModel() {
    m_view.RemoveObserver(*this);
}

int GridModel::rowCount(const QModelIndex& parent) const {
    // A closed view reports no rows, which makes `CursorRow` return -1.
    if (parent.isValid() || !m_view.IsOpen()) return 0;
    return static_cast<int>(m_view.RecordCount());
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    // Bounds are checked against the live row count, since an index can outlive a removal.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const auto column = static_cast<std::size_t>(index.column());
    const tasks::GridColumn& def = m_columns[column];
    switch (role) {
        case Qt::DisplayRole:
            break;
        case Qt::BackgroundRole:
        case Qt::ForegroundRole:
            // No colour rule gives no value, so the grid's style sheet colours apply.
            if (def.colour == tasks::ColourRule::None) return {};
            break;
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(AlignmentOf(def.alignment));
        default:
            return {};
    }
    // The cell text is read only for the display and colour roles; the colours are derived from
    // that same text.
    const std::string text = m_view.TextAt(static_cast<std::size_t>(index.row()), m_viewColumns[column]);
    if (role == Qt::DisplayRole) return QString::fromStdString(text);
    const tasks::CellColours colours = tasks::ColoursFor(def.colour, text);
    // For example, ForegroundRole takes `colours.text`; an empty optional yields an empty
    // QVariant.
    const std::optional<tasks::Rgb>& colour = role == Qt::BackgroundRole ? colours.background : colours.text;
    return colour ? QVariant(ColourOf(*colour)) : QVariant();
}

QString GridModel::WidthSample(int section) const {
    if (section < 0 || section >= static_cast<int>(m_columns.size())) return {};
    return QString::fromStdString(m_columns[static_cast<std::size_t>(section)].widthSample);
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromStdString(m_columns[static_cast<std::size_t>(section)].caption);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int GridModel::CursorRow() const {
    const int rows = rowCount();
    if (rows == 0) return -1;
    // A position past the last row is clamped, e.g. position 10 with 10 rows gives row 9.
    return std::min(static_cast<int>(m_view.Position()), rows - 1);
}

bool GridModel::MoveCursor(int row) {
    if (m_changing || row < 0 || row >= rowCount()) return false;
    // Any state other than Browse means a pending edit, so the move is refused.
    if (m_view.CurrentState() != storage::TableView::State::Browse) return false;
    m_view.MoveTo(static_cast<std::size_t>(row));
    return true;
}

// ---- the view's announcements ---------------------------------------------

void GridModel::BeforeReset() noexcept {
    // Set before `beginResetModel`, so current-row changes the view makes during the reset are
    // ignored.
    m_changing = true;
    beginResetModel();
}

void GridModel::AfterReset() noexcept {
    endResetModel();
    // Cleared only after `endResetModel`, so signals emitted by the end call are also ignored.
    m_changing = false;
}

void GridModel::BeforeRemove(std::size_t position) noexcept {
    m_changing = true;
    const int row = static_cast<int>(position);
    beginRemoveRows({}, row, row);
}

void GridModel::AfterRemove() noexcept {
    endRemoveRows();
    m_changing = false;
}

void GridModel::BeforeInsert(std::size_t position) noexcept {
    m_changing = true;
    const int row = static_cast<int>(position);
    beginInsertRows({}, row, row);
}

void GridModel::AfterInsert() noexcept {
    endInsertRows();
    m_changing = false;
}

void GridModel::RowChanged(std::size_t position) noexcept {
    const int row = static_cast<int>(position);
    // The whole row is repainted, from the first grid column to the last.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void GridModel::CursorMoved(std::size_t) noexcept {
    // The position is ignored; `CursorRow` re-derives the row so that its clamping applies.
    emit CursorRowChanged(CursorRow());
}

}  // namespace korvane::ui
