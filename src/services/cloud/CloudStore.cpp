#include "services/cloud/CloudStore.h"

#include "services/cloud/CloudProtocol.h"
#include "storage/Connection.h"
#include "storage/Statement.h"
#include "storage/StorageError.h"
#include "storage/Transaction.h"

namespace korvane::services::cloud {

namespace {

using storage::ErrorKind;
using storage::Statement;
using storage::StorageError;

// Raised whenever the tables change; the upload tables follow the key lists of CloudProtocol.
constexpr std::int64_t kSchemaVersion = 1;

constexpr const char* kNow = "strftime('%Y-%m-%d %H:%M:%f', 'now')";

std::string UploadTableSql(const std::string& table, const std::vector<UploadKey>& keys, bool withAccuracy) {
    std::string sql =
        "CREATE TABLE " + table +
        " (Id INTEGER PRIMARY KEY AUTOINCREMENT, ReceivedAt TEXT NOT NULL, UserID TEXT NOT NULL";
    for (const UploadKey& key : keys) sql += ", " + key.name + " TEXT NOT NULL";
    if (withAccuracy) sql += ", ForecastAccuracyValue REAL NOT NULL";
    return sql + ");\n";
}

std::string InsertUploadSql(const std::string& table, const std::vector<UploadKey>& keys, bool withAccuracy) {
    std::string columns = "ReceivedAt, UserID";
    std::string values = std::string(kNow) + ", ?";
    for (const UploadKey& key : keys) {
        columns += ", " + key.name;
        values += ", ?";
    }
    if (withAccuracy) {
        columns += ", ForecastAccuracyValue";
        values += ", ?";
    }
    return "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")";
}

std::string ReportSql() {
    std::string columns;
    for (const std::string& name : ReportAttributes()) columns += (columns.empty() ? "" : ", ") + name;
    return "SELECT " + columns +
           " FROM ForecastUpload"
           " WHERE Id IN (SELECT MAX(Id) FROM ForecastUpload"
           " GROUP BY KorvaneID, StockCode, ForecastType, TrainEndDate)"
           " AND (?1 IS NULL OR StockType = ?1) AND (?2 IS NULL OR ForecastType = ?2)"
           " ORDER BY ForecastDate DESC, ForecastAccuracyValue DESC, StockType, StockCode, ForecastType,"
           " TrainEndDate, KorvaneID, Id DESC"
           " LIMIT " +
           std::to_string(kReportRecords);
}

std::int64_t SingleInteger(storage::Connection& connection, const char* sql) {
    Statement query(connection.Handle(), sql);
    return query.Step() ? query.ColumnInteger(0) : 0;
}

void BindOptional(Statement& statement, int index, std::optional<std::string_view> text) {
    if (text) {
        statement.BindText(index, *text);
    } else {
        statement.BindNull(index);
    }
}

}  // namespace

CloudStore::CloudStore(const std::filesystem::path& file)
    : m_connection(std::make_shared<storage::Connection>(file, true)) {
    try {
        CreateOrCheckSchema(file);
    } catch (const StorageError& e) {
        if (e.Kind() != ErrorKind::WrongKeyOrNotDatabase) throw;
        throw StorageError(ErrorKind::SchemaMismatch,
                           "文件“" + file.string() + "”不是 SQLite 数据库，不能用作云报表服务的数据文件");
    }
}

CloudStore::~CloudStore() = default;

void CloudStore::CreateOrCheckSchema(const std::filesystem::path& file) {
    storage::Connection& db = *m_connection;
    db.Execute("PRAGMA foreign_keys = ON", "打开云报表数据文件");
    storage::Transaction transaction(m_connection);
    const std::int64_t version = SingleInteger(db, "PRAGMA user_version");
    if (version == kSchemaVersion) return;
    if (version != 0 || SingleInteger(db, "SELECT COUNT(*) FROM sqlite_master") != 0)
        throw StorageError(
            ErrorKind::SchemaMismatch,
            "文件“" + file.string() + "”不是本版本 korvane-cloud 的数据文件（其中已有别的数据表）");
    std::string sql =
        "CREATE TABLE Account (UserID TEXT PRIMARY KEY, PasswordHash TEXT NOT NULL, CreatedAt TEXT NOT "
        "NULL);\n"
        "CREATE TABLE Client (KorvaneID TEXT PRIMARY KEY,"
        " UserID TEXT NOT NULL REFERENCES Account(UserID) ON DELETE CASCADE, RegisteredAt TEXT NOT NULL);\n";
    sql += UploadTableSql("ForecastUpload", ForecastUploadKeys(), true);
    sql +=
        "CREATE INDEX ForecastUploadEntry ON ForecastUpload (KorvaneID, StockCode, ForecastType, "
        "TrainEndDate, Id);\n";
    sql += UploadTableSql("TestUpload", TestUploadKeys(), false);
    sql += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
    db.Execute(sql, "创建云报表数据表");
    transaction.Commit();
}

bool CloudStore::AddAccount(std::string_view userId, std::string_view passwordHash,
                            std::string_view korvaneId) {
    const std::lock_guard lock(m_mutex);
    storage::Transaction transaction(m_connection);
    Statement insert(
        m_connection->Handle(),
        std::string("INSERT INTO Account (UserID, PasswordHash, CreatedAt) VALUES (?, ?, ") + kNow + ")");
    insert.BindText(1, userId);
    insert.BindText(2, passwordHash);
    try {
        insert.Step();
    } catch (const StorageError& e) {
        if (e.Kind() == ErrorKind::KeyViolation) return false;
        throw;
    }
    if (!korvaneId.empty()) {
        Statement assign(
            m_connection->Handle(),
            std::string("INSERT OR REPLACE INTO Client (KorvaneID, UserID, RegisteredAt) VALUES (?, ?, ") +
                kNow + ")");
        assign.BindText(1, korvaneId);
        assign.BindText(2, userId);
        assign.Step();
    }
    transaction.Commit();
    return true;
}

bool CloudStore::SetPasswordHash(std::string_view userId, std::string_view passwordHash) {
    const std::lock_guard lock(m_mutex);
    Statement update(m_connection->Handle(), "UPDATE Account SET PasswordHash = ? WHERE UserID = ?");
    update.BindText(1, passwordHash);
    update.BindText(2, userId);
    update.Step();
    Statement changed(m_connection->Handle(), "SELECT changes()");
    return changed.Step() && changed.ColumnInteger(0) > 0;
}

std::optional<std::string> CloudStore::PasswordHashOf(std::string_view userId) const {
    const std::lock_guard lock(m_mutex);
    Statement query(m_connection->Handle(), "SELECT PasswordHash FROM Account WHERE UserID = ?");
    query.BindText(1, userId);
    if (!query.Step()) return std::nullopt;
    return query.ColumnText(0);
}

bool CloudStore::AssignKorvaneId(std::string_view korvaneId, std::string_view userId) {
    const std::lock_guard lock(m_mutex);
    storage::Transaction transaction(m_connection);
    Statement account(m_connection->Handle(), "SELECT 1 FROM Account WHERE UserID = ?");
    account.BindText(1, userId);
    if (!account.Step()) return false;
    Statement assign(
        m_connection->Handle(),
        std::string("INSERT OR REPLACE INTO Client (KorvaneID, UserID, RegisteredAt) VALUES (?, ?, ") + kNow +
            ")");
    assign.BindText(1, korvaneId);
    assign.BindText(2, userId);
    assign.Step();
    transaction.Commit();
    return true;
}

std::optional<std::string> CloudStore::OwnerOf(std::string_view korvaneId) const {
    const std::lock_guard lock(m_mutex);
    Statement query(m_connection->Handle(), "SELECT UserID FROM Client WHERE KorvaneID = ?");
    query.BindText(1, korvaneId);
    if (!query.Step()) return std::nullopt;
    return query.ColumnText(0);
}

void CloudStore::AddForecastUpload(const std::vector<std::string>& values, std::string_view userId,
                                   double accuracy) {
    const auto& keys = ForecastUploadKeys();
    if (values.size() != keys.size())
        throw StorageError(ErrorKind::Conversion, "预测上传的取值个数与字段个数不符");
    static const std::string sql = InsertUploadSql("ForecastUpload", keys, true);
    const std::lock_guard lock(m_mutex);
    Statement insert(m_connection->Handle(), sql);
    int index = 1;
    insert.BindText(index++, userId);
    for (const std::string& value : values) insert.BindText(index++, value);
    insert.BindDouble(index, accuracy);
    insert.Step();
}

void CloudStore::AddTestUpload(const std::vector<std::string>& values, std::string_view userId) {
    const auto& keys = TestUploadKeys();
    if (values.size() != keys.size())
        throw StorageError(ErrorKind::Conversion, "评测上传的取值个数与字段个数不符");
    static const std::string sql = InsertUploadSql("TestUpload", keys, false);
    const std::lock_guard lock(m_mutex);
    Statement insert(m_connection->Handle(), sql);
    int index = 1;
    insert.BindText(index++, userId);
    for (const std::string& value : values) insert.BindText(index++, value);
    insert.Step();
}

std::vector<std::vector<std::string>> CloudStore::Report(std::optional<std::string_view> stockType,
                                                         std::optional<std::string_view> forecastType) const {
    static const std::string sql = ReportSql();
    const int columns = static_cast<int>(ReportAttributes().size());
    std::vector<std::vector<std::string>> records;
    const std::lock_guard lock(m_mutex);
    Statement query(m_connection->Handle(), sql);
    BindOptional(query, 1, stockType);
    BindOptional(query, 2, forecastType);
    while (query.Step()) {
        std::vector<std::string>& record = records.emplace_back();
        record.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) record.push_back(query.ColumnText(c));
    }
    return records;
}

CloudStore::Counts CloudStore::Count() const {
    const std::lock_guard lock(m_mutex);
    storage::Connection& db = *m_connection;
    return {SingleInteger(db, "SELECT COUNT(*) FROM Account"),
            SingleInteger(db, "SELECT COUNT(*) FROM Client"),
            SingleInteger(db, "SELECT COUNT(*) FROM ForecastUpload"),
            SingleInteger(db, "SELECT COUNT(*) FROM TestUpload")};
}

}  // namespace korvane::services::cloud
