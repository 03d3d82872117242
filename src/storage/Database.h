#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Connection.h"
#include "storage/Schema.h"
#include "storage/TableView.h"

namespace korvane::storage {

// The encrypted database file: one connection, owned for the object's life.
// Opening sets the key before anything else, then reads the schema once to
// prove the key right; a failed open changes nothing on disk.
//
// Threads: a connection, and every view opened from it, is used by one thread
// at a time. The application writes through its one connection on the
// interface thread only; a worker that reads opens a read-only connection of
// its own with OpenReader() and may hand the views it opened to the interface
// thread when it is done, or hand over only the rows it read (ReadRows) for a
// view of the interface thread's connection to show and change (OpenRows,
// TableView::Adopt). (Per-connection state such as the last inserted row
// id, the change count and the last error message therefore always belongs to
// the thread that made it.)
class Database {
public:
    // Opens an existing file, adding the tables of AddedTables() it lacks. Throws StorageError: MissingFile,
    // CannotOpen, WrongKeyOrNotDatabase (wrong password, or not a database at all) or SchemaMismatch (a
    // database, but not with this program's tables). Each message names the file and the cause.
    static Database Open(const std::filesystem::path& file, const std::string& password);

    // Creates a new file holding every table, empty. Throws AlreadyExists when
    // the file is there; removes what it created when it fails later.
    static Database Create(const std::filesystem::path& file, const std::string& password);

    const std::filesystem::path& File() const noexcept { return m_file; }

    // A second connection to the same file that can only read, for a worker
    // thread. Throws StorageError like Open.
    Database OpenReader() const;

    // A view over one whole table, in the order the rows were added.
    TableView OpenTable(std::string_view table, ViewAccess access = ViewAccess::ReadWrite) const;

    // A view that reads as `options` say: only the rows that pass the filter, and with the list
    // only the columns named (the others for one row when asked for).
    TableView OpenTable(std::string_view table, const ReadOptions& options,
                        ViewAccess access = ViewAccess::ReadWrite) const;

    // A view of the one row with that rowid (TableView::RowId), or an empty view; with the derived
    // columns given (ReadOptions::derived).
    TableView OpenRow(std::string_view table, std::int64_t rowId, ViewAccess access = ViewAccess::ReadWrite,
                      const std::vector<ColumnDef>& derived = {}) const;

    // A view of the row whose unique key columns (TableDef::uniqueKey, in that order) hold exactly
    // these texts, or an empty view; found through the key's index, so nothing else is read.
    TableView OpenRowByKey(std::string_view table, std::vector<std::string> key,
                           ViewAccess access = ViewAccess::ReadWrite) const;

    // A view of the rows whose columns of one of the table's lookups (TableDef::indexes, named in its
    // order) hold exactly these texts, found through its index (TableView::OfIndex).
    TableView OpenRowsByIndex(std::string_view table, std::vector<std::string> columns,
                              std::vector<std::string> key, ViewAccess access = ViewAccess::ReadWrite) const;

    // The rows a view with `options` would show, read over this connection for a view of another
    // connection (see RowSet): a worker reads with its OpenReader() database and the interface
    // thread shows them with OpenRows or TableView::Adopt.
    RowSet ReadRows(std::string_view table, const ReadOptions& options) const;

    // A view of this connection over rows read on another.
    TableView OpenRows(RowSet rows, ViewAccess access = ViewAccess::ReadWrite) const;

    // A view over "select * from Table [where ...] [order by ...]"; the
    // statement is parsed by the view (see SelectStatement), not by the engine.
    TableView OpenQuery(std::string_view select, ViewAccess access = ViewAccess::ReadWrite) const;

    // Removes every row of one table.
    void ClearTable(std::string_view table);

    std::shared_ptr<Connection> SharedConnection() const noexcept { return m_connection; }

private:
    Database(std::filesystem::path file, std::string password, std::shared_ptr<Connection> connection);

    static std::shared_ptr<Connection> Unlock(const std::filesystem::path& file, Connection::Mode mode,
                                              const std::string& password);
    void CheckSchema() const;
    // Checks the columns of one table; false when the file has no such table.
    bool CheckColumns(const TableDef& table) const;
    void AddMissingTables() const;
    // Creates the table with its indexes.
    void CreateTable(const TableDef& table) const;
    void CheckUniqueKey(const TableDef& table) const;

    std::filesystem::path m_file;
    std::string m_password;  // for OpenReader
    std::shared_ptr<Connection> m_connection;
};

}  // namespace korvane::storage
