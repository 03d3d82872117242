#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/Connection.h"
#include "storage/Filter.h"
#include "storage/Schema.h"
#include "storage/SortOrder.h"
#include "storage/Value.h"

namespace korvane::storage {

class Statement;

enum class ViewAccess { ReadWrite, ReadOnly };

// Whether a view has a pending row, and which kind.
enum class EditState { Browse, Edit, Insert };

// What a view reads when it opens (Database::OpenTable, Database::ReadRows).
struct ReadOptions {
    // Filter text (see Filter): only the rows that pass are read from the file.
    std::string filter;
    // Sort text (see SortOrder).
    std::string sort;
    // The columns a list shows: only these are read with every row. The others are read for one
    // row, by its rowid, when that row is asked for one of them (a Get function, TextAt, Edit).
    // Columns the filter or the sort use are always read with the list. Empty: every column.
    std::vector<std::string> columns;
    // Derived columns (ColumnDef::expression) the view shows after the table's own: computed from other
    // tables as the rows are read, and for a row again each time the view saves it. Filters, sorts and
    // the list of columns may name them; they cannot be set. Their names must differ from the table's.
    std::vector<ColumnDef> derived;
};

// Rows of one table read on one connection for a view of another connection to show: a worker
// reads them over its own read-only connection (Database::ReadRows) and hands them to the
// interface thread's view (TableView::Adopt, Database::OpenRows), which writes back by rowid.
// Plain values only; nothing in it refers to a connection, so it may move between threads.
struct RowSet {
    const TableDef* table = nullptr;  // one of AllTables(), which never change
    std::vector<ColumnDef> derived;   // the derived columns read after the table's own
    std::string filterText;
    std::string sortText;
    Filter filter;  // the rows read are those that pass it
    SortOrder order;
    std::vector<char> listed;  // per column (the table's, then the derived): read with every row
    std::vector<std::int64_t> rowIds;
    std::vector<std::vector<Value>> rows;  // the listed columns of each row, in table order
};

namespace detail {

// Which rows a view reads: those its filter passes, the one row of a rowid, or the rows whose indexed
// columns (the unique key, or a lookup of TableDef::indexes) hold given texts.
struct RowScope {
    enum class Kind { Filtered, RowId, Key };
    Kind kind = Kind::Filtered;
    std::int64_t rowId = 0;
    std::vector<std::string> keyColumns;  // the index's columns, in its order
    std::vector<std::string> key;         // their texts
};

// The rows, cursor and pending change of a TableView: everything a move hands over. The view's
// observers are not part of it, since they watch one view object rather than its rows.
struct TableViewState {
    // True until Close; a moved-from view reads as closed.
    struct OpenFlag {
        bool value = true;
        OpenFlag() = default;
        OpenFlag(OpenFlag&& other) noexcept : value(std::exchange(other.value, false)) {}
        OpenFlag& operator=(OpenFlag&& other) noexcept {
            value = std::exchange(other.value, false);
            return *this;
        }
    };

    std::shared_ptr<Connection> m_connection;
    const TableDef* m_table = nullptr;
    // The table's columns, then the derived ones the view reads; never null once opened.
    std::shared_ptr<const std::vector<ColumnDef>> m_columns;
    ViewAccess m_access = ViewAccess::ReadWrite;
    OpenFlag m_open;

    Filter m_baseFilter;
    SortOrder m_baseOrder;
    Filter m_filter;  // base filter and the filter text together
    SortOrder m_order;
    std::string m_filterText;
    std::string m_sortText;

    RowScope m_scope;
    // The filter the rows in memory were read with: every row that passes it was read (as it was
    // then), so a filter that narrows it can run on the rows in memory.
    Filter m_readFilter;
    std::vector<char> m_shown;   // per column: asked for with the list (every column when none named)
    std::vector<char> m_listed;  // per column: read with every row (shown, filtered or sorted on)

    // Every row read, in the order read; deleted rows stay as tombstones
    // until the next Refresh so that the indices in m_visible stay valid.
    // A row holds its listed columns only (m_slot tells where), so that a list of 10,000 rows
    // costs what its shown columns cost; the other columns of a row go to m_rest when the row
    // is asked for one of them, which reads may do, so m_rest changes under const.
    std::vector<std::int64_t> m_rowIds;
    std::vector<std::vector<Value>> m_rows;
    mutable std::vector<std::vector<Value>> m_rest;  // per row: every column, or empty until read
    std::vector<std::size_t> m_slot;                 // per column: its place in m_rows' rows, or npos
    Filter m_rowFilter;                              // m_filter and m_order on m_rows' rows
    SortOrder m_rowOrder;
    std::vector<char> m_deleted;
    // The prepared read of a row's columns that are not listed, kept while m_listed stays.
    mutable std::shared_ptr<Statement> m_restStatement;
    std::vector<std::size_t> m_visible;  // indices into m_rows, in view order
    std::ptrdiff_t m_position = 0;

    EditState m_state = EditState::Browse;
    std::vector<Value> m_pending;
    std::vector<char> m_changed;
    std::ptrdiff_t m_positionBeforeAppend = 0;
    std::optional<std::int64_t> m_lastInserted;
};

}  // namespace detail

// A client-side static cursor over the rows of one table (or of one select
// on it). The rows are read when the view opens and again on Refresh; the
// engine is given the filter (as bound values, see Filter::ToSql) so that
// only the rows that pass are read. A new filter that narrows the one the
// rows were read with, and every sort, run in memory, so a window can
// re-filter on every keystroke; a filter that lets more rows through reads
// again. Blob columns are not read with the list: their size is, and the
// bytes are fetched for one row when asked for. A view opened with a list of
// columns (ReadOptions) reads only those with the list and the rest of a row
// when that row is asked for one of them (a lookup by rowid, so a loop that
// needs those columns of every row is better served by a view that lists
// them); an edit reads the whole row first and saves only what changed.
//
// The cursor starts on the first row. Bof() and Eof() are both true when the
// view is empty; Next() from the last row reaches Eof(), Prior() from the
// first reaches Bof().
//
// Changes follow the usual data-set protocol: Edit() or Append() starts a
// pending row, Set...() fills it (starting an edit when none is pending),
// Post() saves it, Cancel() drops it. Moving the cursor, refreshing or
// changing filter or sort saves a pending row first. Reads during a pending
// row show the pending values. A saved row that no longer passes the filter
// leaves the view at once; the cursor then stands on the row that followed
// it (or the new last row). A saved row keeps its place in the order until
// the next SetSort, SetFilter or Refresh, so a loop that walks the view and
// changes rows meets every row once; an appended row that passes the filter
// shows at the end, one that does not leaves the cursor where it was. A
// save that the database refuses (a duplicate key, for one) throws and
// leaves the row pending until Cancel().
//
// Not safe for use from more than one thread at a time.
class TableView : private detail::TableViewState {
public:
    using State = EditState;

    // Told of every change to what the view shows, so that a list on screen can follow it: the
    // "Before" calls come while the view still shows the old rows, the "After" calls once it shows
    // the new ones (the order a Qt item model announces changes in). An observer may read the view
    // from any call but must not change it. Positions count from 0 in view order.
    class Observer {
    public:
        // Filter, sort, Refresh, Close, or another view moved into this one: any row may differ.
        virtual void BeforeReset() noexcept = 0;
        virtual void AfterReset() noexcept = 0;
        // The row at `position` leaves the view (deleted, or a saved row that fails the filter).
        virtual void BeforeRemove(std::size_t position) noexcept = 0;
        virtual void AfterRemove() noexcept = 0;
        // A saved new row comes in at `position`.
        virtual void BeforeInsert(std::size_t position) noexcept = 0;
        virtual void AfterInsert() noexcept = 0;
        // What TextAt shows for the row at `position` changed (a pending edit, a save, a cancel).
        virtual void RowChanged(std::size_t position) noexcept = 0;
        // The cursor now stands at `position` (Position(); RecordCount() at Eof). Also sent after
        // every reset, removal and insertion, since the row under the cursor may differ.
        virtual void CursorMoved(std::size_t position) noexcept = 0;

    protected:
        ~Observer() = default;
    };

    TableView(std::shared_ptr<Connection> connection, const TableDef& table, Filter baseFilter,
              SortOrder baseOrder, ViewAccess access);
    // Reads as `options` say, with the filter and sort texts on top of the base ones (a filter
    // or sort text that does not parse throws, as SetFilter and SetSort do).
    TableView(std::shared_ptr<Connection> connection, const TableDef& table, Filter baseFilter,
              SortOrder baseOrder, ViewAccess access, const ReadOptions& options);
    // A view of the one row with that rowid, or none; Refresh reads that row again.
    static TableView OfRow(std::shared_ptr<Connection> connection, const TableDef& table, std::int64_t rowId,
                           ViewAccess access, const std::vector<ColumnDef>& derived = {});
    // A view of the row whose unique key columns hold these texts (in the order of
    // TableDef::uniqueKey; exact, case and all; "" also finds an empty value), or none.
    // Throws StorageError(QuerySyntax) for a table without a key or a wrong number of texts.
    static TableView OfKey(std::shared_ptr<Connection> connection, const TableDef& table,
                           std::vector<std::string> key, ViewAccess access);
    // A view of the rows whose columns `columns` (those of one of TableDef::indexes, in its order)
    // hold exactly these texts, found through that index; in the order the rows were added. Throws
    // StorageError(QuerySyntax) when no index has these columns or the texts do not match them.
    static TableView OfIndex(std::shared_ptr<Connection> connection, const TableDef& table,
                             std::vector<std::string> columns, std::vector<std::string> key,
                             ViewAccess access);
    // A view over rows read elsewhere (see Adopt).
    TableView(std::shared_ptr<Connection> connection, RowSet rows, ViewAccess access);
    ~TableView();

    TableView(TableView&&) noexcept;
    TableView& operator=(TableView&&) noexcept;
    TableView(const TableView&) = delete;
    TableView& operator=(const TableView&) = delete;

    const TableDef& Table() const noexcept { return *m_table; }
    // The connection the view reads and writes through, for writes that belong with the view's own.
    std::shared_ptr<Connection> SharedConnection() const noexcept { return m_connection; }
    // The table's columns, then the view's derived columns (ReadOptions::derived).
    const std::vector<ColumnDef>& Columns() const noexcept { return *m_columns; }
    bool IsReadOnly() const noexcept { return m_access == ViewAccess::ReadOnly; }
    bool IsOpen() const noexcept { return m_open.value; }
    State CurrentState() const noexcept { return m_state; }

    // Filter text (see Filter), applied on top of a select's where clause;
    // empty shows every row. The cursor moves to the first row. A text that
    // does not parse throws StorageError(FilterSyntax) and changes nothing.
    // A filter that narrows the one the rows were read with runs on the rows
    // in memory; any other reads the rows again (as Refresh does).
    void SetFilter(std::string_view text);
    const std::string& FilterText() const noexcept { return m_filterText; }

    // Sort text (see SortOrder); empty keeps the select's order, or the order
    // the rows were added. The cursor stays on its row. Sorting on a column
    // the list does not hold reads the rows again with it.
    void SetSort(std::string_view text);
    const std::string& SortText() const noexcept { return m_sortText; }

    std::size_t RecordCount() const;
    // How many saved rows pass `filterText` (on top of the base filter), as SetFilter would show them;
    // the view does not change. Counted on the rows in memory when the filter narrows the one they were
    // read with, else read. A text that does not parse throws StorageError(FilterSyntax).
    std::size_t CountPassing(std::string_view filterText) const;
    bool Bof() const;
    bool Eof() const;
    void First();
    void Last();
    void Next();
    void Prior();
    // Position of the cursor from 0; RecordCount() at Eof.
    std::size_t Position() const;
    void MoveTo(std::size_t position);
    // The rowid of the current row (OfRow opens it again; for the log tables, their ID). Throws
    // NoCurrentRow at Bof/Eof or while a new row is pending.
    std::int64_t RowId() const;

    // Reads of the current (or pending) row. Throw StorageError(NoCurrentRow)
    // at Bof/Eof, UnknownColumn for a name the table lacks.
    bool IsNull(std::string_view column) const;
    std::string GetText(std::string_view column) const;
    // Nothing when empty; throws Conversion for text that is no number.
    std::optional<double> GetNumber(std::string_view column) const;
    std::string GetBytes(std::string_view column) const;

    // The text of any row in view for display, without moving the cursor.
    // Blob columns show as "". A column the list does not hold is read for
    // that row (see ReadOptions).
    std::string TextAt(std::size_t position, std::size_t column) const;

    void Edit();
    void Append();
    // Converts the text to the column's type: an empty text is an empty
    // value; a text that is no number (or no whole number for an Integer
    // column) throws StorageError(Conversion); a text longer than the column
    // allows throws too. A derived column cannot be set (StorageError(ReadOnly)).
    void SetText(std::string_view column, std::string_view text);
    void SetNumber(std::string_view column, double value);
    void SetBytes(std::string_view column, std::string_view bytes);
    void SetNull(std::string_view column);
    void Post();
    void Cancel();
    void Delete();
    // The database's number of the row that the last inserting Post() of this view saved (for the log
    // tables, their ID), wherever the row stands in the view; nothing before the first.
    std::optional<std::int64_t> LastInsertedRowId() const noexcept { return m_lastInserted; }

    // Reads the rows again (after changes made elsewhere), keeping filter,
    // sort and, where it is still in view, the current row.
    void Refresh();
    // Shows rows read on another connection of the same file, with the filter, sort and columns
    // they were read with (on top of this view's base filter and sort), as a Refresh would; the
    // cursor moves to the first row. Changes are written through this view's connection, by
    // rowid. A pending row is saved first. Throws StorageError(UnknownTable) for another
    // table's rows. Reads again here only when the rows lack a column this view's base filter
    // or sort needs.
    void Adopt(RowSet&& rows);
    // Drops the rows and any pending change; the view cannot be used after.
    void Close() noexcept;

    // Observers stay with this view object: a view moved into it keeps them (and tells them of a
    // reset), a view moved out of it does not take them. An observer must be removed before it or
    // the view is destroyed, and not from within one of its calls.
    void AddObserver(Observer& observer);
    void RemoveObserver(Observer& observer) noexcept;

private:
    TableView(std::shared_ptr<Connection> connection, const TableDef& table, ViewAccess access,
              detail::RowScope scope, const std::vector<ColumnDef>& derived = {});
    // Reads the derived columns of a row of m_rows again (after a save).
    void ReadDerived(std::size_t row);
    void CheckSettable(std::size_t column) const;
    std::size_t ColumnIndexOf(std::string_view name) const;
    const Value& CurrentValue(std::size_t column) const;
    // The value of a row in m_rows, completing the row when the column was not listed.
    const Value& Cell(std::size_t row, std::size_t column) const;
    void Complete(std::size_t row) const;
    bool IsComplete(std::size_t row) const;
    // The listed columns of a whole row, in the order m_rows holds them.
    std::vector<Value> Listed(const std::vector<Value>& row) const;
    std::vector<char> ListedFor(const Filter& filter, const SortOrder& order) const;
    RowSet Read(const Filter& filter, std::vector<char> listed) const;
    void Take(RowSet&& rows);
    bool HasCurrentRow() const;
    std::size_t CurrentRowIndex() const;
    void CheckOpen() const;
    void CheckWritable() const;
    void CheckBrowse();
    void SetValue(std::size_t column, Value value);
    Value Converted(std::size_t column, std::string_view text) const;
    void Rebuild(std::optional<std::int64_t> keepRow);
    void ClampPosition();
    void RemoveFromView(std::size_t position);
    std::string LoadBlob(std::int64_t rowId, std::size_t column) const;
    [[noreturn]] void ThrowKeyViolation() const;

    void Announce(void (Observer::*event)() noexcept) noexcept;
    void Announce(void (Observer::*event)(std::size_t) noexcept, std::size_t position) noexcept;
    void AnnounceCursor() noexcept;
    void MoveCursor(std::ptrdiff_t position) noexcept;
    // Runs `change` between BeforeReset and AfterReset.
    template <typename Change>
    void Resetting(Change&& change);
    // This view's state, to be moved into another view; its observers hear BeforeReset first.
    detail::TableViewState&& Leaving() noexcept;

    std::vector<Observer*> m_observers;
};

// Reads the rows of `table` as `options` say over `connection` (a worker's read-only one, say), for
// a view of another connection to Adopt. Throws StorageError like opening a view does.
RowSet ReadRows(Connection& connection, const TableDef& table, const ReadOptions& options);

}  // namespace korvane::storage
