#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace korvane::storage {

class Statement;
struct SqlFunction;

// The open database handle, closed when the last owner lets go. The database
// object and every view opened from it share one, so a view stays usable even
// if it outlives the object that opened it.
class Connection {
public:
    enum class Mode { ReadWrite, Create, ReadOnly };

    // Opens `file`: for reading and writing, creating it when missing, or
    // for reading only. Throws StorageError(CannotOpen).
    Connection(const std::filesystem::path& file, Mode mode);
    // For reading and writing; `create` allows a new file.
    Connection(const std::filesystem::path& file, bool create)
        : Connection(file, create ? Mode::Create : Mode::ReadWrite) {}

    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Handle() const noexcept { return m_db.get(); }

    // Makes `function` callable in this connection's statements; a function of that name installed
    // before stays. Throws StorageError(Database) when the engine refuses it.
    void Install(const std::shared_ptr<const SqlFunction>& function);

    // A transaction is open: writes now become part of it (see storage::Transaction).
    bool InTransaction() const noexcept;

    // Runs statements that take no values and return no rows (fixed texts only).
    void Execute(std::string_view sql, std::string_view context);

    // A prepared statement lent by the connection: the reads a view repeats (one row by its key,
    // say) are prepared once instead of each time, which costs as much as the read itself.
    class Lease {
    public:
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // Gives the statement back, reset and with no values bound.
        ~Lease();

        Statement& operator*() const noexcept { return *m_statement; }
        Statement* operator->() const noexcept { return m_statement.get(); }

    private:
        friend class Connection;
        Lease(Connection& connection, std::string sql, std::unique_ptr<Statement> statement) noexcept;

        Connection* m_connection;
        std::string m_sql;
        std::unique_ptr<Statement> m_statement;
    };

    // The statement of `sql` (a text built from the table definitions only), prepared when the
    // connection holds none for it that is not lent out. Throws StorageError like Statement.
    Lease Borrow(std::string sql);

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    // The program's functions installed (the engine holds plain pointers to them); before m_db, so
    // that they outlive the handle.
    std::vector<std::shared_ptr<const SqlFunction>> m_functions;
    std::unique_ptr<sqlite3, Closer> m_db;
    // Statements given back, the most recent last; finalized before the handle closes.
    std::vector<std::pair<std::string, std::unique_ptr<Statement>>> m_idle;
};

}  // namespace korvane::storage
