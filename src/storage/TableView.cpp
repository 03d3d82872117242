/*
 * Presents one table as a cursor over rows held in memory. ReadRowSet fetches the rowid and the
 * listed columns of matching rows, with the filter run by the engine. Take stores those rows and
 * maps each listed column to its slot in a row, and Rebuild applies the filter and the sort in
 * memory to produce the visible positions. Columns that are not listed are fetched per row on
 * demand, and blobs are kept as their sizes until their bytes are asked for. Changes go through
 * pending values set by Edit or Append and written by Post, while observers hear resets, inserts,
 * removals, row changes and cursor moves.
 */
#include "storage/TableView.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cmath>

#include "common/Utf8.h"
#include "storage/Statement.h"
#include "storage/StorageError.h"

namespace korvane::storage {

namespace {

// Integer columns accept only the 32-bit signed range.
constexpr double kIntegerMin = -2147483648.0;
constexpr double kIntegerMax = 2147483647.0;
// Marks, in m_slot, the columns that have no place in the in-memory rows.
constexpr std::size_t kNotListed = static_cast<std::size_t>(-1);

// What a row keeps after a save: blobs are dropped to their size, so that
// walking a list of trained models does not pile their trees up in memory.
Value Stored(const Value& value, const ColumnDef& column) {
    if (column.type != ColumnType::Binary) return value;
    // For example, a saved 5000-byte tree is kept as UnloadedBlob{5000}; an empty value is kept as
    // it is.
    if (const auto* bytes = std::get_if<std::string>(&value))
        return UnloadedBlob{static_cast<std::int64_t>(bytes->size())};
    return value;
}

// The select list entry of a column: a blob's size only (length() takes it from the record
// header; the bytes stay on disk); a derived column's expression.
std::string Selected(const ColumnDef& column) {
    if (column.type == ColumnType::Binary) return "length(" + QuoteIdentifier(column.name) + ")";
    return ColumnSql(column);
}

// A column as a view holds it: a blob by its size, whole numbers of a Double column as doubles.
Value ReadCell(const Statement& statement, int index, const ColumnDef& column) {
    // A NULL cell is empty whatever the column's type, so a NULL blob has no size.
    if (statement.ColumnIsNull(index)) return Value{};
    // Blob columns are selected as length(...), so the integer read here is the size.
    if (column.type == ColumnType::Binary) return UnloadedBlob{statement.ColumnInteger(index)};
    Value value = statement.ColumnValue(index);
    if (column.type == ColumnType::Double)
        if (const auto* integer = std::get_if<std::int64_t>(&value)) value = static_cast<double>(*integer);
    return value;
}

// The columns of a view: the table's, then the derived ones. Throws QuerySyntax for a derived column
// that is none (no expression), holds bytes or takes the name of a column before it.
// The functions the derived columns call are installed on `connection`, which reads them.
std::shared_ptr<const std::vector<ColumnDef>> ViewColumns(Connection& connection, const TableDef& table,
                                                          const std::vector<ColumnDef>& derived) {
    // The table's own list lives as long as the program: shared without a copy or an owner.
    if (derived.empty())
        return std::shared_ptr<const std::vector<ColumnDef>>(std::shared_ptr<void>(), &table.columns);
    // Derived columns follow the table's own, so in this list any index below table.columns.size()
    // is a stored column.
    auto columns = std::make_shared<std::vector<ColumnDef>>(table.columns);
    for (const ColumnDef& column : derived) {
        std::string problem;
        if (!column.IsDerived())
            problem = "没有计算它的表达式";
        else if (column.type == ColumnType::Binary)
            problem = "不能是二进制数据";
        else if (FindColumn(*columns, column.name) >= 0)
            problem = "与已有的列同名";
        // A single failing derived column stops the whole view with QuerySyntax, naming that
        // column.
        if (!problem.empty())
            throw StorageError(ErrorKind::QuerySyntax, "数据表 " + table.name + " 的视图不能读取计算列“" +
                                                           column.name + "”：" + problem);
        // The expression's functions are installed before any statement of the view uses them.
        for (const auto& function : column.functions) connection.Install(function);
        columns->push_back(column);
    }
    return columns;
}

bool Covers(const std::vector<char>& have, const std::vector<char>& need) {
    // have and need are indexed by column and read at the same indices; for example, have {1,0,1}
    // covers need {1,0,0} but not need {0,1,0}.
    for (std::size_t c = 0; c < need.size(); ++c)
        if (need[c] && !have[c]) return false;
    return true;
}

// Reads the rows of `scope` that pass `filter`, with the `listed` columns (of `columns`: the table's,
// then the derived ones), in rowid order. The filter reaches the engine as the matcher's calls with
// bound values (Filter::ToSql).
RowSet ReadRowSet(Connection& connection, const TableDef& table, const std::vector<ColumnDef>& columns,
                  const detail::RowScope& scope, const Filter& filter, std::vector<char> listed) {
    // The rowid comes first, so column values start at result index 1.
    std::string sql = "SELECT rowid";
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (listed[c]) sql += ", " + Selected(columns[c]);
    sql += " FROM " + QuoteIdentifier(table.name);

    std::string where;
    std::vector<Value> parameters;
    // A RowId scope adds one parameter; the default scope adds no condition.
    if (scope.kind == detail::RowScope::Kind::RowId) {
        where = "rowid = ?";
        parameters.emplace_back(scope.rowId);
    } else if (scope.kind == detail::RowScope::Kind::Key) {
        // Each key column adds one condition, joined with AND, and a non-empty key value binds as
        // text.
        for (std::size_t k = 0; k < scope.keyColumns.size(); ++k) {
            const std::string name = QuoteIdentifier(scope.keyColumns[k]);
            if (!where.empty()) where += " AND ";
            // The windows save an empty text as an empty value.
            if (scope.key[k].empty()) {
                where += "(" + name + " IS NULL OR " + name + " = '')";
            } else {
                where += name + " = ?";
                parameters.emplace_back(scope.key[k]);
            }
        }
    }
    // The filter's condition is appended after the scope's, and its values after the scope's
    // values, which keeps the values in the order of the ? marks.
    SqlCondition condition = filter.ToSql(columns);
    if (!condition.sql.empty()) {
        where += (where.empty() ? "" : " AND ") + condition.sql;
        for (Value& value : condition.parameters) parameters.push_back(std::move(value));
    }
    if (!where.empty()) sql += " WHERE " + where;
    // Rows come in rowid order; sorting is done later, in memory.
    sql += " ORDER BY rowid";

    // The statement is borrowed from the connection for this SQL and held by the lease until the
    // function returns.
    const Connection::Lease lease = connection.Borrow(std::move(sql));
    Statement& statement = *lease;
    for (std::size_t p = 0; p < parameters.size(); ++p)
        statement.BindValue(static_cast<int>(p) + 1, parameters[p], false);
    RowSet rows;
    rows.table = &table;
    // Only the derived definitions are kept; the table's own come back through rows.table.
    rows.derived.assign(columns.begin() + static_cast<std::ptrdiff_t>(table.columns.size()), columns.end());
    rows.filter = filter;
    const std::size_t count = columns.size();
    // listed holds 1 for each listed column, so counting the 1s gives the width of a row.
    const auto width = static_cast<std::size_t>(std::count(listed.begin(), listed.end(), 1));
    while (statement.Step()) {
        rows.rowIds.push_back(statement.ColumnInteger(0));
        std::vector<Value> values;
        values.reserve(width);
        for (std::size_t c = 0; c < count; ++c)
            if (listed[c])
                values.push_back(ReadCell(statement, static_cast<int>(values.size()) + 1, columns[c]));
        rows.rows.push_back(std::move(values));
    }
    // Moved only after the loop, which still reads it.
    rows.listed = std::move(listed);
    return rows;
}

}  // namespace

// Reads matching rows outside any view, in rowid order. The parsed sort is stored in the result
// rather than applied, for a TableView that is built from or adopts these rows.
RowSet ReadRows(Connection& connection, const TableDef& table, const ReadOptions& options) {
    const std::shared_ptr<const std::vector<ColumnDef>> columns =
        ViewColumns(connection, table, options.derived);
    Filter filter = Filter::Parse(options.filter, *columns);
    SortOrder order = SortOrder::Parse(options.sort, *columns);
    // No requested columns means every column; otherwise only the named ones are listed.
    std::vector<char> listed(columns->size(), options.columns.empty() ? 1 : 0);
    for (const std::string& name : options.columns) {
        const int c = FindColumn(*columns, name);
        if (c < 0)
            throw StorageError(ErrorKind::UnknownColumn,
                               "数据表 " + table.name + " 中没有名为“" + name + "”的列");
        listed[static_cast<std::size_t>(c)] = 1;
    }
    // Filter and sort columns are added so that a later view can filter and sort these rows in
    // memory.
    for (std::size_t c : filter.ColumnsRead()) listed[c] = 1;
    for (std::size_t c : order.ColumnsRead()) listed[c] = 1;
    RowSet rows = ReadRowSet(connection, table, *columns, detail::RowScope{}, filter, std::move(listed));
    rows.filterText = options.filter;
    rows.sortText = options.sort;
    rows.order = std::move(order);
    return rows;
}

TableView::TableView(std::shared_ptr<Connection> connection, const TableDef& table, Filter baseFilter,
                     SortOrder baseOrder, ViewAccess access)
    : TableView(std::move(connection), table, std::move(baseFilter), std::move(baseOrder), access,
                ReadOptions{}) {}

TableView::TableView(std::shared_ptr<Connection> connection, const TableDef& table, Filter baseFilter,
                     SortOrder baseOrder, ViewAccess access, const ReadOptions& options) {
    m_connection = std::move(connection);
    m_table = &table;
    m_columns = ViewColumns(*m_connection, table, options.derived);
    m_access = access;
    m_baseFilter = std::move(baseFilter);
    m_baseOrder = std::move(baseOrder);
    // The view's filter is the base filter ANDed with the parsed text.
    m_filter = m_baseFilter.And(Filter::Parse(options.filter, Columns()));
    SortOrder order = SortOrder::Parse(options.sort, Columns());
    // An empty sort text keeps the base order.
    m_order = order.IsEmpty() ? m_baseOrder : std::move(order);
    m_filterText = options.filter;
    m_sortText = options.sort;
    m_shown.assign(Columns().size(), options.columns.empty() ? 1 : 0);
    // An unknown name throws UnknownColumn before anything is read.
    for (const std::string& name : options.columns) m_shown[ColumnIndexOf(name)] = 1;
    // The shown columns, plus those the filter and sort read, are fetched; Rebuild then filters
    // and sorts in memory and puts the cursor on the first row.
    Take(Read(m_filter, ListedFor(m_filter, m_order)));
    Rebuild(std::nullopt);
}

// Builds a view over a scope instead of a filter text. Every column is shown and listed, so rows
// never need Complete.
TableView::TableView(std::shared_ptr<Connection> connection, const TableDef& table, ViewAccess access,
                     detail::RowScope scope, const std::vector<ColumnDef>& derived) {
    m_connection = std::move(connection);
    m_table = &table;
    m_columns = ViewColumns(*m_connection, table, derived);
    m_access = access;
    m_scope = std::move(scope);
    m_shown.assign(Columns().size(), 1);
    Take(Read(m_filter, m_shown));
    Rebuild(std::nullopt);
}

TableView TableView::OfRow(std::shared_ptr<Connection> connection, const TableDef& table, std::int64_t rowId,
                           ViewAccess access, const std::vector<ColumnDef>& derived) {
    detail::RowScope scope;
    scope.kind = detail::RowScope::Kind::RowId;
    scope.rowId = rowId;
    return TableView(std::move(connection), table, access, std::move(scope), derived);
}

TableView TableView::OfKey(std::shared_ptr<Connection> connection, const TableDef& table,
                           std::vector<std::string> key, ViewAccess access) {
    // Reading by key needs a unique key and one value per key column, in the key's order.
    if (table.uniqueKey.empty())
        throw StorageError(ErrorKind::QuerySyntax, "数据表 " + table.name + " 没有唯一键，不能按键读取记录");
    if (key.size() != table.uniqueKey.size())
        throw StorageError(ErrorKind::QuerySyntax, "按键读取数据表 " + table.name + " 的记录需要 " +
                                                       std::to_string(table.uniqueKey.size()) +
                                                       " 个键值，实际给出 " + std::to_string(key.size()) +
                                                       " 个");
    detail::RowScope scope;
    scope.kind = detail::RowScope::Kind::Key;
    scope.keyColumns = table.uniqueKey;
    scope.key = std::move(key);
    return TableView(std::move(connection), table, access, std::move(scope));
}

TableView TableView::OfIndex(std::shared_ptr<Connection> connection, const TableDef& table,
                             std::vector<std::string> columns, std::vector<std::string> key,
                             ViewAccess access) {
    // The columns must equal one of the table's indexes, in the same order. The scope uses the key
    // kind, so an index that is not unique can yield several rows.
    const bool indexed = std::any_of(table.indexes.begin(), table.indexes.end(),
                                     [&](const std::vector<std::string>& index) { return index == columns; });
    if (!indexed)
        throw StorageError(ErrorKind::QuerySyntax,
                           "数据表 " + table.name + " 没有这些列的索引，不能按索引读取记录");
    if (key.size() != columns.size())
        throw StorageError(ErrorKind::QuerySyntax, "按索引读取数据表 " + table.name + " 的记录需要 " +
                                                       std::to_string(columns.size()) + " 个值，实际给出 " +
                                                       std::to_string(key.size()) + " 个");
    detail::RowScope scope;
    scope.kind = detail::RowScope::Kind::Key;
    scope.keyColumns = std::move(columns);
    scope.key = std::move(key);
    return TableView(std::move(connection), table, access, std::move(scope));
}

// Takes a RowSet from ReadRows, whose listed columns become the shown ones, including those added
// for its filter and sort. The base filter and base order stay default.
TableView::TableView(std::shared_ptr<Connection> connection, RowSet rows, ViewAccess access) {
    if (rows.table == nullptr) throw StorageError(ErrorKind::UnknownTable, "要显示的记录不属于任何数据表");
    m_connection = std::move(connection);
    m_table = rows.table;
    m_columns = ViewColumns(*m_connection, *rows.table, rows.derived);
    m_access = access;
    // The filter and order are copied before Take moves the RowSet's parts away.
    m_filter = rows.filter;
    m_order = rows.order;
    m_filterText = std::move(rows.filterText);
    m_sortText = std::move(rows.sortText);
    m_shown = rows.listed;
    Take(std::move(rows));
    Rebuild(std::nullopt);
}

TableView::~TableView() = default;

// A move hands over the rows but not the observers (see AddObserver); the observers of both
// objects see a reset, since what each object shows changes.
TableView::TableView(TableView&& other) noexcept : detail::TableViewState(other.Leaving()) {
    other.Announce(&Observer::AfterReset);
    other.Announce(&Observer::CursorMoved, 0);
}

TableView& TableView::operator=(TableView&& other) noexcept {
    // Moving onto itself would empty the state, so the call returns at once.
    if (this == &other) return *this;
    // This object's observers hear BeforeReset before its rows go. Then the source's observers
    // hear the end of their reset, and this object's observers hear theirs with the new cursor.
    Announce(&Observer::BeforeReset);
    detail::TableViewState::operator=(other.Leaving());
    other.Announce(&Observer::AfterReset);
    other.Announce(&Observer::CursorMoved, 0);
    Announce(&Observer::AfterReset);
    AnnounceCursor();
    return *this;
}

detail::TableViewState&& TableView::Leaving() noexcept {
    Announce(&Observer::BeforeReset);
    // Only the state base is moved, which leaves the observer list with this object.
    return std::move(static_cast<detail::TableViewState&>(*this));
}

// ---- observers ------------------------------------------------------------

void TableView::AddObserver(Observer& observer) {
    // There is no duplicate check, so an observer added twice hears every event twice, and
    // RemoveObserver drops every copy. Observers are held by pointer and must be removed before
    // they are destroyed.
    m_observers.push_back(&observer);
}

void TableView::RemoveObserver(Observer& observer) noexcept {
    std::erase(m_observers, &observer);
}

void TableView::Announce(void (Observer::*event)() noexcept) noexcept {
    // Calls the member function named by event on each observer, in the order they were added.
    for (Observer* observer : m_observers) (observer->*event)();
}

void TableView::Announce(void (Observer::*event)(std::size_t) noexcept, std::size_t position) noexcept {
    for (Observer* observer : m_observers) (observer->*event)(position);
}

void TableView::AnnounceCursor() noexcept {
    // A cursor before the first row (-1) is announced as position 0.
    Announce(&Observer::CursorMoved, m_position < 0 ? 0 : static_cast<std::size_t>(m_position));
}

void TableView::MoveCursor(std::ptrdiff_t position) noexcept {
    // No event is sent when the cursor does not move.
    if (position == m_position) return;
    m_position = position;
    AnnounceCursor();
}

template <typename Change>
void TableView::Resetting(Change&& change) {
    // Callers do any reading that may throw before they call Resetting, so a failed read leaves
    // both the view and its observers untouched.
    Announce(&Observer::BeforeReset);
    // Observers hear the end of the reset also when the change fails and leaves the rows as they were.
    struct Ending {
        TableView& view;
        ~Ending() {
            view.Announce(&Observer::AfterReset);
            view.AnnounceCursor();
        }
    } ending{*this};
    // If change throws, Ending still announces the end of the reset and the cursor.
    change();
}

// ---- rows and order -------------------------------------------------------

std::vector<char> TableView::ListedFor(const Filter& filter, const SortOrder& order) const {
    // Shown columns plus those the filter and sort read, so that Rebuild can find every column
    // they use through m_slot.
    std::vector<char> listed = m_shown;
    for (std::size_t c : filter.ColumnsRead()) listed[c] = 1;
    for (std::size_t c : order.ColumnsRead()) listed[c] = 1;
    return listed;
}

RowSet TableView::Read(const Filter& filter, std::vector<char> listed) const {
    return ReadRowSet(*m_connection, *m_table, Columns(), m_scope, filter, std::move(listed));
}

void TableView::Take(RowSet&& rows) {
    m_readFilter = std::move(rows.filter);
    m_listed = std::move(rows.listed);
    m_rowIds = std::move(rows.rowIds);
    m_rows = std::move(rows.rows);
    // Each row gets an empty m_rest entry, meaning its other columns have not been fetched yet.
    m_rest.assign(m_rows.size(), {});
    // The statement for the unlisted columns depends on the listed set, so it is dropped along
    // with the old rows.
    m_restStatement.reset();
    m_deleted.assign(m_rows.size(), 0);
    m_slot.assign(Columns().size(), kNotListed);
    // Slots number the listed columns in order; listed {1,0,1,1} gives slots {0, kNotListed, 1,
    // 2}.
    std::size_t slot = 0;
    for (std::size_t c = 0; c < Columns().size(); ++c)
        if (m_listed[c]) m_slot[c] = slot++;
}

std::vector<Value> TableView::Listed(const std::vector<Value>& row) const {
    // Projects a full-width row onto the listed slots, the form m_rows holds.
    std::vector<Value> listed;
    for (std::size_t c = 0; c < Columns().size(); ++c)
        if (m_slot[c] != kNotListed) listed.push_back(row[c]);
    return listed;
}

void TableView::Complete(std::size_t row) const {
    // There is nothing to fetch when the row's rest is already loaded or when every column is
    // listed.
    if (!m_rest[row].empty() || m_rows[row].size() == Columns().size()) return;
    // A single statement selecting every unlisted column is prepared on first use and reused for
    // each row until Take drops it.
    if (!m_restStatement) {
        std::string sql;
        for (std::size_t c = 0; c < Columns().size(); ++c)
            if (!m_listed[c]) sql += (sql.empty() ? "SELECT " : ", ") + Selected(Columns()[c]);
        m_restStatement = std::make_shared<Statement>(
            m_connection->Handle(), sql + " FROM " + QuoteIdentifier(m_table->name) + " WHERE rowid = ?");
    }
    Statement& statement = *m_restStatement;
    // Reset also after a failure, so that the statement never holds a read open between calls.
    struct ResetAfter {
        Statement& statement;
        ~ResetAfter() { statement.Reset(); }
    } resetAfter{statement};
    // Cells start at result index 0 here because this select has no rowid.
    statement.BindInteger(1, m_rowIds[row]);
    // A row deleted since the read throws instead of leaving gaps.
    if (!statement.Step())
        throw StorageError(ErrorKind::Database,
                           "数据表 " + m_table->name + " 的这条记录已被删除，无法读取其余的列，请刷新");
    // The rest is full width and indexed by column; the places of the listed columns stay empty.
    std::vector<Value> rest(Columns().size());
    int index = 0;
    for (std::size_t c = 0; c < Columns().size(); ++c)
        if (!m_listed[c]) rest[c] = ReadCell(statement, index++, Columns()[c]);
    m_rest[row] = std::move(rest);
}

// Rereads the derived columns of one row after a save. It updates the listed slot and, when the
// rest was loaded, m_rest too.
void TableView::ReadDerived(std::size_t row) {
    std::string sql;
    for (const ColumnDef& column : Columns())
        if (column.IsDerived()) sql += (sql.empty() ? "SELECT " : ", ") + Selected(column);
    // A view without derived columns has nothing to reread.
    if (sql.empty()) return;
    const Connection::Lease lease =
        m_connection->Borrow(sql + " FROM " + QuoteIdentifier(m_table->name) + " WHERE rowid = ?");
    Statement& statement = *lease;
    statement.BindInteger(1, m_rowIds[row]);
    if (!statement.Step()) return;  // deleted meanwhile: the next Refresh drops it
    int index = 0;
    for (std::size_t c = 0; c < Columns().size(); ++c) {
        if (!Columns()[c].IsDerived()) continue;
        Value value = ReadCell(statement, index++, Columns()[c]);
        if (!m_rest[row].empty()) m_rest[row][c] = value;
        if (m_slot[c] != kNotListed) m_rows[row][m_slot[c]] = std::move(value);
    }
}

const Value& TableView::Cell(std::size_t row, std::size_t column) const {
    // A listed column reads from the row; any other column first fetches the row's rest, which may
    // throw.
    if (const std::size_t slot = m_slot[column]; slot != kNotListed) return m_rows[row][slot];
    Complete(row);
    return m_rest[row][column];
}

void TableView::Rebuild(std::optional<std::int64_t> keepRow) {
    // The filter and order are mapped from column indices to slots, because m_rows holds only the
    // listed columns.
    m_rowFilter = m_filter.OnColumns(m_slot);
    m_rowOrder = m_order.OnColumns(m_slot);
    m_visible.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (!m_deleted[i] && m_rowFilter.Matches(m_rows[i])) m_visible.push_back(i);
    m_rowOrder.Sort(m_visible, m_rows);
    // The cursor goes to the first position when there is no keepRow or when that row is no longer
    // visible. For example, keepRow 42, now sorted to position 7, puts the cursor at 7.
    m_position = 0;
    if (keepRow) {
        for (std::size_t p = 0; p < m_visible.size(); ++p) {
            if (m_rowIds[m_visible[p]] == *keepRow) {
                m_position = static_cast<std::ptrdiff_t>(p);
                break;
            }
        }
    }
}

void TableView::ClampPosition() {
    const auto size = static_cast<std::ptrdiff_t>(m_visible.size());
    // Brings the cursor into 0..size-1, or to 0 when the view is empty.
    if (size == 0)
        m_position = 0;
    else if (m_position >= size)
        m_position = size - 1;
    else if (m_position < 0)
        m_position = 0;
}

void TableView::RemoveFromView(std::size_t position) {
    // Observers hear BeforeRemove while the row is still visible at position, so they can still
    // read it.
    Announce(&Observer::BeforeRemove, position);
    m_visible.erase(m_visible.begin() + static_cast<std::ptrdiff_t>(position));
    // The cursor stays at the same position, which now holds the next row; removing the last of 5
    // rows (position 4) leaves it at position 3.
    m_position = static_cast<std::ptrdiff_t>(position);
    ClampPosition();
    Announce(&Observer::AfterRemove);
    AnnounceCursor();
}

// ---- checks ---------------------------------------------------------------

void TableView::CheckOpen() const {
    // After Close, every call that checks this throws ViewClosed.
    if (!m_open.value) throw StorageError(ErrorKind::ViewClosed, "数据表 " + m_table->name + " 的视图已关闭");
}

void TableView::CheckWritable() const {
    CheckOpen();
    if (m_access == ViewAccess::ReadOnly)
        throw StorageError(ErrorKind::ReadOnly, "数据表 " + m_table->name + " 的这个视图是只读的，不能修改");
}

void TableView::CheckSettable(std::size_t column) const {
    // Derived columns are computed by the engine, so no setter may change them.
    if (Columns()[column].IsDerived())
        throw StorageError(ErrorKind::ReadOnly,
                           "列 " + Columns()[column].name + " 由其他数据表的记录算出，不能修改");
}

void TableView::CheckBrowse() {
    // Navigation and filter or sort changes first save a pending edit or new row, and so can throw
    // that save's errors.
    if (m_state != State::Browse) Post();
}

bool TableView::HasCurrentRow() const {
    // Valid positions run from 0 to size-1; Prior and Next can leave the cursor at -1 or at size.
    return m_position >= 0 && m_position < static_cast<std::ptrdiff_t>(m_visible.size());
}

std::size_t TableView::CurrentRowIndex() const {
    if (!HasCurrentRow())
        throw StorageError(
            ErrorKind::NoCurrentRow,
            "数据表 " + m_table->name + " 的视图中没有当前记录（视图为空，或已在开头或末尾之外）");
    // Maps the visible position to the row's index in m_rows, m_rowIds and m_deleted.
    return m_visible[static_cast<std::size_t>(m_position)];
}

std::int64_t TableView::RowId() const {
    CheckOpen();
    // A row being appended has no rowid until Post.
    if (m_state == State::Insert)
        throw StorageError(ErrorKind::NoCurrentRow,
                           "数据表 " + m_table->name + " 的新记录尚未保存，还没有编号");
    return m_rowIds[CurrentRowIndex()];
}

std::size_t TableView::ColumnIndexOf(std::string_view name) const {
    const int index = FindColumn(Columns(), name);
    if (index < 0)
        throw StorageError(ErrorKind::UnknownColumn,
                           "数据表 " + m_table->name + " 中没有名为“" + std::string(name) + "”的列");
    return static_cast<std::size_t>(index);
}

const Value& TableView::CurrentValue(std::size_t column) const {
    CheckOpen();
    // While editing or inserting, reads return the pending values, which cover every column.
    if (m_state != State::Browse) return m_pending[column];
    return Cell(CurrentRowIndex(), column);
}

// ---- filter and sort ------------------------------------------------------

void TableView::SetFilter(std::string_view text) {
    CheckOpen();
    // The text is parsed before pending changes are posted, so a syntax error leaves them unsaved
    // and the view unchanged.
    Filter parsed = Filter::Parse(text, Columns());
    CheckBrowse();
    Filter filter = m_baseFilter.And(parsed);
    std::vector<char> listed = ListedFor(filter, m_order);
    std::optional<RowSet> reread;
    // Rows are reread only when Narrows does not confirm that the new filter narrows the one they
    // were read with, or when it needs columns that are not held. Otherwise filtering reruns in
    // memory.
    if (!filter.Narrows(m_readFilter) || !Covers(m_listed, listed)) reread = Read(filter, std::move(listed));
    Resetting([&] {
        m_filter = std::move(filter);
        m_filterText = std::string(text);
        if (reread) Take(std::move(*reread));
        // A new filter puts the cursor on the first row.
        Rebuild(std::nullopt);
    });
}

void TableView::SetSort(std::string_view text) {
    CheckOpen();
    SortOrder parsed = SortOrder::Parse(text, Columns());
    CheckBrowse();
    std::optional<std::int64_t> current;
    // The current row is remembered by rowid, so the cursor follows it to its new place.
    if (HasCurrentRow()) current = m_rowIds[CurrentRowIndex()];
    SortOrder order = parsed.IsEmpty() ? m_baseOrder : std::move(parsed);
    std::vector<char> listed = ListedFor(m_filter, order);
    std::optional<RowSet> reread;
    // Sorting never changes which rows pass, so a reread is needed only for columns the new order
    // reads that are not held.
    if (!Covers(m_listed, listed)) reread = Read(m_filter, std::move(listed));
    Resetting([&] {
        m_order = std::move(order);
        m_sortText = std::string(text);
        if (reread) Take(std::move(*reread));
        Rebuild(current);
    });
}

// ---- cursor ---------------------------------------------------------------

std::size_t TableView::RecordCount() const {
    CheckOpen();
    return m_visible.size();
}

// Counts the rows that pass a further filter without changing the view; the base filter applies
// here too.
std::size_t TableView::CountPassing(std::string_view filterText) const {
    CheckOpen();
    const Filter filter = m_baseFilter.And(Filter::Parse(filterText, Columns()));
    // An empty order means only the filter's columns enter the check.
    std::vector<char> listed = ListedFor(filter, SortOrder{});
    if (!filter.Narrows(m_readFilter) || !Covers(m_listed, listed))
        return Read(filter, std::move(listed)).rowIds.size();
    const Filter onRows = filter.OnColumns(m_slot);
    std::size_t count = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (!m_deleted[i] && onRows.Matches(m_rows[i])) ++count;
    return count;
}

bool TableView::Bof() const {
    CheckOpen();
    // An empty view is at both its beginning and its end.
    return m_visible.empty() || m_position < 0;
}

bool TableView::Eof() const {
    CheckOpen();
    return m_visible.empty() || m_position >= static_cast<std::ptrdiff_t>(m_visible.size());
}

void TableView::First() {
    CheckOpen();
    CheckBrowse();
    // Moving to 0 is allowed on an empty view, where Bof and Eof then both hold.
    MoveCursor(0);
}

void TableView::Last() {
    CheckOpen();
    CheckBrowse();
    MoveCursor(m_visible.empty() ? 0 : static_cast<std::ptrdiff_t>(m_visible.size()) - 1);
}

void TableView::Next() {
    CheckOpen();
    CheckBrowse();
    // Next stops one past the last row, where Eof holds.
    if (m_position < static_cast<std::ptrdiff_t>(m_visible.size())) MoveCursor(m_position + 1);
}

void TableView::Prior() {
    CheckOpen();
    CheckBrowse();
    // Prior stops at -1, where Bof holds.
    if (m_position >= 0) MoveCursor(m_position - 1);
}

std::size_t TableView::Position() const {
    CheckOpen();
    // A position of -1 is reported as 0.
    return m_position < 0 ? 0 : static_cast<std::size_t>(m_position);
}

void TableView::MoveTo(std::size_t position) {
    CheckOpen();
    CheckBrowse();
    // Positions above the row count are clamped to one past the last row.
    MoveCursor(static_cast<std::ptrdiff_t>(std::min(position, m_visible.size())));
}

// ---- reads ----------------------------------------------------------------

bool TableView::IsNull(std::string_view column) const {
    const std::size_t c = ColumnIndexOf(column);
    const Value& value = CurrentValue(c);
    // An empty value or an empty text counts as null; a text of spaces does not.
    if (IsEmptyValue(value)) return true;
    if (const auto* text = std::get_if<std::string>(&value)) return text->empty();
    return false;
}

std::string TableView::GetText(std::string_view column) const {
    const std::size_t c = ColumnIndexOf(column);
    // Blob columns come back as their bytes, fetched from the file when needed.
    if (Columns()[c].type == ColumnType::Binary) return GetBytes(column);
    return ValueText(CurrentValue(c));
}

std::optional<double> TableView::GetNumber(std::string_view column) const {
    const std::size_t c = ColumnIndexOf(column);
    const Value& value = CurrentValue(c);
    if (IsEmptyValue(value)) return std::nullopt;
    if (Columns()[c].type == ColumnType::Binary)
        throw StorageError(ErrorKind::Conversion, "列 " + Columns()[c].name + " 是二进制数据，不能读作数字");
    if (const auto* text = std::get_if<std::string>(&value)) {
        // A text of only blanks reads as no number; any other text must parse, or the call throws
        // Conversion.
        if (text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
        if (const std::optional<double> number = ParseNumber(*text)) return number;
        throw StorageError(ErrorKind::Conversion,
                           "列 " + Columns()[c].name + " 的值“" + QuoteForMessage(*text) + "”不是数字");
    }
    return ValueNumber(value);
}

std::string TableView::GetBytes(std::string_view column) const {
    const std::size_t c = ColumnIndexOf(column);
    const Value& value = CurrentValue(c);
    // A blob held only as its size is fetched by the current row's rowid; a copied unloaded blob
    // in the edit state loads the same way.
    if (std::holds_alternative<UnloadedBlob>(value)) return LoadBlob(m_rowIds[CurrentRowIndex()], c);
    if (const auto* bytes = std::get_if<std::string>(&value)) return *bytes;
    return ValueText(value);
}

std::string TableView::LoadBlob(std::int64_t rowId, std::size_t column) const {
    // Each call builds a new statement and reads the whole blob of one row.
    Statement statement(m_connection->Handle(), "SELECT " + QuoteIdentifier(Columns()[column].name) +
                                                    " FROM " + QuoteIdentifier(m_table->name) +
                                                    " WHERE rowid = ?");
    statement.BindInteger(1, rowId);
    if (!statement.Step())
        throw StorageError(ErrorKind::Database, "数据表 " + m_table->name + " 的当前记录已被删除，无法读取 " +
                                                    Columns()[column].name);
    return statement.ColumnBlob(0);
}

std::string TableView::TextAt(std::size_t position, std::size_t column) const {
    CheckOpen();
    if (position >= m_visible.size() || column >= Columns().size())
        throw StorageError(ErrorKind::NoCurrentRow, "数据表 " + m_table->name + " 的视图中没有第 " +
                                                        std::to_string(position + 1) + " 条记录的第 " +
                                                        std::to_string(column + 1) + " 列");
    // Blob columns show no text in a grid.
    if (Columns()[column].type == ColumnType::Binary) return {};
    // The row being edited shows its pending values; a row being inserted is not among the visible
    // positions.
    const bool pending = m_state == State::Edit && static_cast<std::ptrdiff_t>(position) == m_position;
    return ValueText(pending ? m_pending[column] : Cell(m_visible[position], column));
}

// ---- changes --------------------------------------------------------------

void TableView::Edit() {
    CheckWritable();
    // When already editing or inserting, there is nothing to do.
    if (m_state != State::Browse) return;
    const std::size_t row = CurrentRowIndex();
    // An edit reads and shows every column; only the changed ones are written.
    Complete(row);
    // m_pending covers every column, and m_changed marks the ones Post will write.
    m_pending.resize(Columns().size());
    for (std::size_t c = 0; c < Columns().size(); ++c) m_pending[c] = Cell(row, c);
    m_changed.assign(Columns().size(), 0);
    m_state = State::Edit;
}

void TableView::Append() {
    CheckWritable();
    CheckBrowse();
    // Cancel, and a Post whose new row fails the filter, return the cursor here.
    m_positionBeforeAppend = m_position;
    m_pending.assign(Columns().size(), Value{});
    m_changed.assign(Columns().size(), 0);
    m_state = State::Insert;
}

Value TableView::Converted(std::size_t column, std::string_view text) const {
    const ColumnDef& def = Columns()[column];
    // An empty text stores an empty value in binary, text and number columns alike.
    if (def.type == ColumnType::Binary) return text.empty() ? Value{} : Value{std::string(text)};
    if (def.type == ColumnType::Text) {
        if (!IsValidUtf8(text))
            throw StorageError(ErrorKind::Conversion, "写入列 " + def.name + " 的文字不是有效的 UTF-8 编码");
        // maxLength counts characters, not bytes; 0 or less means no limit.
        if (def.maxLength > 0 && Utf8Length(text) > static_cast<std::size_t>(def.maxLength))
            throw StorageError(ErrorKind::Conversion, "文字“" + QuoteForMessage(text) + "”超过了列 " +
                                                          def.name + " 的长度上限（" +
                                                          std::to_string(def.maxLength) + " 个字符）");
        return text.empty() ? Value{} : Value{std::string(text)};
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Value{};
    const std::optional<double> number = ParseNumber(text);
    if (def.type == ColumnType::Double) {
        if (!number)
            throw StorageError(ErrorKind::Conversion, "“" + QuoteForMessage(text) + "”不能转换为数字（列 " +
                                                          def.name + " 只接受数字）");
        return *number;
    }
    // Only whole numbers in range pass: "3.0" becomes 3, while "2.5" and "3000000000" are refused.
    if (!number || std::trunc(*number) != *number || *number < kIntegerMin || *number > kIntegerMax)
        throw StorageError(ErrorKind::Conversion, "“" + QuoteForMessage(text) + "”不能转换为整数（列 " +
                                                      def.name +
                                                      " 只接受 -2147483648 到 2147483647 之间的整数）");
    return static_cast<std::int64_t>(*number);
}

void TableView::SetValue(std::size_t column, Value value) {
    // Setting a value on a browsed row starts an edit, which throws NoCurrentRow when there is no
    // current row.
    if (m_state == State::Browse) Edit();
    m_pending[column] = std::move(value);
    m_changed[column] = 1;
    // TextAt shows the pending values of an edited row.
    if (m_state == State::Edit) Announce(&Observer::RowChanged, static_cast<std::size_t>(m_position));
}

void TableView::SetText(std::string_view column, std::string_view text) {
    CheckWritable();
    const std::size_t c = ColumnIndexOf(column);
    // Derived columns are refused before the text is converted.
    CheckSettable(c);
    Value value = Converted(c, text);
    SetValue(c, std::move(value));
}

void TableView::SetNumber(std::string_view column, double number) {
    CheckWritable();
    const std::size_t c = ColumnIndexOf(column);
    CheckSettable(c);
    const ColumnDef& def = Columns()[c];
    // Infinities and NaN are refused for every column type.
    if (!std::isfinite(number))
        throw StorageError(ErrorKind::Conversion, "列 " + def.name + " 不能保存无穷大或非数字的值");
    switch (def.type) {
        case ColumnType::Double:
            return SetValue(c, number);
        case ColumnType::Integer:
            if (std::trunc(number) != number || number < kIntegerMin || number > kIntegerMax)
                throw StorageError(ErrorKind::Conversion,
                                   FormatNumber(number) + " 不能转换为整数（列 " + def.name +
                                       " 只接受 -2147483648 到 2147483647 之间的整数）");
            return SetValue(c, static_cast<std::int64_t>(number));
        case ColumnType::Text:
            // A number written to a text column is formatted, then checked like typed text,
            // including the length limit.
            return SetValue(c, Converted(c, FormatNumber(number)));
        case ColumnType::Binary:
            break;
    }
    throw StorageError(ErrorKind::Conversion, "列 " + def.name + " 是二进制数据，不能写入数字");
}

void TableView::SetBytes(std::string_view column, std::string_view bytes) {
    CheckWritable();
    const std::size_t c = ColumnIndexOf(column);
    CheckSettable(c);
    if (Columns()[c].type != ColumnType::Binary)
        throw StorageError(ErrorKind::Conversion, "列 " + Columns()[c].name + " 不是二进制数据列");
    SetValue(c, bytes.empty() ? Value{} : Value{std::string(bytes)});
}

void TableView::SetNull(std::string_view column) {
    CheckWritable();
    const std::size_t c = ColumnIndexOf(column);
    CheckSettable(c);
    SetValue(c, Value{});
}

// Builds the duplicate message from the key columns and their pending values, joined in key order.
void TableView::ThrowKeyViolation() const {
    std::string columns;
    std::string values;
    for (const std::string& name : m_table->uniqueKey) {
        if (!columns.empty()) {
            columns += "、";
            values += "、";
        }
        columns += name;
        values += ValueText(m_pending[static_cast<std::size_t>(FindColumn(Columns(), name))]);
    }
    throw StorageError(ErrorKind::KeyViolation, "保存失败：数据表 " + m_table->name + " 中已有 " + columns +
                                                    " 都相同的记录（" + values + "），不能重复保存");
}

void TableView::Post() {
    CheckOpen();
    // Posting in the browse state does nothing.
    if (m_state == State::Browse) return;
    CheckWritable();
    // An empty key column is stored as NULL, which the unique key does not compare: a second such row
    // would slip past it. (A row an older version saved so stays editable in its other columns.)
    for (const std::string& name : m_table->uniqueKey) {
        const std::size_t column = ColumnIndexOf(name);
        if (m_state == State::Edit && !m_changed[column]) continue;
        const Value& value = m_pending[column];
        // A key value whose text is empty is refused as well.
        if (IsEmptyValue(value) || ValueText(value).empty())
            throw StorageError(ErrorKind::Conversion, "“" + name + "”是记录的关键字段，不能为空");
    }
    sqlite3* db = m_connection->Handle();
    const std::size_t count = Columns().size();

    if (m_state == State::Insert) {
        // The table's own columns: the derived ones follow them and are read back once the row is in.
        const std::size_t stored = m_table->columns.size();
        std::string names;
        std::string marks;
        // Every stored column is written, with empty values for those that were never set.
        for (std::size_t c = 0; c < stored; ++c) {
            names += (c > 0 ? ", " : "") + QuoteIdentifier(Columns()[c].name);
            marks += c > 0 ? ", ?" : "?";
        }
        Statement statement(
            db, "INSERT INTO " + QuoteIdentifier(m_table->name) + " (" + names + ") VALUES (" + marks + ")");
        for (std::size_t c = 0; c < stored; ++c)
            statement.BindValue(static_cast<int>(c) + 1, m_pending[c],
                                Columns()[c].type == ColumnType::Binary);
        try {
            statement.Step();
        } catch (const StorageError& e) {
            // The engine's message is replaced by one naming the key columns and values; the
            // pending state stays so it can be corrected.
            if (e.Kind() == ErrorKind::KeyViolation) ThrowKeyViolation();
            throw;
        }
        std::vector<Value> row(count);
        // The in-memory row keeps blobs as sizes, like a row read from the file.
        for (std::size_t c = 0; c < count; ++c) row[c] = Stored(m_pending[c], Columns()[c]);
        const std::size_t index = m_rows.size();
        // The rowid the engine gave this insert on the connection.
        m_rowIds.push_back(sqlite3_last_insert_rowid(db));
        m_lastInserted = m_rowIds.back();
        m_rows.push_back(Listed(row));
        // The rest is kept only when some columns are not listed, and the row then counts as
        // completed.
        m_rest.push_back(m_rows.back().size() == count ? std::vector<Value>() : std::move(row));
        m_deleted.push_back(0);
        m_state = State::Browse;
        m_pending.clear();
        // The state is back to browse before the derived values are read, so a failure there still
        // leaves the row saved and the view browsing.
        ReadDerived(index);
        // A new row that passes the filter is placed after the last visible row rather than at its
        // sorted place, and becomes current. Otherwise the cursor returns to where it was before
        // Append.
        if (m_rowFilter.Matches(m_rows[index])) {
            Announce(&Observer::BeforeInsert, m_visible.size());
            m_visible.push_back(index);
            Announce(&Observer::AfterInsert);
            m_position = static_cast<std::ptrdiff_t>(m_visible.size()) - 1;
            AnnounceCursor();
        } else {
            m_position = m_positionBeforeAppend;
        }
        return;
    }

    // Only changed columns enter the update, and the rowid binds last.
    const std::size_t index = CurrentRowIndex();
    std::string assignments;
    std::vector<std::size_t> changed;
    for (std::size_t c = 0; c < count; ++c) {
        if (!m_changed[c]) continue;
        assignments += (changed.empty() ? "" : ", ") + QuoteIdentifier(Columns()[c].name) + " = ?";
        changed.push_back(c);
    }
    if (!changed.empty()) {
        Statement statement(
            db, "UPDATE " + QuoteIdentifier(m_table->name) + " SET " + assignments + " WHERE rowid = ?");
        int parameter = 1;
        for (std::size_t c : changed)
            statement.BindValue(parameter++, m_pending[c], Columns()[c].type == ColumnType::Binary);
        statement.BindInteger(parameter, m_rowIds[index]);
        try {
            statement.Step();
        } catch (const StorageError& e) {
            if (e.Kind() == ErrorKind::KeyViolation) ThrowKeyViolation();
            throw;
        }
        // When no row changed, no row had this rowid any more.
        if (sqlite3_changes(db) == 0)
            throw StorageError(ErrorKind::Database,
                               "保存失败：数据表 " + m_table->name + " 的这条记录已被删除，请取消修改后刷新");
        for (std::size_t c : changed) {
            // Edit completed the row, so a column that is not listed has its place in m_rest.
            Value stored = Stored(m_pending[c], Columns()[c]);
            if (m_slot[c] != kNotListed)
                m_rows[index][m_slot[c]] = std::move(stored);
            else
                m_rest[index][c] = std::move(stored);
        }
    }
    m_state = State::Browse;
    m_pending.clear();
    // What the derived columns show may depend on what was just saved, here or elsewhere in the
    // transaction.
    ReadDerived(index);
    // An edited row that no longer passes the filter leaves the view; otherwise observers redraw
    // it. The sort is not rerun.
    if (!m_rowFilter.Matches(m_rows[index]))
        RemoveFromView(static_cast<std::size_t>(m_position));
    else
        Announce(&Observer::RowChanged, static_cast<std::size_t>(m_position));
}

void TableView::Cancel() {
    CheckOpen();
    const bool edited = m_state == State::Edit;
    // Cancelling an insert restores the cursor saved by Append.
    if (m_state == State::Insert) MoveCursor(m_positionBeforeAppend);
    m_state = State::Browse;
    m_pending.clear();
    m_changed.clear();
    // Observers redraw the edited row from its stored values, since TextAt no longer shows pending
    // ones.
    if (edited) Announce(&Observer::RowChanged, static_cast<std::size_t>(m_position));
}

void TableView::Delete() {
    CheckWritable();
    // Deleting an unsaved new row only discards it.
    if (m_state == State::Insert) return Cancel();
    if (m_state == State::Edit) Cancel();
    const std::size_t index = CurrentRowIndex();
    Statement statement(m_connection->Handle(),
                        "DELETE FROM " + QuoteIdentifier(m_table->name) + " WHERE rowid = ?");
    statement.BindInteger(1, m_rowIds[index]);
    statement.Step();
    // Observers still read the row while they hear that it goes.
    RemoveFromView(static_cast<std::size_t>(m_position));
    // The row is marked deleted after its removal is announced, and its values are freed. Its
    // index stays, so the other rows keep their indices.
    m_deleted[index] = 1;
    m_rows[index] = std::vector<Value>();
    m_rest[index] = std::vector<Value>();
}

// ---- lifetime -------------------------------------------------------------

void TableView::Refresh() {
    CheckOpen();
    CheckBrowse();
    std::optional<std::int64_t> current;
    if (HasCurrentRow()) current = m_rowIds[CurrentRowIndex()];
    // The rows are read before Resetting, so a failed read leaves the view and its observers as
    // they were; the current row is kept by rowid.
    RowSet rows = Read(m_filter, ListedFor(m_filter, m_order));
    Resetting([&] {
        Take(std::move(rows));
        Rebuild(current);
    });
}

void TableView::Adopt(RowSet&& rows) {
    CheckOpen();
    // Rows from another table, or from no table, are refused.
    if (rows.table != m_table)
        throw StorageError(
            ErrorKind::UnknownTable,
            "数据表 " + m_table->name + " 的视图不能显示" +
                (rows.table != nullptr ? "数据表 " + rows.table->name + " 的记录" : "这些记录"));
    CheckBrowse();
    std::shared_ptr<const std::vector<ColumnDef>> columns =
        ViewColumns(*m_connection, *m_table, rows.derived);
    // The base filter and order still apply over what is adopted, and an empty adopted order keeps
    // the base.
    Filter filter = m_baseFilter.And(rows.filter);
    SortOrder order = rows.order.IsEmpty() ? m_baseOrder : std::move(rows.order);
    std::vector<char> shown = rows.listed;
    std::vector<char> listed = shown;
    for (std::size_t c : filter.ColumnsRead()) listed[c] = 1;
    for (std::size_t c : order.ColumnsRead()) listed[c] = 1;
    std::string filterText = std::move(rows.filterText);
    std::string sortText = std::move(rows.sortText);
    // The rows are reread only when the adopted ones lack columns that the combined filter and
    // order read.
    if (!Covers(rows.listed, listed))
        rows = ReadRowSet(*m_connection, *m_table, *columns, detail::RowScope{}, filter, std::move(listed));
    Resetting([&] {
        // The scope is cleared, so the adopted rows are not limited to a rowid or a key.
        m_scope = detail::RowScope{};
        m_columns = std::move(columns);
        m_filter = std::move(filter);
        m_order = std::move(order);
        m_filterText = std::move(filterText);
        m_sortText = std::move(sortText);
        m_shown = std::move(shown);
        Take(std::move(rows));
        Rebuild(std::nullopt);
    });
}

void TableView::Close() noexcept {
    // Closing clears all rows and pending changes and drops the connection. Observers stay
    // registered and hear a reset to an empty view.
    Announce(&Observer::BeforeReset);
    m_open.value = false;
    m_state = State::Browse;
    m_pending.clear();
    m_changed.clear();
    m_rowIds.clear();
    m_rows.clear();
    m_rest.clear();
    m_deleted.clear();
    m_visible.clear();
    m_position = 0;
    m_restStatement.reset();
    m_connection.reset();
    Announce(&Observer::AfterReset);
    AnnounceCursor();
}

}  // namespace korvane::storage
