/*
 * Keeps accounts, the binding of each KorvaneID to one account, and the newest forecast and
 * evaluation upload of each entry in one SQLite file. The constructor makes the file owner-only,
 * opens it, and in one transaction either creates the schema, brings a version 1 or 2 file up to
 * kSchemaVersion, or refuses a file it does not know. Upload tables, insert statements and report
 * queries are built from the key lists of CloudProtocol, so their columns follow those lists. An
 * entry string such as kForecastEntry serves both as a table's UNIQUE constraint and as the
 * columns Put looks up to decide whether an upload counts against the quota. Each public method
 * holds m_mutex for its whole run, and refusals return before any Commit.
 */
#include "services/cloud/CloudStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Raised whenever the tables change, or what they may hold; the upload tables follow the key lists of
// CloudProtocol. Version 3 holds no upload dated outside the market's days and accuracies in one spelling.
constexpr std::int64_t kSchemaVersion = 3;

// An SQL expression, not a value: it is pasted into statements so SQLite stamps each row when it
// is written, as UTC "yyyy-mm-dd hh:mm:ss.sss".
constexpr const char* kNow = "strftime('%Y-%m-%d %H:%M:%f', 'now')";

// What makes an upload one entry: its newest upload replaces the one before.
constexpr const char* kForecastEntry = "KorvaneID, StockCode, ForecastType, TrainEndDate";
// Evaluation entries have no TrainEndDate. Put splits these strings on ", ", so each name must be
// a key name and the names must be separated by exactly a comma and a space.
constexpr const char* kTestEntry = "KorvaneID, StockCode, ForecastType";

// The report's order, and the order of an index for each of its four kinds of restriction (none, stock
// type, forecast type, both): a report reads its first records off an index instead of sorting every entry.
// An empty accuracy is NULL, which SQLite sorts below every number in descending order.
constexpr const char* kReportOrder =
    "ForecastDate DESC, ForecastAccuracyValue DESC, StockType, StockCode, ForecastType, TrainEndDate, "
    "KorvaneID";

// Table and column names are pasted in because SQL cannot bind identifiers. For keys A, B, no
// accuracy and entry "A", it yields "CREATE TABLE T (Id ..., ReceivedAt TEXT NOT NULL, UserID TEXT
// NOT NULL, A TEXT NOT NULL, B TEXT NOT NULL, UNIQUE (A));".
std::string UploadTableSql(const std::string& table, const std::vector<UploadKey>& keys, bool withAccuracy,
                           const char* entry) {
    std::string sql =
        "CREATE TABLE " + table +
        " (Id INTEGER PRIMARY KEY AUTOINCREMENT, ReceivedAt TEXT NOT NULL, UserID TEXT NOT NULL";
    for (const UploadKey& key : keys) sql += ", " + key.name + " TEXT NOT NULL";
    if (withAccuracy) sql += ", ForecastAccuracyValue REAL";
    return sql + ", UNIQUE (" + entry + "));\n";
}

// Each ranking index leads with the equality filters of one ReportSql variant, then the report
// order, so a report can stop at its LIMIT. The two UserID indexes serve Put's per-account count.
std::string IndexesSql() {
    return std::string("CREATE INDEX ForecastRank ON ForecastUpload (") + kReportOrder +
           ");\n"
           "CREATE INDEX ForecastRankByStockType ON ForecastUpload (StockType, " +
           kReportOrder +
           ");\n"
           "CREATE INDEX ForecastRankByForecastType ON ForecastUpload (ForecastType, " +
           kReportOrder +
           ");\n"
           "CREATE INDEX ForecastRankByBoth ON ForecastUpload (StockType, ForecastType, " +
           kReportOrder +
           ");\n"
           "CREATE INDEX ForecastAccount ON ForecastUpload (UserID);\n"
           "CREATE INDEX TestAccount ON TestUpload (UserID);\n";
}

// Inserts an upload, replacing the entry's earlier one (the UNIQUE constraint of the entry decides; the
// SQLite that SQLCipher brings predates upsert).
std::string PutUploadSql(const std::string& table, const std::vector<UploadKey>& keys, bool withAccuracy) {
    // Columns and placeholders grow in step, so the bound parameters run UserID, then the key
    // values in key order, then the accuracy. Put binds them in exactly that order.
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
    // On a conflict, REPLACE deletes the old row and inserts a new one, so a replaced entry gets a
    // new Id and ReceivedAt.
    return "INSERT OR REPLACE INTO " + table + " (" + columns + ") VALUES (" + values + ")";
}

// Numbered parameters keep the stock type at 1 and the forecast type at 2 whichever is present, so
// Report binds by fixed indexes. For (false, true) this gives "... FROM ForecastUpload WHERE
// ForecastType = ?2 ORDER BY ... LIMIT n".
std::string ReportSql(bool byStockType, bool byForecastType) {
    std::string columns;
    // Selected in ReportAttributes order; Report reads the columns back by position.
    for (const std::string& name : ReportAttributes()) columns += (columns.empty() ? "" : ", ") + name;
    std::string where;
    if (byStockType) where += " WHERE StockType = ?1";
    if (byForecastType) where += std::string(byStockType ? " AND" : " WHERE") + " ForecastType = ?2";
    return "SELECT " + columns + " FROM ForecastUpload" + where + " ORDER BY " + kReportOrder + " LIMIT " +
           std::to_string(kReportRecords);
}

// Words are quoted without escaping, so none may hold a single quote. Here it is only given
// kStockTypes and kPriceTypes. {"a", "b"} gives "('a', 'b')".
std::string InList(const auto& words) {
    std::string list;
    for (std::string_view word : words) list += (list.empty() ? "'" : ", '") + std::string(word) + "'";
    return "(" + list + ")";
}

// From the first version, which kept every upload: the newest upload of each entry, without those that
// uploads are refused for now (dates that are no dates, accuracies outside 0 to 100, unknown types).
std::string UpgradeFromVersion1Sql() {
    std::string forecastColumns = "ReceivedAt, UserID";
    for (const UploadKey& key : ForecastUploadKeys()) forecastColumns += ", " + key.name;
    forecastColumns += ", ForecastAccuracyValue";
    std::string testColumns = "ReceivedAt, UserID";
    for (const UploadKey& key : TestUploadKeys()) testColumns += ", " + key.name;
    const std::string types =
        "StockType IN " + InList(kStockTypes) + " AND ForecastType IN " + InList(kPriceTypes);
    // The old tables are renamed so the new ones, with their UNIQUE entries, can take the names
    // while the old rows are still readable for the copy.
    std::string sql =
        "DROP INDEX ForecastUploadEntry;\n"
        "ALTER TABLE ForecastUpload RENAME TO ForecastUploadV1;\n"
        "ALTER TABLE TestUpload RENAME TO TestUploadV1;\n";
    sql += UploadTableSql("ForecastUpload", ForecastUploadKeys(), true, kForecastEntry);
    sql += UploadTableSql("TestUpload", TestUploadKeys(), false, kTestEntry);
    // The highest Id of each entry is kept, then filtered. "date(x) IS x" holds only when SQLite
    // reads x back as the same date; for 'abc', date() is NULL and the row is dropped. A NULL
    // accuracy makes BETWEEN NULL, so such rows are dropped too.
    sql += "INSERT INTO ForecastUpload (" + forecastColumns + ") SELECT " + forecastColumns +
           " FROM ForecastUploadV1 WHERE Id IN (SELECT MAX(Id) FROM ForecastUploadV1 GROUP BY " +
           kForecastEntry + ") AND " + types +
           " AND date(ForecastDate) IS ForecastDate AND date(TrainEndDate) IS TrainEndDate"
           " AND ForecastAccuracyValue BETWEEN 0 AND 100;\n";
    sql += "INSERT INTO TestUpload (" + testColumns + ") SELECT " + testColumns +
           " FROM TestUploadV1 WHERE Id IN (SELECT MAX(Id) FROM TestUploadV1 GROUP BY " + kTestEntry +
           ") AND " + types + ";\n";
    // The old tables go only after both copies, and the indexes are created after the rows are in
    // place.
    sql += "DROP TABLE ForecastUploadV1;\nDROP TABLE TestUploadV1;\n";
    return sql + IndexesSql();
}

// The value of key `name` among `values` (which follow `keys`).
const std::string& ValueOf(const std::vector<UploadKey>& keys, const std::vector<std::string>& values,
                           std::string_view name) {
    // Finds a value in the same position as its key in `keys`. It throws when the entry string
    // names a column that is not in `keys`.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].name == name) return values[i];
    throw StorageError(ErrorKind::Conversion, "上传中缺少字段 " + std::string(name));
}

// Creates `file` readable and writable by its owner only, or makes an existing one so. SQLite gives a
// journal the permissions of its database file.
void MakeOwnerOnly(const std::filesystem::path& file) {
    // The 0600 mode of O_CREAT applies only when the file is new; fchmod makes an existing file
    // 0600 too. A failed open is ignored here.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)::fchmod(fd, 0600);
        ::close(fd);
    }
}

// Returns the first column of the first row, or 0 when there is no row; used for user_version and
// counts.
std::int64_t SingleInteger(storage::Connection& connection, const char* sql) {
    Statement query(connection.Handle(), sql);
    return query.Step() ? query.ColumnInteger(0) : 0;
}

// Brings the uploads a store of version 2 accepted under the checks of today: an upload dated outside the
// market's first day and tomorrow (by SQLite's clock, which is the system's), or holding a character
// that disguises text, is dropped; accuracies are rewritten to their canonical spelling, and an upload
// whose accuracy has none (above 100 only past a double's precision) is dropped too.
void UpgradeFromVersion2(storage::Connection& db) {
    // Runs the same cleanup on the forecast table and then the evaluation table.
    for (const bool forecast : {true, false}) {
        const std::string table = forecast ? "ForecastUpload" : "TestUpload";
        const std::vector<UploadKey>& keys = forecast ? ForecastUploadKeys() : TestUploadKeys();
        std::string outOfRange;
        for (const UploadKey& key : keys) {
            if (key.kind != ValueKind::Date && key.kind != ValueKind::DateTime) continue;
            // The first ten characters are the date part of both Date and DateTime values, and
            // "yyyy-mm-dd" text sorts as the dates do. So '2099-01-01 10:00' compares as
            // '2099-01-01' and is deleted. Empty values are kept.
            const std::string day = "substr(" + key.name + ", 1, 10)";
            outOfRange += (outOfRange.empty() ? "" : " OR ") + std::string("(") + key.name + " <> '' AND (" +
                          day + " < '1990-12-19' OR " + day + " > date('now', '+1 day')))";
        }
        // One DELETE removes a row when any of its date keys is out of range.
        db.Execute("DELETE FROM " + table + " WHERE " + outOfRange, "升级云报表数据表");

        std::string columns = "Id";
        for (const UploadKey& key : keys) columns += ", " + key.name;
        std::vector<std::int64_t> dropped;
        std::vector<std::pair<std::int64_t, std::vector<std::string>>> rewritten;
        {
            // Ids and new values are collected inside this block. The SELECT is finished before
            // any row is deleted or rewritten, so the table never changes while it is being
            // stepped over.
            Statement rows(db.Handle(), "SELECT " + columns + " FROM " + table);
            while (rows.Step()) {
                const std::int64_t id = rows.ColumnInteger(0);
                bool drop = false, changed = false;
                std::vector<std::string> accuracies;
                for (std::size_t k = 0; k < keys.size(); ++k) {
                    // Column k + 1, because column 0 is the Id.
                    const std::string value = rows.ColumnText(static_cast<int>(k + 1));
                    drop = drop || HasForbiddenCharacter(value);
                    if (keys[k].kind != ValueKind::Accuracy) continue;
                    // An empty accuracy stays empty. Otherwise CanonicalAccuracy gives the
                    // canonical spelling, or nothing, which drops the row. `accuracies` collects
                    // only the accuracy keys, in key order.
                    std::optional<std::string> canonical =
                        value.empty() ? std::optional<std::string>(value) : CanonicalAccuracy(value);
                    drop = drop || !canonical;
                    changed = changed || (canonical && *canonical != value);
                    accuracies.push_back(canonical.value_or(""));
                }
                if (drop) {
                    dropped.push_back(id);
                } else if (changed) {
                    rewritten.emplace_back(id, std::move(accuracies));
                }
            }
        }
        for (const std::int64_t id : dropped) {
            Statement remove(db.Handle(), "DELETE FROM " + table + " WHERE Id = ?");
            remove.BindInteger(1, id);
            remove.Step();
        }
        // The SET lists the accuracy columns in key order, matching `accuracies`, so the i-th
        // bound text lands in the i-th column and the Id takes the last index.
        std::string set;
        for (const UploadKey& key : keys)
            if (key.kind == ValueKind::Accuracy) set += (set.empty() ? "" : ", ") + key.name + " = ?";
        for (const auto& [id, accuracies] : rewritten) {
            Statement update(db.Handle(), "UPDATE " + table + " SET " + set + " WHERE Id = ?");
            int index = 1;
            for (const std::string& accuracy : accuracies) update.BindText(index++, accuracy);
            update.BindInteger(index, id);
            update.Step();
        }
    }
}

}  // namespace

// The comma expression runs MakeOwnerOnly before the Connection is built, so the file already
// exists with mode 0600 when SQLite opens it.
CloudStore::CloudStore(const std::filesystem::path& file)
    : m_connection((MakeOwnerOnly(file), std::make_shared<storage::Connection>(file, true))) {
    try {
        CreateOrCheckSchema(file);
    } catch (const StorageError& e) {
        // Only a file that is not a database gets the clearer SchemaMismatch naming the file;
        // every other error passes through unchanged.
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
    // A fresh file reads 0.
    const std::int64_t version = SingleInteger(db, "PRAGMA user_version");
    // Already current: the method returns without Commit and writes nothing.
    if (version == kSchemaVersion) return;
    // A version 1 file is rebuilt and then given the version 2 cleanup. The version bump is
    // written in the same transaction, which is committed only at the end.
    if (version == 1 || version == 2) {
        if (version == 1) db.Execute(UpgradeFromVersion1Sql(), "升级云报表数据表");
        UpgradeFromVersion2(db);
        db.Execute("PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n", "升级云报表数据表");
        transaction.Commit();
        return;
    }
    // A file at version 0 that already has tables, or at any other version, newer ones included,
    // is refused rather than mixed with.
    if (version != 0 || SingleInteger(db, "SELECT COUNT(*) FROM sqlite_master") != 0)
        throw StorageError(
            ErrorKind::SchemaMismatch,
            "文件“" + file.string() + "”不是本版本 korvane-cloud 的数据文件（其中已有别的数据表）");
    // The primary key of Client lets each KorvaneID belong to at most one account; AddAccount
    // relies on the key violation to detect a taken id.
    std::string sql =
        "CREATE TABLE Account (UserID TEXT PRIMARY KEY, PasswordHash TEXT NOT NULL, CreatedAt TEXT NOT "
        "NULL);\n"
        "CREATE TABLE Client (KorvaneID TEXT PRIMARY KEY,"
        " UserID TEXT NOT NULL REFERENCES Account(UserID) ON DELETE CASCADE, RegisteredAt TEXT NOT NULL);\n";
    sql += UploadTableSql("ForecastUpload", ForecastUploadKeys(), true, kForecastEntry);
    sql += UploadTableSql("TestUpload", TestUploadKeys(), false, kTestEntry);
    sql += IndexesSql();
    sql += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
    db.Execute(sql, "创建云报表数据表");
    transaction.Commit();
}

// Adds the account, and its KorvaneID when one is given, in one transaction. A taken name returns
// NameTaken and a taken id returns IdTaken, both before Commit. With an empty korvaneId, only the
// account row is inserted. Names compare exactly, so "Abc" and "abc" are different accounts.
CloudStore::Added CloudStore::AddAccount(std::string_view userId, std::string_view passwordHash,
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
        if (e.Kind() == ErrorKind::KeyViolation) return Added::NameTaken;
        throw;
    }
    if (!korvaneId.empty()) {
        Statement assign(
            m_connection->Handle(),
            std::string("INSERT INTO Client (KorvaneID, UserID, RegisteredAt) VALUES (?, ?, ") + kNow + ")");
        assign.BindText(1, korvaneId);
        assign.BindText(2, userId);
        try {
            assign.Step();
        } catch (const StorageError& e) {
            if (e.Kind() == ErrorKind::KeyViolation) return Added::IdTaken;
            throw;
        }
    }
    transaction.Commit();
    return Added::Yes;
}

// A single UPDATE needs no transaction. changes() counts the rows changed by this connection's
// last statement, and no other statement can come in between while the lock is held. It returns
// false when no account has that name.
bool CloudStore::SetPasswordHash(std::string_view userId, std::string_view passwordHash) {
    const std::lock_guard lock(m_mutex);
    Statement update(m_connection->Handle(), "UPDATE Account SET PasswordHash = ? WHERE UserID = ?");
    update.BindText(1, passwordHash);
    update.BindText(2, userId);
    update.Step();
    Statement changed(m_connection->Handle(), "SELECT changes()");
    return changed.Step() && changed.ColumnInteger(0) > 0;
}

// nullopt when no account has this name.
std::optional<std::string> CloudStore::PasswordHashOf(std::string_view userId) const {
    const std::lock_guard lock(m_mutex);
    Statement query(m_connection->Handle(), "SELECT PasswordHash FROM Account WHERE UserID = ?");
    query.BindText(1, userId);
    if (!query.Step()) return std::nullopt;
    return query.ColumnText(0);
}

// Checks run in this order: no account gives NoAccount; an id this account already holds gives
// Yes, with no quota check; an id held by an account other than `holder` gives HeldByOther. A move
// from the holder, or a new id, counts as one more id: with maxIds 20, an account that holds 20
// gets TooMany.
CloudStore::Assigned CloudStore::AssignKorvaneId(std::string_view korvaneId, std::string_view userId,
                                                 std::optional<std::string_view> holder,
                                                 std::int64_t maxIds) {
    const std::lock_guard lock(m_mutex);
    storage::Transaction transaction(m_connection);
    Statement account(m_connection->Handle(), "SELECT 1 FROM Account WHERE UserID = ?");
    account.BindText(1, userId);
    if (!account.Step()) return Assigned::NoAccount;
    Statement owner(m_connection->Handle(), "SELECT UserID FROM Client WHERE KorvaneID = ?");
    owner.BindText(1, korvaneId);
    if (owner.Step()) {
        const std::string current = owner.ColumnText(0);
        if (current == userId) return Assigned::Yes;
        // A missing holder means no account may give the id up.
        if (!holder || current != *holder) return Assigned::HeldByOther;
        if (IdCount(userId) >= maxIds) return Assigned::TooMany;
        Statement move(m_connection->Handle(),
                       "UPDATE Client SET UserID = ? WHERE KorvaneID = ? AND UserID = ?");
        move.BindText(1, userId);
        move.BindText(2, korvaneId);
        move.BindText(3, current);
        move.Step();
        transaction.Commit();
        return Assigned::Yes;
    }
    if (IdCount(userId) >= maxIds) return Assigned::TooMany;
    Statement assign(
        m_connection->Handle(),
        std::string("INSERT INTO Client (KorvaneID, UserID, RegisteredAt) VALUES (?, ?, ") + kNow + ")");
    assign.BindText(1, korvaneId);
    assign.BindText(2, userId);
    assign.Step();
    transaction.Commit();
    return Assigned::Yes;
}

// Takes no lock of its own; its callers here already hold m_mutex.
std::int64_t CloudStore::IdCount(std::string_view userId) const {
    Statement count(m_connection->Handle(), "SELECT COUNT(*) FROM Client WHERE UserID = ?");
    count.BindText(1, userId);
    return count.Step() ? count.ColumnInteger(0) : 0;
}

// nullopt when the KorvaneID is bound to no account.
std::optional<std::string> CloudStore::OwnerOf(std::string_view korvaneId) const {
    const std::lock_guard lock(m_mutex);
    Statement query(m_connection->Handle(), "SELECT UserID FROM Client WHERE KorvaneID = ?");
    query.BindText(1, korvaneId);
    if (!query.Step()) return std::nullopt;
    return query.ColumnText(0);
}

// The statement text is built once, on the first call, from the key list.
bool CloudStore::PutForecastUpload(const std::vector<std::string>& values, std::string_view userId,
                                   std::optional<double> accuracy, std::int64_t maxEntries) {
    static const std::string sql = PutUploadSql("ForecastUpload", ForecastUploadKeys(), true);
    return Put("ForecastUpload", ForecastUploadKeys(), kForecastEntry, sql, values, userId, accuracy,
               maxEntries);
}

bool CloudStore::PutTestUpload(const std::vector<std::string>& values, std::string_view userId,
                               std::int64_t maxEntries) {
    static const std::string sql = PutUploadSql("TestUpload", TestUploadKeys(), false);
    return Put("TestUpload", TestUploadKeys(), kTestEntry, sql, values, userId, std::nullopt, maxEntries);
}

// `values` must hold one value per key, in key order. The entry string becomes a lookup: for
// kTestEntry it gives "SELECT 1 FROM TestUpload WHERE KorvaneID = ? AND StockCode = ? AND
// ForecastType = ?".
bool CloudStore::Put(const std::string& table, const std::vector<UploadKey>& keys, std::string_view entry,
                     const std::string& sql, const std::vector<std::string>& values, std::string_view userId,
                     std::optional<double> accuracy, std::int64_t maxEntries) {
    if (values.size() != keys.size())
        throw StorageError(ErrorKind::Conversion, "上传的取值个数与字段个数不符");
    const std::lock_guard lock(m_mutex);
    storage::Transaction transaction(m_connection);
    // A new entry counts against the account's quota; a newer upload of an entry it has does not.
    std::string exists = "SELECT 1 FROM " + table + " WHERE ";
    std::vector<std::string_view> entryValues;
    for (std::string_view rest = entry; !rest.empty();) {
        const std::size_t comma = rest.find(", ");
        const std::string_view name = rest.substr(0, comma);
        exists += std::string(entryValues.empty() ? "" : " AND ") + std::string(name) + " = ?";
        // These views point into `values`, which outlives the statement that binds them.
        entryValues.push_back(ValueOf(keys, values, name));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    Statement existing(m_connection->Handle(), exists);
    for (std::size_t i = 0; i < entryValues.size(); ++i)
        existing.BindText(static_cast<int>(i + 1), entryValues[i]);
    // Only a new entry is checked against the quota. With maxEntries 20000 and 20000 rows for the
    // account, a new entry returns false before Commit, while a newer upload of an existing entry
    // still goes through.
    if (!existing.Step()) {
        Statement count(m_connection->Handle(), "SELECT COUNT(*) FROM " + table + " WHERE UserID = ?");
        count.BindText(1, userId);
        if (count.Step() && count.ColumnInteger(0) >= maxEntries) return false;
    }
    Statement put(m_connection->Handle(), sql);
    int index = 1;
    put.BindText(index++, userId);
    for (const std::string& value : values) put.BindText(index++, value);
    // The accuracy takes the index after the last key. A forecast without one is bound to NULL;
    // the evaluation table has no such placeholder.
    if (accuracy) {
        put.BindDouble(index, *accuracy);
    } else if (table == "ForecastUpload") {
        put.BindNull(index);
    }
    put.Step();
    transaction.Commit();
    return true;
}

// The query is chosen by index: stock type adds 1 and forecast type adds 2, so stock type alone
// picks sql[1], which is ReportSql(true, false). At most kReportRecords rows come back, each
// holding its columns as text in ReportAttributes order.
std::vector<std::vector<std::string>> CloudStore::Report(std::optional<std::string_view> stockType,
                                                         std::optional<std::string_view> forecastType) const {
    static const std::string sql[4] = {ReportSql(false, false), ReportSql(true, false),
                                       ReportSql(false, true), ReportSql(true, true)};
    const int columns = static_cast<int>(ReportAttributes().size());
    std::vector<std::vector<std::string>> records;
    const std::lock_guard lock(m_mutex);
    Statement query(m_connection->Handle(), sql[(stockType ? 1 : 0) + (forecastType ? 2 : 0)]);
    if (stockType) query.BindText(1, *stockType);
    if (forecastType) query.BindText(2, *forecastType);
    while (query.Step()) {
        std::vector<std::string>& record = records.emplace_back();
        record.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) record.push_back(query.ColumnText(c));
    }
    return records;
}

// The four counts are read under one lock, one statement after another, with no transaction around
// them.
CloudStore::Counts CloudStore::Count() const {
    const std::lock_guard lock(m_mutex);
    storage::Connection& db = *m_connection;
    return {SingleInteger(db, "SELECT COUNT(*) FROM Account"),
            SingleInteger(db, "SELECT COUNT(*) FROM Client"),
            SingleInteger(db, "SELECT COUNT(*) FROM ForecastUpload"),
            SingleInteger(db, "SELECT COUNT(*) FROM TestUpload")};
}

}  // namespace korvane::services::cloud
