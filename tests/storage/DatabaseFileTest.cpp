// The database file itself: encrypted on disk, readable with the key by the
// sqlcipher client, clear messages for every way opening can fail, and a
// failed open that leaves the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "storage/Database.h"
#include "storage/Schema.h"
#include "storage/Statement.h"
#include "storage/StorageError.h"
#include "support/TempFolder.h"

namespace korvane::storage {
namespace {

using korvane::testing::ReadBytes;
using korvane::testing::TempFolder;
using korvane::testing::WriteBytes;

// The password for every database here. The wrong-password case below drops its last character,
// and no error message may contain it.
constexpr const char* kPassword = "58#bramblewoodpxq$%^";

// Runs a command with `input` on its standard input; returns its exit status
// and fills `output` with what it printed.
int RunWithInput(const std::string& command, const std::string& input, const std::filesystem::path& inputFile,
                 std::string& output) {
    // The input goes through a file on standard input, so popen only needs to read. Standard error
    // is merged, so error text from the client lands in output too.
    WriteBytes(inputFile, input);
    output.clear();
    FILE* pipe = popen((command + " < '" + inputFile.string() + "' 2>&1").c_str(), "r");
    // -1 when the command could not be started at all.
    if (pipe == nullptr) return -1;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose gives the command's wait status, which the callers only compare with zero.
    return pclose(pipe);
}

// Appends one StockInfo row through a view; nothing is written until Post.
void AddStock(const Database& database, const std::string& code, const std::string& name) {
    TableView view = database.OpenTable("StockInfo");
    view.Append();
    view.SetText("StockType", "上证A股");
    view.SetText("StockCode", code);
    view.SetText("StockName", name);
    view.Post();
}

TEST(DatabaseFile, IsEncryptedOnDiskAndReadableWithTheKeyByTheSqlcipherClient) {
    TempFolder folder;
    const auto file = folder / "ReduzUrevazu.dll";
    // The Database from Create lives only for this statement; the row is added before the file's
    // bytes are read.
    AddStock(Database::Create(file, kPassword), "sh600000", "PlainMarkerName");

    const std::string bytes = ReadBytes(file);
    ASSERT_GE(bytes.size(), 16u);
    // A plain SQLite file starts with the 16 bytes "SQLite format 3\0"; an encrypted one must not.
    EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(bytes.find("PlainMarkerName"), std::string::npos);
    EXPECT_EQ(bytes.find("StockInfo"), std::string::npos);

    std::string output;
    // An empty KORVANE_SQLITE3_CLI means no plain client is available, and the byte checks stand
    // alone.
    if (std::string(KORVANE_SQLITE3_CLI).empty()) {
        std::cout << "sqlite3 client not installed; the header check above stands alone\n";
    } else {
        const int status = RunWithInput(std::string(KORVANE_SQLITE3_CLI) + " '" + file.string() + "'",
                                        "SELECT name FROM sqlite_master;\n", folder / "plain.sql", output);
        EXPECT_EQ(output.find("StockInfo"), std::string::npos) << output;
        // Without the key, the plain client must either fail or report "not a database".
        EXPECT_TRUE(status != 0 || output.find("not a database") != std::string::npos) << output;
    }

    // The skip comes only after the encryption checks above have run.
    if (std::string(KORVANE_SQLCIPHER_CLI).empty()) GTEST_SKIP() << "sqlcipher client not installed";
    RunWithInput(std::string(KORVANE_SQLCIPHER_CLI) + " '" + file.string() + "'",
                 std::string("PRAGMA key = '") + kPassword +
                     "';\nSELECT StockCode || '|' || StockName FROM StockInfo;\n",
                 folder / "key.sql", output);
    EXPECT_NE(output.find("sh600000|PlainMarkerName"), std::string::npos) << output;
}

// The engine finds the overflow pages of a row from the pointer map only when the file keeps one.
TEST(DatabaseFile, ANewFileKeepsThePointerMapOfIncrementalAutoVacuum) {
    TempFolder folder;
    const Database database = Database::Create(folder / "ReduzUrevazu.dll", kPassword);
    Statement mode(database.SharedConnection()->Handle(), "PRAGMA auto_vacuum");
    ASSERT_TRUE(mode.Step());
    // SQLite's auto_vacuum reads 0 for none, 1 for full and 2 for incremental.
    EXPECT_EQ(mode.ColumnInteger(0), 2);  // incremental
}

TEST(DatabaseFile, EveryFailedOpenNamesTheFileAndTheCauseAndChangesNothing) {
    TempFolder folder;
    const auto good = folder / "good.dll";
    AddStock(Database::Create(good, kPassword), "sh600000", "浦发银行");
    const auto text = folder / "text.dll";
    WriteBytes(text, "StockType,StockCode,StockName\n上证A股,sh600000,浦发银行\n");
    const auto noise = folder / "noise.dll";
    std::string random(8192, '\0');
    // The bytes come from a fixed formula over the index, so the noise file is the same on every
    // run.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteBytes(noise, random);

    struct Case {
        const char* why;
        std::filesystem::path file;
        std::string password;
        ErrorKind kind;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"wrong password", good, "58#bramblewoodpxq$%", ErrorKind::WrongKeyOrNotDatabase,
         "密码错误或该文件不是数据库"},
        {"text file", text, kPassword, ErrorKind::WrongKeyOrNotDatabase, "密码错误或该文件不是数据库"},
        {"random bytes", noise, kPassword, ErrorKind::WrongKeyOrNotDatabase, "密码错误或该文件不是数据库"},
        {"missing file", folder / "missing.dll", kPassword, ErrorKind::MissingFile, "文件不存在"},
        {"a folder", folder.Path(), kPassword, ErrorKind::CannotOpen, "文件夹"},
        {"empty password", good, "", ErrorKind::Settings, "密码为空"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // What was on disk is recorded first, to show that a failed open neither creates, deletes
        // nor changes the file. The missing file must stay missing.
        const bool existed = std::filesystem::is_regular_file(c.file);
        const std::string before = existed ? ReadBytes(c.file) : std::string();
        try {
            Database::Open(c.file, c.password);
            ADD_FAILURE() << "opened";
        } catch (const StorageError& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.Kind(), c.kind) << message;
            EXPECT_NE(message.find(c.file.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << message;
            EXPECT_EQ(message.find(kPassword), std::string::npos) << "message shows the password";
        }
        EXPECT_EQ(std::filesystem::is_regular_file(c.file), existed);
        if (existed) {
            EXPECT_EQ(ReadBytes(c.file), before);
        }
    }
    // The right key still opens the file the wrong one was tried on.
    EXPECT_EQ(Database::Open(good, kPassword).OpenTable("StockInfo").RecordCount(), 1u);
}

TEST(DatabaseFile, AReaderSeesWhatWasSavedCannotWriteAndOutlivesItsDatabase) {
    TempFolder folder;
    const Database database = Database::Create(folder / "ReduzUrevazu.dll", kPassword);
    AddStock(database, "sh600000", "浦发银行");
    // Declared outside the block, so the view outlives the reader Database it was opened from.
    std::optional<TableView> read;
    {
        const Database reader = database.OpenReader();
        read.emplace(reader.OpenTable("StockInfo", ViewAccess::ReadOnly));
        // A view that could write gets no further than the database's refusal.
        TableView writable = reader.OpenTable("StockInfo");
        writable.Append();
        writable.SetText("StockCode", "sh600001");
        EXPECT_THROW(writable.Post(), StorageError);
        writable.Cancel();
    }
    // The reader Database is gone, yet its view still reads the saved row.
    ASSERT_EQ(read->RecordCount(), 1u);
    EXPECT_EQ(read->GetText("StockName"), "浦发银行");
    // The writer can append while the read view is open. The view sees the new row only after
    // Refresh.
    AddStock(database, "sh600001", "白云机场");  // the writer is not held up by the reader
    read->Refresh();
    EXPECT_EQ(read->RecordCount(), 2u);
}

TEST(DatabaseFile, ADatabaseWithoutThisProgramsTablesIsRefusedByName) {
    TempFolder folder;
    const auto file = folder / "other.dll";
    // Dropping SysLogTest leaves a valid encrypted database without one of this program's tables.
    Database::Create(file, kPassword).SharedConnection()->Execute("DROP TABLE \"SysLogTest\"", "test");
    try {
        Database::Open(file, kPassword);
        ADD_FAILURE() << "opened";
    } catch (const StorageError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::SchemaMismatch);
        EXPECT_NE(std::string(e.what()).find("SysLogTest"), std::string::npos) << e.what();
    }
    EXPECT_THROW(Database::Create(file, kPassword), StorageError);  // never overwrites
}

// A file of an earlier version has the six tables only: opening it adds the bookkeeping tables and
// leaves the six as they were.
TEST(DatabaseFile, AFileWithoutTheAddedTablesGetsThemWhenOpened) {
    TempFolder folder;
    const auto file = folder / "earlier.dll";
    {
        const Database earlier = Database::Create(file, kPassword);
        AddStock(earlier, "sh600000", "浦发银行");
        // AddedTables() are the tables beyond the six delivered ones. Dropping them makes the file
        // look like an earlier version, and opening one of them then fails.
        for (const TableDef& added : AddedTables()) {
            earlier.SharedConnection()->Execute("DROP TABLE " + QuoteIdentifier(added.name), "test");
            EXPECT_THROW(earlier.OpenTable(added.name).RecordCount(), StorageError) << added.name;
        }
    }
    {
        // Opening the file creates the missing tables empty, so the first row gets rowid 1.
        const Database opened = Database::Open(file, kPassword);
        TableView pending = opened.OpenTable("PendingUpload");
        EXPECT_EQ(pending.RecordCount(), 0u);
        pending.Append();
        pending.SetText("UploadPath", "/WSSysLogForecastSave.asp");
        // A 5000-character value, checked intact after the file is reopened below.
        pending.SetText("UploadQuery", std::string(5000, 'q'));
        pending.SetText("LogRowID", "7");
        pending.Post();
        EXPECT_EQ(pending.LastInsertedRowId(), 1);
        EXPECT_EQ(opened.OpenTable("StockInfo").GetText("StockName"), "浦发银行");
        // The baselines keep one record per entry and period: the key came with the table.
        TableView baselines = opened.OpenTable("EvaluationBaseline");
        // The same StockCode, ForecastType and Period twice: the unique key refuses the second
        // Post, and Cancel discards it, leaving one row.
        for (int copy = 0; copy < 2; ++copy) {
            baselines.Append();
            baselines.SetText("StockCode", "sh600000");
            baselines.SetText("ForecastType", "最高价");
            baselines.SetText("Period", "3");
            if (copy == 0) {
                baselines.Post();
            } else {
                EXPECT_THROW(baselines.Post(), StorageError);
                baselines.Cancel();
            }
        }
        EXPECT_EQ(baselines.RecordCount(), 1u);
    }
    // Opened again, the table is found as it was left.
    const Database again = Database::Open(file, kPassword);
    TableView pending = again.OpenTable("PendingUpload");
    ASSERT_EQ(pending.RecordCount(), 1u);
    EXPECT_EQ(pending.RowId(), 1);
    EXPECT_EQ(pending.GetText("LogRowID"), "7");
    EXPECT_EQ(pending.GetText("UploadQuery").size(), 5000u);
    // AllTables() holds only the six delivered tables, yet FindTable also finds an added one.
    // PendingUpload is the first of the added tables.
    ASSERT_EQ(AllTables().size(), 6u) << "the delivered tables are six";
    EXPECT_EQ(FindTable("PendingUpload"), &AddedTables().front());
    // A table added to an older file comes with its indexes, as in a new file.
    const auto runIndexes = [](const Database& database) {
        Statement indexes(
            database.SharedConnection()->Handle(),
            "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'EvaluationRun' "
            "AND sql LIKE '%\"StockCode\", \"ForecastType\"%'");
        return indexes.Step() ? indexes.ColumnInteger(0) : -1;
    };
    EXPECT_EQ(runIndexes(again), 1) << "older file";
    EXPECT_EQ(runIndexes(Database::Create(folder / "new.dll", kPassword)), 1) << "new file";
}

TEST(DatabaseFile, OpeningChecksTheUniqueKeysTheDuplicateChecksRelyOn) {
    // Each case rebuilds StockSelection with the same columns and another form of key.
    struct Case {
        const char* why;
        const char* keySql;  // run after the table is rebuilt without its key; may be empty
        bool opens;
    };
    const Case cases[] = {
        {"no key at all", "", false},
        {"a key over one of the two columns", "CREATE UNIQUE INDEX k ON \"StockSelection\" (\"StockCode\")",
         false},
        {"a plain index over both columns",
         "CREATE INDEX k ON \"StockSelection\" (\"StockCode\", \"ForecastType\")", false},
        {"a key limited to some rows",
         "CREATE UNIQUE INDEX k ON \"StockSelection\" (\"StockCode\", \"ForecastType\") WHERE \"IsPool\" = "
         "'x'",
         false},
        {"a separate unique index, columns in another order",
         "CREATE UNIQUE INDEX k ON \"StockSelection\" (\"ForecastType\", \"StockCode\")", true},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const auto file = folder / "keys.dll";
        {
            const Database database = Database::Create(file, kPassword);
            // A copy of the StockSelection definition with its unique key cleared. The table is
            // rebuilt from it, and keySql then adds the index under test, if any.
            TableDef keyless = *FindTable("StockSelection");
            keyless.uniqueKey.clear();
            database.SharedConnection()->Execute("DROP TABLE \"StockSelection\"", "test");
            database.SharedConnection()->Execute(CreateTableSql(keyless), "test");
            if (*c.keySql) database.SharedConnection()->Execute(c.keySql, "test");
        }
        // Only a unique index over exactly the two columns, with no WHERE clause, opens. The two
        // columns may come in either order.
        if (c.opens) {
            EXPECT_NO_THROW(Database::Open(file, kPassword)) << c.why;
            continue;
        }
        try {
            Database::Open(file, kPassword);
            ADD_FAILURE() << c.why << ": opened";
        } catch (const StorageError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::SchemaMismatch) << c.why;
            // The reason must name both key columns, joined by "、".
            EXPECT_NE(std::string(e.what()).find("StockCode、ForecastType"), std::string::npos) << e.what();
        }
    }
}

TEST(DatabaseFile, TablesHaveTheirColumnsInOrderAndLogKeysStayHidden) {
    TempFolder folder;
    const Database database = Database::Create(folder / "ReduzUrevazu.dll", kPassword);
    auto names = [&](const char* table) {
        std::vector<std::string> columns;
        for (const ColumnDef& column : database.OpenTable(table).Columns()) columns.push_back(column.name);
        return columns;
    };
    // Column counts, then names at fixed positions, show the columns come in their defined order.
    EXPECT_EQ(names("StockForecast").size(), 90u);
    EXPECT_EQ(names("StockSelection").size(), 31u);
    const auto selection = names("StockSelection");
    EXPECT_EQ(std::vector<std::string>(selection.begin() + 10, selection.begin() + 14),
              (std::vector<std::string>{"AccuracyMax", "Period1", "Accuracy1", "Period2"}));
    const auto forecast = names("StockForecast");
    EXPECT_EQ(forecast[6], "Data1");
    EXPECT_EQ(forecast[26], "Date0");
    EXPECT_EQ(forecast.back(), "Forecast21");

    // Log rows keep the order they were appended in; the key is not a column of the view.
    TableView log = database.OpenTable("SysLogTest");
    EXPECT_EQ(log.Columns().size(), 11u);
    // The later time is appended first. Reading back that row first shows rows keep their append
    // order, not the order of UpdateTime.
    for (const char* time : {"2024-09-19 10:00:00", "2024-09-18 09:00:00"}) {
        log.Append();
        log.SetText("UpdateTime", time);
        log.Post();
    }
    TableView reread = database.OpenTable("SysLogTest");
    EXPECT_EQ(reread.GetText("UpdateTime"), "2024-09-19 10:00:00");
    // The key column exists in the table but not in the view, so asking for it throws.
    EXPECT_THROW(reread.GetText("ID"), StorageError);
}

}  // namespace
}  // namespace korvane::storage
