// korvane-cli pool add|remove, run in-process on a program folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/PoolCommand.h"
#include "storage/Columns.h"
#include "storage/DataFolder.h"
#include "support/KeyValueLines.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::cli {
namespace {

namespace col = storage::col;

struct Result {
    int code;
    std::string out, err;
};

// Runs PoolCommand with string streams, so status and both outputs can be checked without a
// separate process.
Result Pool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = PoolCommand(args, out, err);
    return {code, out.str(), err.str()};
}

// A program folder whose StockSelection holds sh600000 high and low, graded as given.
class PoolHome : public ::testing::Test {
protected:
    // The home variable points the command at this fixture's own temporary folder; the destructor
    // clears it so no later test sees the folder.
    PoolHome() { setenv(storage::kHomeVariable, m_folder.Path().c_str(), 1); }
    ~PoolHome() override { unsetenv(storage::kHomeVariable); }

    // Adds a sh600000 row of the given price type; an empty grade also marks the row as not yet
    // graded, and the mark goes straight into IsPool.
    void Add(const char* type, const char* grade, const char* mark) {
        storage::TableView view = Database().OpenTable(storage::tbl::StockSelection);
        view.Append();
        view.SetText(col::StockType, "上证A股");
        view.SetText(col::StockCode, "sh600000");
        view.SetText(col::StockName, "浦发银行");
        view.SetText(col::ForecastType, type);
        view.SetText(col::TestStatus, *grade ? "已评测" : "未评测");
        view.SetText(col::TestResult, grade);
        view.SetText(col::IsPool, mark);
        view.Post();
    }
    // Reads IsPool back by the row's key of code and price type.
    std::string Mark(const char* type) {
        return Database().OpenRowByKey(storage::tbl::StockSelection, {"sh600000", type}).GetText(col::IsPool);
    }
    // Opens the database anew on each call, creating it in the temporary folder if needed.
    storage::Database Database() { return tasks::OpenOrCreateDatabase(m_folder.Path()); }

private:
    korvane::testing::TempFolder m_folder;
};

TEST_F(PoolHome, AddAndRemoveSetTheMarkAsTheWindowDoes) {
    const struct Case {
        const char* why;
        const char* grade;
        const char* markBefore;
        const char* action;
        int code;
        const char* markAfter;
        const char* errHas;  // "" for an empty error output
        const char* changed;
    } cases[] = {
        {"a good grade goes in quietly", "优良股", " ", "add", 0, "√", "", "是"},
        {"a risky grade goes in with a warning naming it", "风险股", " ", "add", 0, "√",
         "警告: 该股票为【风险股】，已按命令添加到我的股票池\n", "是"},
        {"a high-risk grade goes in with a warning naming it", "高风险股", "", "add", 0, "√",
         "警告: 该股票为【高风险股】", "是"},
        {"a row without a grade is refused with the window's message", "", " ", "add", 1, " ",
         "该股票没有评测,请您先进行股票评测!", ""},
        {"adding a stock already in the pool changes nothing", "风险股", "√", "add", 0, "√", "", "否"},
        {"removing takes a high-risk stock out without a word", "高风险股", "√", "remove", 0, " ", "", "是"},
        {"removing a stock not in the pool changes nothing", "一般股", " ", "remove", 0, " ", "", "否"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from an empty table, so rows left by an earlier case cannot affect it.
        Database().ClearTable(storage::tbl::StockSelection);
        Add("最高价", c.grade, c.markBefore);
        // A second row for the same stock, under the other price type, that must never change.
        Add("最低价", "一般股", " ");
        const Result r = Pool({c.action, "sh600000", "--type", "最高价"});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(Mark("最高价"), c.markAfter);
        EXPECT_EQ(Mark("最低价"), " ") << "the other price type is another entry";
        // An empty errHas means the error stream must stay empty, not merely lack some text.
        if (*c.errHas)
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
        if (c.code == 0) {
            const auto lines = korvane::testing::KeyValueLines(r.out);
            // "pool" reports the mark after the command; "changed" is 是 only when the mark really
            // changed.
            EXPECT_EQ(lines.at("pool"), *c.markAfter == ' ' ? "未添加" : "已添加");
            EXPECT_EQ(lines.at("changed"), c.changed);
            EXPECT_EQ(lines.at("entry").rfind("sh600000 浦发银行 最高价", 0), 0u) << lines.at("entry");
        }
    }
}

TEST_F(PoolHome, AMissingEntryFailsAndMistakesInTheCommandLineAreUsageErrors) {
    Add("最高价", "优良股", " ");
    // No row exists for sh600001, so the command fails with status 1 instead of adding one.
    const Result missing = Pool({"add", "sh600001", "--type", "最高价"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("评测记录中没有 sh600001 最高价"), std::string::npos) << missing.err;
    // Only the high-price row exists for sh600000, so asking for the low price is a missing entry,
    // not a usage error.
    const Result otherType = Pool({"remove", "sh600000", "--type", "最低价"});
    EXPECT_EQ(otherType.code, 1);

    const struct {
        std::vector<std::string> args;
        const char* errHas;
    } mistakes[] = {
        {{}, "缺少操作 add 或 remove"},
        {{"delete", "sh600000", "--type", "最高价"}, "未知操作“delete”"},
        {{"add", "--type", "最高价"}, "缺少股票代码"},
        {{"add", "600000", "--type", "最高价"}, "“600000”不是证券代码"},
        {{"add", "sh600000"}, "缺少参数 --type"},
        {{"add", "sh600000", "--type", "收盘价"}, "必须是 最高价 或 最低价"},
        {{"add", "sh600000", "sh600001", "--type", "最高价"}, ""},
    };
    for (const auto& m : mistakes) {
        const Result r = Pool(m.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(m.errHas), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("用法: korvane-cli pool"), std::string::npos) << r.err;
    }
    // None of the failed calls above may touch the mark.
    EXPECT_EQ(Mark("最高价"), " ");
}

}  // namespace
}  // namespace korvane::cli
