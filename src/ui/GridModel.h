#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "storage/TableView.h"
#include "tasks/GridColumns.h"

namespace korvane::ui {

// The rows of a table view as a read-only Qt table, column by column as a grid column list says,
// with the list's alignments and colours. It reads only the rows a grid draws, and follows the
// view's changes as they happen: a saved row that leaves the view's filter leaves the grid at once.
// The view must outlive the model.
class GridModel : public QAbstractTableModel, private storage::TableView::Observer {
    Q_OBJECT
public:
    // Throws std::invalid_argument for a column the view's table lacks.
    GridModel(storage::TableView& view, tasks::GridColumns columns, QObject* parent = nullptr);
    ~GridModel() override;
    GridModel(const GridModel&) = delete;
    GridModel& operator=(const GridModel&) = delete;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    storage::TableView& View() const noexcept { return m_view; }
    const tasks::GridColumns& Columns() const noexcept { return m_columns; }
    // The column's width sample (GridColumn::widthSample), "" when it has none.
    QString WidthSample(int section) const;

    // The row the view's cursor stands on: the last row at Eof, the first at Bof, -1 when the view
    // is empty or closed.
    int CursorRow() const;
    // Moves the view's cursor to `row`. Refused (false) while the view changes its rows or holds a
    // pending change, so that a click never saves or drops someone's edit.
    bool MoveCursor(int row);
    // True between the start and the end of a change of rows.
    bool IsChanging() const noexcept { return m_changing; }

signals:
    // The view's cursor moved, to `row` (as CursorRow()).
    void CursorRowChanged(int row);

private:
    void BeforeReset() noexcept override;
    void AfterReset() noexcept override;
    void BeforeRemove(std::size_t position) noexcept override;
    void AfterRemove() noexcept override;
    void BeforeInsert(std::size_t position) noexcept override;
    void AfterInsert() noexcept override;
    void RowChanged(std::size_t position) noexcept override;
    void CursorMoved(std::size_t position) noexcept override;

    storage::TableView& m_view;
    tasks::GridColumns m_columns;
    std::vector<std::size_t> m_viewColumns;  // index in the view of each grid column
    bool m_changing = false;
};

}  // namespace korvane::ui
