/*
 * Opens, creates and checks the encrypted database file and hands out views over its tables. Open
 * and Create both go through Unlock, which sets the key and proves it with a first read. Open then
 * checks every table of AllTables() before AddMissingTables may write anything. Create builds all
 * tables in one transaction and deletes the file on any failure. Each view receives the shared
 * connection, so it keeps the handle open by itself.
 */
#include "storage/Database.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "storage/Schema.h"
#include "storage/SelectStatement.h"
#include "storage/Statement.h"
#include "storage/StorageError.h"
#include "storage/Transaction.h"

namespace korvane::storage {

namespace {

std::string Quoted(const std::filesystem::path& file) {
    return "“" + file.string() + "”";
}

// Only ASCII letters change; other bytes, including multibyte characters, pass through unchanged.
std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Names are resolved against the program's table definitions, so only a known table reaches the
// SQL built from it.
const TableDef& RequireTable(std::string_view name) {
    const TableDef* table = FindTable(name);
    if (table == nullptr)
        throw StorageError(ErrorKind::UnknownTable, "没有名为“" + std::string(name) + "”的数据表");
    return *table;
}

}  // namespace

Database::Database(std::filesystem::path file, std::string password, std::shared_ptr<Connection> connection)
    : m_file(std::move(file)), m_password(std::move(password)), m_connection(std::move(connection)) {}

std::shared_ptr<Connection> Database::Unlock(const std::filesystem::path& file, Connection::Mode mode,
                                             const std::string& password) {
    // Checked before any connection exists, so in Create mode no file is made for an empty
    // password.
    if (password.empty())
        throw StorageError(ErrorKind::Settings,
                           "数据库密码为空：不能打开或创建没有加密的数据库文件" + Quoted(file));
    auto connection = std::make_shared<Connection>(file, mode);
    sqlite3* db = connection->Handle();
    // The key must be set before the first read of the file.
    if (sqlite3_key(db, password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        throw StorageError(ErrorKind::CannotOpen, "无法打开数据库文件" + Quoted(file) + "：设置密码失败");
    // The first read decrypts page 1; a wrong key or a file that is no
    // database fails here, before anything could be written.
    const int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int extended = sqlite3_extended_errcode(db);
        // The low eight bits of an extended code hold the primary code, so every NOTADB variant
        // lands here.
        if ((extended & 0xFF) == SQLITE_NOTADB)
            throw StorageError(
                ErrorKind::WrongKeyOrNotDatabase,
                "无法打开数据库文件" + Quoted(file) +
                    "：密码错误或该文件不是数据库（密码取自 korvane.ini 的 DatabasePassword 设置）");
        // Any other engine failure is rethrown as CannotOpen, keeping the message ThrowEngineError
        // built.
        try {
            ThrowEngineError(db, extended, "读取数据库文件" + Quoted(file));
        } catch (const StorageError& e) {
            throw StorageError(ErrorKind::CannotOpen, e.what());
        }
    }
    return connection;
}

Database Database::Open(const std::filesystem::path& file, const std::string& password) {
    std::error_code ec;
    // With the error_code overload, a failed lookup yields a status that does not exist, which is
    // reported as MissingFile instead of throwing.
    const auto status = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(status))
        throw StorageError(ErrorKind::MissingFile, "找不到数据库文件" + Quoted(file) +
                                                       "：文件不存在（可用“korvane-cli db init”创建）");
    if (std::filesystem::is_directory(status))
        throw StorageError(ErrorKind::CannotOpen, "无法打开数据库文件" + Quoted(file) + "：这是一个文件夹");
    // The schema is checked before AddMissingTables, so a foreign or mismatched file is refused
    // before anything is written to it.
    Database database(file, password, Unlock(file, Connection::Mode::ReadWrite, password));
    database.CheckSchema();
    database.AddMissingTables();
    return database;
}

Database Database::OpenReader() const {
    // Read-only mode means Unlock never creates or writes the file; the schema is not checked
    // again here.
    return Database(m_file, m_password, Unlock(m_file, Connection::Mode::ReadOnly, m_password));
}

Database Database::Create(const std::filesystem::path& file, const std::string& password) {
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as existing and is left
    // alone.
    if (std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
        throw StorageError(ErrorKind::AlreadyExists, "数据库文件" + Quoted(file) + "已存在，未做任何改动");
    try {
        Database database(file, password, Unlock(file, Connection::Mode::Create, password));
        // A pointer map (kept by incremental auto-vacuum, which must be chosen before the first
        // table) tells the engine where each overflow page of a row lies, so that reading the
        // columns stored after the model blobs skips the blobs' pages instead of decrypting each
        // one to follow the chain. Free pages stay in the file as without it.
        database.m_connection->Execute("PRAGMA auto_vacuum = INCREMENTAL", "创建数据库文件");
        Transaction transaction(database.m_connection);
        // Tables of both lists are created inside the one transaction, so a failure commits no
        // partial schema.
        for (const auto* tables : {&AllTables(), &AddedTables()})
            for (const TableDef& table : *tables) database.CreateTable(table);
        transaction.Commit();
        return database;
    } catch (...) {
        std::filesystem::remove(file, ec);
        std::filesystem::remove(std::filesystem::path(file.string() + "-journal"), ec);
        throw;
    }
}

void Database::CheckSchema() const {
    for (const TableDef& table : AllTables()) {
        if (!CheckColumns(table))
            throw StorageError(ErrorKind::SchemaMismatch, "数据库文件" + Quoted(m_file) + "中缺少数据表 " +
                                                              table.name + "，它不是本程序的数据库");
        CheckUniqueKey(table);
    }
}

bool Database::CheckColumns(const TableDef& table) const {
    std::vector<std::pair<std::string, std::string>> expected;
    // The auto key comes first as INTEGER, then the defined columns in order; the file must list
    // the same names and types in that order, ignoring ASCII case.
    if (!table.autoKey.empty()) expected.emplace_back(table.autoKey, "INTEGER");
    for (const ColumnDef& column : table.columns) expected.emplace_back(column.name, DeclaredType(column));

    Statement info(m_connection->Handle(), "PRAGMA table_info(" + QuoteIdentifier(table.name) + ")");
    std::size_t index = 0;
    // table_info returns one row per column, with the name at index 1 and the declared type at
    // index 2.
    while (info.Step()) {
        const std::string name = info.ColumnText(1);
        const std::string type = info.ColumnText(2);
        // With two expected columns and a file table of three, the third row arrives at index 2
        // and is reported as an extra column.
        if (index >= expected.size())
            throw StorageError(ErrorKind::SchemaMismatch, "数据库文件" + Quoted(m_file) + "的数据表 " +
                                                              table.name + " 多出了列 " + name);
        if (!EqualsIgnoringAsciiCase(name, expected[index].first) ||
            !EqualsIgnoringAsciiCase(type, expected[index].second))
            throw StorageError(ErrorKind::SchemaMismatch,
                               "数据库文件" + Quoted(m_file) + "的数据表 " + table.name + " 第 " +
                                   std::to_string(index + 1) + " 列应为 " + expected[index].first + "（" +
                                   expected[index].second + "），实际为 " + name + "（" + type + "）");
        ++index;
    }
    // No rows means the table is absent, which callers handle differently from a mismatch.
    if (index == 0) return false;
    // A file table holding only the first of two expected columns stops at index 1 and names the
    // second as missing.
    if (index < expected.size())
        throw StorageError(ErrorKind::SchemaMismatch, "数据库文件" + Quoted(m_file) + "的数据表 " +
                                                          table.name + " 缺少列 " + expected[index].first);
    return true;
}

void Database::AddMissingTables() const {
    // Only a file that lacks a table is written to: opening an up-to-date file changes nothing.
    for (const TableDef& table : AddedTables()) {
        // True means present and matching; a mismatched table throws inside CheckColumns, so only
        // absent tables reach CreateTable.
        if (CheckColumns(table)) continue;
        // A table and its indexes together, so that a table is never there without them.
        Transaction transaction(m_connection);
        CreateTable(table);
        transaction.Commit();
    }
}

void Database::CreateTable(const TableDef& table) const {
    m_connection->Execute(CreateTableSql(table), "创建数据表");
    // Indexes are created after the table they cover.
    for (const std::string& index : CreateIndexSql(table)) m_connection->Execute(index, "创建数据表的索引");
}

void Database::CheckUniqueKey(const TableDef& table) const {
    if (table.uniqueKey.empty()) return;
    // The adding windows rely on the database refusing duplicates, so the key must be there exactly:
    // a unique index over precisely these columns, whatever its name or the order of its columns.
    sqlite3* db = m_connection->Handle();
    std::vector<std::string> wanted;
    for (const std::string& name : table.uniqueKey) wanted.push_back(Lowered(name));
    // Lowercased, sorted names make the comparison ignore column order and case: a key of Code and
    // Type matches an index on (type, code).
    std::sort(wanted.begin(), wanted.end());

    std::vector<std::string> uniqueIndexes;
    Statement list(db, "PRAGMA index_list(" + QuoteIdentifier(table.name) + ")");
    // index_list gives the unique flag at index 2 and the partial flag at index 4; partial indexes
    // are skipped because they leave some rows unchecked.
    while (list.Step())
        if (list.ColumnInteger(2) == 1 && list.ColumnInteger(4) == 0)
            uniqueIndexes.push_back(list.ColumnText(1));
    for (const std::string& index : uniqueIndexes) {
        std::vector<std::string> columns;
        // index_info names each indexed column at index 2.
        Statement info(db, "PRAGMA index_info(" + QuoteIdentifier(index) + ")");
        while (info.Step()) columns.push_back(Lowered(info.ColumnText(2)));
        std::sort(columns.begin(), columns.end());
        // One unique index with exactly these columns is enough; an index with extra columns does
        // not match, because duplicates in the key alone could then pass.
        if (columns == wanted) return;
    }
    // The key names are joined in their defined order for the message.
    std::string names;
    for (const std::string& name : table.uniqueKey) names += (names.empty() ? "" : "、") + name;
    throw StorageError(ErrorKind::SchemaMismatch, "数据库文件" + Quoted(m_file) + "的数据表 " + table.name +
                                                      " 缺少唯一约束（" + names +
                                                      "），无法防止重复记录，它不是本程序的数据库");
}

TableView Database::OpenTable(std::string_view table, ViewAccess access) const {
    // Each view gets the shared connection, so it can outlive this object.
    return TableView(m_connection, RequireTable(table), Filter(), SortOrder(), access);
}

TableView Database::OpenTable(std::string_view table, const ReadOptions& options, ViewAccess access) const {
    return TableView(m_connection, RequireTable(table), Filter(), SortOrder(), access, options);
}

TableView Database::OpenRow(std::string_view table, std::int64_t rowId, ViewAccess access,
                            const std::vector<ColumnDef>& derived) const {
    return TableView::OfRow(m_connection, RequireTable(table), rowId, access, derived);
}

TableView Database::OpenRowByKey(std::string_view table, std::vector<std::string> key,
                                 ViewAccess access) const {
    return TableView::OfKey(m_connection, RequireTable(table), std::move(key), access);
}

TableView Database::OpenRowsByIndex(std::string_view table, std::vector<std::string> columns,
                                    std::vector<std::string> key, ViewAccess access) const {
    return TableView::OfIndex(m_connection, RequireTable(table), std::move(columns), std::move(key), access);
}

RowSet Database::ReadRows(std::string_view table, const ReadOptions& options) const {
    return storage::ReadRows(*m_connection, RequireTable(table), options);
}

TableView Database::OpenRows(RowSet rows, ViewAccess access) const {
    return TableView(m_connection, std::move(rows), access);
}

TableView Database::OpenQuery(std::string_view select, ViewAccess access) const {
    // The text is parsed by SelectStatement and never sent to the engine; its table, filter and
    // order build an ordinary view.
    SelectStatement statement = SelectStatement::Parse(select);
    return TableView(m_connection, *statement.table, std::move(statement.where), std::move(statement.orderBy),
                     access);
}

void Database::ClearTable(std::string_view table) {
    // The quoted name comes from the table definition, not from the caller's text.
    m_connection->Execute("DELETE FROM " + QuoteIdentifier(RequireTable(table).name), "清空数据表");
}

}  // namespace korvane::storage
