// korvane-cli db init, run in-process against a KORVANE_HOME per test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/DbInitCommand.h"
#include "storage/DataFolder.h"
#include "storage/Database.h"
#include "storage/Securities.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "support/TempFolder.h"

namespace korvane::storage {
namespace {

using korvane::testing::ReadBytes;
using korvane::testing::TempFolder;
using korvane::testing::WriteBytes;

// Each test gets its own temporary home through kHomeVariable, which the destructor unsets. Run
// empties both streams, so each check sees only that run's output.
class DbInitTest : public ::testing::Test {
protected:
    DbInitTest() { setenv(kHomeVariable, m_home.Path().c_str(), 1); }
    ~DbInitTest() override { unsetenv(kHomeVariable); }

    int Run(const std::vector<std::string>& args) {
        m_out.str("");
        m_err.str("");
        return cli::DbInitCommand(args, m_out, m_err);
    }
    std::filesystem::path File() const { return DatabaseFileIn(m_home.Path()); }

    TempFolder m_home;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(DbInitTest, CreatesEveryTableWithTheSecuritiesAndTheDefaultSettings) {
    ASSERT_EQ(Run({"init"}), 0) << m_err.str();
    const Database database = Database::Open(File(), std::string(kDefaultDatabasePassword));

    TableView stocks = database.OpenTable("StockInfo");
    // There are 5007 securities, and the first row is the index itself.
    EXPECT_EQ(stocks.RecordCount(), 5007u);
    EXPECT_EQ(stocks.GetText("StockType") + stocks.GetText("StockCode") + stocks.GetText("StockName"),
              "上证指数sh000001上证指数");
    stocks.SetFilter("StockCode = 'sh600000'");
    EXPECT_EQ(stocks.GetText("StockName"), "浦发银行");

    TableView settings = database.OpenQuery("select * from AlgorithmSet");
    ASSERT_EQ(settings.RecordCount(), 1u);
    std::string values;
    for (const ColumnDef& column : settings.Columns()) values += settings.GetText(column.name) + " ";
    // Twelve values make two identical groups of six, one per parameter set.
    EXPECT_EQ(values, "30 0.8 0.1 10 20 1000 30 0.8 0.1 10 20 1000 ");

    for (const char* table : {"StockSelection", "StockForecast", "SysLogTest", "SysLogForecast"})
        EXPECT_EQ(database.OpenTable(table).RecordCount(), 0u) << table;

    // The settings file now says where the key lives, without printing it.
    EXPECT_NE(ReadBytes(SettingsFileIn(m_home.Path())).find("DatabasePassword="), std::string::npos);
    EXPECT_EQ((m_out.str() + m_err.str()).find(kDefaultDatabasePassword), std::string::npos);
}

TEST_F(DbInitTest, RefusesToOverwriteWithoutForceAndRebuildsWithIt) {
    ASSERT_EQ(Run({"init"}), 0) << m_err.str();
    // Emptying StockInfo makes the file differ from a fresh build. The refused init must leave
    // those bytes untouched, and the forced rebuild brings the count back to 5007.
    Database::Open(File(), std::string(kDefaultDatabasePassword)).ClearTable("StockInfo");
    const std::string before = ReadBytes(File());

    EXPECT_EQ(Run({"init"}), 1);
    EXPECT_NE(m_err.str().find("已存在"), std::string::npos) << m_err.str();
    EXPECT_NE(m_err.str().find("--force"), std::string::npos) << m_err.str();
    EXPECT_EQ(ReadBytes(File()), before);

    ASSERT_EQ(Run({"init", "--force"}), 0) << m_err.str();
    EXPECT_EQ(
        Database::Open(File(), std::string(kDefaultDatabasePassword)).OpenTable("StockInfo").RecordCount(),
        5007u);
    // The forced rebuild leaves no ".building" file behind.
    EXPECT_FALSE(std::filesystem::exists(File().string() + ".building"));
}

TEST_F(DbInitTest, UsesThePasswordOfTheSettingsFile) {
    // The quoted key contains a semicolon and a space and must reach the database whole.
    WriteBytes(SettingsFileIn(m_home.Path()),
               "[General]\nKlineBase=http://127.0.0.1:8080\n"
               "DatabasePassword=\"my;own key\"\n");
    ASSERT_EQ(Run({"init"}), 0) << m_err.str();
    EXPECT_EQ(Database::Open(File(), "my;own key").OpenTable("StockInfo").RecordCount(), 5007u);
    EXPECT_THROW(Database::Open(File(), std::string(kDefaultDatabasePassword)), StorageError);
    EXPECT_EQ((m_out.str() + m_err.str()).find("my;own key"), std::string::npos);
    // The KlineBase line already in the settings file survives init.
    EXPECT_NE(ReadBytes(SettingsFileIn(m_home.Path())).find("KlineBase="), std::string::npos);
}

TEST_F(DbInitTest, ReportsUsageAndFolderErrors) {
    // No arguments and a misspelt option are usage errors with status 2, and the misspelt word is
    // echoed.
    EXPECT_EQ(Run({}), 2);
    EXPECT_EQ(Run({"init", "--forse"}), 2);
    EXPECT_NE(m_err.str().find("--forse"), std::string::npos);

    // A home folder that does not exist fails with status 1 and is not created.
    setenv(kHomeVariable, (m_home / "absent").c_str(), 1);
    EXPECT_EQ(Run({"init"}), 1);
    EXPECT_NE(m_err.str().find("不存在"), std::string::npos) << m_err.str();
    EXPECT_FALSE(std::filesystem::exists(m_home / "absent"));

    setenv(kHomeVariable, m_home.Path().c_str(), 1);
    // An empty DatabasePassword fails with status 1, names the key, and creates no database file.
    WriteBytes(SettingsFileIn(m_home.Path()), "[General]\nDatabasePassword=\n");
    EXPECT_EQ(Run({"init"}), 1);
    EXPECT_NE(m_err.str().find("DatabasePassword"), std::string::npos) << m_err.str();
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST(SecuritiesCsv, ReportsTheLineOfTheFirstBadRow) {
    const std::string header = "StockType,StockCode,StockName\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Code,Name\n", "第 1 行"},
        {header + "上证A股,sh600000,浦发银行\n上证A股,sh60000,短\n", "第 3 行"},
        {header + "上证A股,sh600000\n", "第 2 行"},
        {header + "创业板,sz300001,特锐德\n", "第 2 行"},
        {header + "上证A股,sh600000,\n", "第 2 行"},
        {header + "上证A股,sh600000,\"未结束\n", "第 2 行"},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(text);
        try {
            ParseSecuritiesCsv(text, "list.csv");
            ADD_FAILURE() << "accepted";
        } catch (const StorageError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::InvalidData);
            EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
        }
    }
    // The BOM is skipped, a quoted comma stays in the name, and the CRLF ending and the blank line
    // leave exactly one row.
    const auto parsed =
        ParseSecuritiesCsv("\xEF\xBB\xBF" + header + "上证A股,sh600000,\"浦发,银行\"\r\n\r\n", "x");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].name, "浦发,银行");
}

}  // namespace
}  // namespace korvane::storage
