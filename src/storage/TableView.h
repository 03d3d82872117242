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

enum class ViewAccess { ReadWrite, ReadOnly };

// Whether a view has a pending row, and which kind.
enum class EditState { Browse, Edit, Insert };

namespace detail {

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
    ViewAccess m_access = ViewAccess::ReadWrite;
    OpenFlag m_open;

    Filter m_baseFilter;
    SortOrder m_baseOrder;
    Filter m_filter;  // base filter and the filter text together
    SortOrder m_order;
    std::string m_filterText;
    std::string m_sortText;

    // Every row read, in the order read; deleted rows stay as tombstones
    // until the next Refresh so that the indices in m_visible stay valid.
    std::vector<std::int64_t> m_rowIds;
    std::vector<std::vector<Value>> m_rows;
    std::vector<char> m_deleted;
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
// on it). The rows are read once when the view opens and again on Refresh;
// filter and sort run in memory, so a window can re-filter on every
// keystroke. Blob columns are not read with the list: their size is, and the
// bytes are fetched for one row when asked for.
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
    ~TableView();

    TableView(TableView&&) noexcept;
    TableView& operator=(TableView&&) noexcept;
    TableView(const TableView&) = delete;
    TableView& operator=(const TableView&) = delete;

    const TableDef& Table() const noexcept { return *m_table; }
    const std::vector<ColumnDef>& Columns() const noexcept { return m_table->columns; }
    bool IsReadOnly() const noexcept { return m_access == ViewAccess::ReadOnly; }
    bool IsOpen() const noexcept { return m_open.value; }
    State CurrentState() const noexcept { return m_state; }

    // Filter text (see Filter), applied on top of a select's where clause;
    // empty shows every row. The cursor moves to the first row. A text that
    // does not parse throws StorageError(FilterSyntax) and changes nothing.
    void SetFilter(std::string_view text);
    const std::string& FilterText() const noexcept { return m_filterText; }

    // Sort text (see SortOrder); empty keeps the select's order, or the order
    // the rows were added. The cursor stays on its row.
    void SetSort(std::string_view text);
    const std::string& SortText() const noexcept { return m_sortText; }

    std::size_t RecordCount() const;
    bool Bof() const;
    bool Eof() const;
    void First();
    void Last();
    void Next();
    void Prior();
    // Position of the cursor from 0; RecordCount() at Eof.
    std::size_t Position() const;
    void MoveTo(std::size_t position);

    // Reads of the current (or pending) row. Throw StorageError(NoCurrentRow)
    // at Bof/Eof, UnknownColumn for a name the table lacks.
    bool IsNull(std::string_view column) const;
    std::string GetText(std::string_view column) const;
    // Nothing when empty; throws Conversion for text that is no number.
    std::optional<double> GetNumber(std::string_view column) const;
    std::string GetBytes(std::string_view column) const;

    // The database's number of the current row (for the log tables, their ID); throws NoCurrentRow at
    // Bof/Eof and for a row appended but not yet saved.
    std::int64_t RowId() const;

    // The text of any row in view for display, without moving the cursor.
    // Blob columns show as "".
    std::string TextAt(std::size_t position, std::size_t column) const;

    void Edit();
    void Append();
    // Converts the text to the column's type: an empty text is an empty
    // value; a text that is no number (or no whole number for an Integer
    // column) throws StorageError(Conversion); a text longer than the column
    // allows throws too.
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
    // Drops the rows and any pending change; the view cannot be used after.
    void Close() noexcept;

    // Observers stay with this view object: a view moved into it keeps them (and tells them of a
    // reset), a view moved out of it does not take them. An observer must be removed before it or
    // the view is destroyed, and not from within one of its calls.
    void AddObserver(Observer& observer);
    void RemoveObserver(Observer& observer) noexcept;

private:
    std::size_t ColumnIndexOf(std::string_view name) const;
    const std::vector<Value>& CurrentValues() const;
    bool HasCurrentRow() const;
    std::size_t CurrentRowIndex() const;
    void CheckOpen() const;
    void CheckWritable() const;
    void CheckBrowse();
    void SetValue(std::size_t column, Value value);
    Value Converted(std::size_t column, std::string_view text) const;
    void Load();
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

}  // namespace korvane::storage
