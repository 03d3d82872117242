/*
 * Wraps one SQLite prepared statement. The constructor compiles the SQL, the Bind methods fill its
 * numbered parameters, Step walks the result rows and the Column methods copy values out of the
 * current row. Reset returns the statement to its start with every parameter cleared, so it can
 * run again. Every engine failure becomes a StorageError through ThrowEngineError. Its message
 * joins what was being done, a Chinese cause chosen from the primary result code, and the engine's
 * own text.
 */
#include "storage/Statement.h"

#include <sqlcipher/sqlite3.h>

#include <limits>

#include "storage/StorageError.h"

namespace korvane::storage {

namespace {

int ByteCount(std::string_view bytes) {
    // The engine's calls take byte counts as int, so longer data is refused before any call is
    // made.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw StorageError(ErrorKind::Conversion, "数据过大，无法保存（超过 2 GB）");
    return static_cast<int>(bytes.size());
}

const char* CauseOf(int rc) {
    // Masking keeps only the primary code, so extended codes such as a particular I/O error share
    // their family's text.
    switch (rc & 0xFF) {
        case SQLITE_READONLY:
            return "数据库文件是只读的";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "数据库文件正被其他程序占用";
        case SQLITE_FULL:
            return "磁盘空间已满";
        case SQLITE_IOERR:
            return "读写数据库文件时出错";
        case SQLITE_CORRUPT:
            return "数据库文件已损坏";
        case SQLITE_NOTADB:
            return "密码错误或该文件不是数据库";
        case SQLITE_CANTOPEN:
            return "无法打开数据库文件";
        case SQLITE_PERM:
            return "没有访问数据库文件的权限";
        case SQLITE_CONSTRAINT:
            return "数据违反了数据表的约束";
        default:
            return "数据库出错";
    }
}

}  // namespace

void ThrowEngineError(sqlite3* db, int rc, std::string_view context) {
    // With a connection, its latest error message is more specific; without one, only the code's
    // generic text is available.
    const std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const ErrorKind kind =
        (rc & 0xFF) == SQLITE_NOTADB ? ErrorKind::WrongKeyOrNotDatabase : ErrorKind::Database;
    throw StorageError(kind, std::string(context) + "失败：" + CauseOf(rc) + "（" + detail + "）");
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
    sqlite3_stmt* raw = nullptr;
    // Passing the byte count means the text need not end with a zero byte; only the first
    // statement in the text is compiled.
    const int rc = sqlite3_prepare_v2(db, sql.data(), ByteCount(sql), &raw, nullptr);
    // The handle is owned before rc is checked, so whatever prepare returned is finalized when the
    // throw unwinds the already constructed member.
    m_statement.reset(raw);
    if (rc != SQLITE_OK) ThrowEngineError(db, rc, "准备数据库语句");
}

void Statement::Check(int rc) const {
    if (rc != SQLITE_OK) ThrowEngineError(m_db, rc, "绑定参数");
}

void Statement::BindNull(int index) {
    Check(sqlite3_bind_null(m_statement.get(), index));
}

void Statement::BindInteger(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(m_statement.get(), index, value));
}

void Statement::BindDouble(int index, double value) {
    Check(sqlite3_bind_double(m_statement.get(), index, value));
}

void Statement::BindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes the engine copy the bytes, so the view may end right after the call;
    // BindBlob works the same way.
    Check(sqlite3_bind_text(m_statement.get(), index, text.data(), ByteCount(text), SQLITE_TRANSIENT));
}

void Statement::BindBlob(int index, std::string_view bytes) {
    Check(sqlite3_bind_blob(m_statement.get(), index, bytes.data(), ByteCount(bytes), SQLITE_TRANSIENT));
}

void Statement::BindValue(int index, const Value& value, bool asBlob) {
    // The checks run in this order. Anything that is not an integer, a double or a string,
    // including an empty value, binds NULL.
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return BindInteger(index, *integer);
    if (const auto* number = std::get_if<double>(&value)) return BindDouble(index, *number);
    if (const auto* text = std::get_if<std::string>(&value))
        return asBlob ? BindBlob(index, *text) : BindText(index, *text);
    BindNull(index);
}

bool Statement::Step() {
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The extended code separates unique and primary-key refusals, which become KeyViolation for
    // callers that expect duplicates. Other failures keep the extended code for the message.
    const int extended = sqlite3_extended_errcode(m_db);
    if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY)
        throw StorageError(ErrorKind::KeyViolation, sqlite3_errmsg(m_db));
    ThrowEngineError(m_db, extended, "执行数据库语句");
}

void Statement::Reset() {
    sqlite3_reset(m_statement.get());
    // Clearing the bindings after the reset means each reuse starts with every parameter NULL.
    sqlite3_clear_bindings(m_statement.get());
}

int Statement::ColumnCount() const {
    return sqlite3_column_count(m_statement.get());
}

bool Statement::ColumnIsNull(int column) const {
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::ColumnInteger(int column) const {
    return sqlite3_column_int64(m_statement.get(), column);
}

double Statement::ColumnDouble(int column) const {
    return sqlite3_column_double(m_statement.get(), column);
}

std::string Statement::ColumnText(int column) const {
    // The text is requested before its byte count, so the count is the length of the text form. A
    // NULL cell gives a null pointer and so an empty string. The bytes are copied because the
    // pointer lasts only until the next step or reset.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::string Statement::ColumnBlob(int column) const {
    // An empty blob can also come back as a null pointer, which gives an empty string.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement.get(), column));
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

Value Statement::ColumnValue(int column) const {
    // Dispatches on the cell's storage class, so the Value follows what was stored rather than the
    // declared column type; NULL becomes the empty value.
    switch (sqlite3_column_type(m_statement.get(), column)) {
        case SQLITE_INTEGER:
            return ColumnInteger(column);
        case SQLITE_FLOAT:
            return ColumnDouble(column);
        case SQLITE_TEXT:
            return ColumnText(column);
        case SQLITE_BLOB:
            return ColumnBlob(column);
        default:
            return std::monostate{};
    }
}

}  // namespace korvane::storage
