/*
 * Owns one engine handle and lends prepared statements from a small cache. The handle is opened in
 * the requested mode with serialized threading and a two-second busy wait. Borrow hands out a
 * Lease that owns its statement, and the Lease's destructor files it back in m_idle. Install
 * registers program functions that m_functions keeps alive, and CallProgramFunction converts
 * between engine values and Value when the engine calls one. Execute runs fixed texts and turns
 * failures into StorageError.
 */
#include "storage/Connection.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <exception>
#include <string>

#include "storage/Filter.h"
#include "storage/Schema.h"
#include "storage/Statement.h"
#include "storage/StorageError.h"

namespace korvane::storage {

// unique_ptr calls this only for a non-null handle; close_v2 defers the real close while any
// statement is still unfinalized.
void Connection::Closer::operator()(sqlite3* db) const noexcept {
    sqlite3_close_v2(db);
}

Connection::Connection(const std::filesystem::path& file, Mode mode) {
    sqlite3* raw = nullptr;
    const int access = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
                       : mode == Mode::Create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                              : SQLITE_OPEN_READWRITE;
    // FULLMUTEX opens the handle in serialized mode, so the engine itself locks around each call
    // on it.
    const int flags = access | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(file.string().c_str(), &raw, flags, nullptr);
    // Owned before rc is checked because the engine may return a handle even when opening fails,
    // and that handle must still be closed when the throw below unwinds.
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        // Without a handle, only the generic text for the code is available.
        const std::string detail = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw StorageError(ErrorKind::CannotOpen,
                           "无法打开数据库文件“" + file.string() + "”：文件无法读写（" + detail + "）");
    }
    // Calls on this handle now report extended result codes instead of only the primary ones.
    sqlite3_extended_result_codes(raw, 1);
    // A user's own tool may hold the file for a moment; wait instead of failing at once.
    sqlite3_busy_timeout(raw, 2000);
    // Views hand their filters to the engine as calls of the filter's own matcher.
    RegisterFilterFunctions(raw);
}

// The engine leaves autocommit mode while a BEGIN is in force, so zero means a transaction is
// open.
bool Connection::InTransaction() const noexcept {
    return sqlite3_get_autocommit(m_db.get()) == 0;
}

// Members go in reverse order: idle statements are finalized first, then the handle is closed, and
// only then are the function objects it pointed to released.
Connection::~Connection() = default;

namespace {
// Enough for the reads a window repeats; more would only hold memory in the engine.
constexpr std::size_t kIdleStatements = 8;
}  // namespace

Connection::Lease::Lease(Connection& connection, std::string sql,
                         std::unique_ptr<Statement> statement) noexcept
    : m_connection(&connection), m_sql(std::move(sql)), m_statement(std::move(statement)) {}

Connection::Lease::~Lease() {
    // A moved-from Lease has no statement and gives nothing back.
    if (!m_statement) return;
    // Reset before storing, so the next borrower starts at the first row with no bindings left
    // over.
    m_statement->Reset();
    auto& idle = m_connection->m_idle;
    for (const auto& entry : idle)
        if (entry.first == m_sql) return;  // a second copy, prepared while the first was lent
    // The oldest entry sits at the front; with eight idle, giving back a ninth text drops the
    // front one and the count stays at eight.
    if (idle.size() == kIdleStatements) idle.erase(idle.begin());
    idle.emplace_back(std::move(m_sql), std::move(m_statement));
}

Connection::Lease Connection::Borrow(std::string sql) {
    // A match leaves m_idle while lent, so two leases never share one statement; a second Borrow
    // of the same text in the meantime prepares a fresh one.
    for (auto entry = m_idle.begin(); entry != m_idle.end(); ++entry) {
        if (entry->first != sql) continue;
        std::unique_ptr<Statement> statement = std::move(entry->second);
        m_idle.erase(entry);
        return Lease(*this, std::move(sql), std::move(statement));
    }
    auto statement = std::make_unique<Statement>(m_db.get(), sql);
    return Lease(*this, std::move(sql), std::move(statement));
}

namespace {

// Text and blob both become a std::string of the exact byte count; NULL and any other type become
// the empty Value.
Value ArgumentValue(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_value_int64(value));
        case SQLITE_FLOAT:
            return sqlite3_value_double(value);
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // The pointer is fetched before the size, as the engine requires for the count to
            // match these bytes; a zero-length blob gives a null pointer, hence the empty string.
            const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
            const int size = sqlite3_value_bytes(value);
            return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
        }
        default:
            return std::monostate{};
    }
}

// The engine's call of a program function: no exception crosses into the engine.
void CallProgramFunction(sqlite3_context* context, int count, sqlite3_value** values) noexcept {
    // This is the pointer Install registered, and m_functions keeps it valid for as long as the
    // handle lives.
    const auto* function = static_cast<const SqlFunction*>(sqlite3_user_data(context));
    try {
        std::vector<Value> arguments;
        arguments.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) arguments.push_back(ArgumentValue(values[i]));
        const Value result = function->body(arguments);
        // Each alternative maps to its result call, and anything else gives SQL NULL; text uses
        // SQLITE_TRANSIENT so the engine copies it before result goes away.
        if (const auto* integer = std::get_if<std::int64_t>(&result))
            sqlite3_result_int64(context, *integer);
        else if (const auto* number = std::get_if<double>(&result))
            sqlite3_result_double(context, *number);
        else if (const auto* text = std::get_if<std::string>(&result))
            sqlite3_result_text(context, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        else
            sqlite3_result_null(context);
    } catch (const std::exception& error) {
        // With length -1 the engine reads the message up to its terminating zero, and the calling
        // statement fails with it.
        sqlite3_result_error(context, error.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "程序函数出错", -1);
    }
}

}  // namespace

void Connection::Install(const std::shared_ptr<const SqlFunction>& function) {
    if (!function) return;
    // Engine function names ignore ASCII case, so the same object, or a name differing only in
    // case, counts as installed and nothing happens.
    const bool installed = std::any_of(m_functions.begin(), m_functions.end(), [&](const auto& f) {
        return f == function || EqualsIgnoringAsciiCase(f->name, function->name);
    });
    if (installed) return;
    // No destroy callback is given because the shared_ptr pushed below owns the object; const_cast
    // only satisfies the void* user-data parameter.
    const int rc = sqlite3_create_function_v2(
        m_db.get(), function->name.c_str(), function->arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
        const_cast<SqlFunction*>(function.get()), CallProgramFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw StorageError(ErrorKind::Database,
                           "无法为数据库连接注册函数 " + function->name + "（" + sqlite3_errstr(rc) + "）");
    // Stored only after the engine accepted the function.
    m_functions.push_back(function);
}

void Connection::Execute(std::string_view sql, std::string_view context) {
    // Copied because sqlite3_exec needs zero-terminated text, which a string_view need not be.
    const std::string text(sql);
    // With no callback, any rows are discarded, and several statements separated by semicolons run
    // in turn.
    const int rc = sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowEngineError(m_db.get(), sqlite3_extended_errcode(m_db.get()), context);
}

}  // namespace korvane::storage
