// korvane-cli record, run in-process on a program folder of its own whose record holds two stocks, two
// training ends and a retrain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/Dispatch.h"
#include "cli/RecordCommand.h"
#include "storage/DataFolder.h"
#include "support/RecordFixtures.h"
#include "support/TempFolder.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::cli {
namespace {

struct Result {
    int code;
    std::string out, err;
};

// Runs RecordCommand with string streams, so status and both outputs can be compared as text.
Result Record(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = RecordCommand(args, out, err);
    return {code, out.str(), err.str()};
}

class RecordHome : public ::testing::Test {
protected:
    // Points the home variable at a temporary folder and fills its database with the sample
    // record: two stocks, two training ends and one retrain.
    RecordHome() {
        setenv(storage::kHomeVariable, m_folder.Path().c_str(), 1);
        const storage::Database database = tasks::OpenOrCreateDatabase(m_folder.Path());
        testing::AddSampleRecord(database);
    }
    ~RecordHome() override { unsetenv(storage::kHomeVariable); }

private:
    korvane::testing::TempFolder m_folder;
};

// Every model of every entry is printed, one block each, followed by totals across all entries.
TEST_F(RecordHome, PrintsEveryModelThenTotalsByTheCurrentModel) {
    const Result r = Record({});
    ASSERT_EQ(r.code, 0) << r.err;
    // The model rows add up to 2 + 3 + 5 + 1 = 11 days, but the totals count 2 + 3 + 2 + 1 = 8,
    // since the days two models of the same training end share count once.
    EXPECT_EQ(
        r.out,
        "entry: sh600000 浦发银行 最高价 训练日期止 2024-08-20 模型 2024-08-20 20:00:00\n"
        "days_after_training: 2\nmodel_hits: 2\nclose_rule_hits: 0\nverdict: 与规则无显著差异\np_value: 0.5\n"
        "entry: sh600000 浦发银行 最高价 训练日期止 2024-09-20 模型 2024-09-20 20:00:00\n"
        "days_after_training: 3\nmodel_hits: 2\nclose_rule_hits: 2\nverdict: 与规则无显著差异\np_value: 1\n"
        "entry: sh600000 浦发银行 最高价 训练日期止 2024-09-20 模型 2024-09-25 19:00:00\n"
        "days_after_training: 5\nmodel_hits: 3\nclose_rule_hits: 2\nverdict: 与规则无显著差异\np_value: 1\n"
        "entry: sz000001 平安银行 最低价 训练日期止 2024-09-20 模型 2024-09-20 20:00:00\n"
        "days_after_training: 1\nmodel_hits: 0\nclose_rule_hits: 1\nverdict: 与规则无显著差异\np_value: 1\n"
        // sh600000: 2 days of the old entry, the week's first three by the first model (the retrain
        // came after the 25th's close) and the last two by the retrain; sz000001: one day.
        "total_days: 8\ntotal_model_hits: 5\ntotal_close_rule_hits: 3\ntotal_verdict: 与规则无显著差异\n"
        "total_p_value: 0.688\n");
}

// With --code only one block is printed: the latest model of the latest training end, or of the
// training end that --end-date names.
TEST_F(RecordHome, WithACodeShowsOnlyTheCurrentModelOfTheChosenEntry) {
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string entry;
    } cases[] = {
        {"latest training end, latest model",
         {"--code", "sh600000", "--type", "最高价"},
         "entry: sh600000 浦发银行 最高价 训练日期止 2024-09-20 模型 2024-09-25 "
         "19:00:00\ndays_after_training: 5\n"},
        {"the entry --end-date names",
         {"--code", "sh600000", "--type", "最高价", "--end-date", "2024-08-20"},
         "entry: sh600000 浦发银行 最高价 训练日期止 2024-08-20 模型 2024-08-20 "
         "20:00:00\ndays_after_training: 2\n"},
    };
    for (const Case& c : cases) {
        const Result r = Record(c.args);
        ASSERT_EQ(r.code, 0) << c.name << r.err;
        EXPECT_TRUE(r.out.starts_with(c.entry)) << c.name << "\n" << r.out;
        // Searching from offset 1 skips the leading "entry:", so a second block anywhere in the
        // output fails here.
        EXPECT_EQ(r.out.find("entry:", 1), std::string::npos) << c.name;
        // The totals are the stock's and price type's, each day once.
        EXPECT_NE(r.out.find("total_days: 7\ntotal_model_hits: 5\ntotal_close_rule_hits: 2\n"),
                  std::string::npos)
            << c.name << "\n"
            << r.out;
    }
}

// Missing data exits with status 1 and a wrong command line with status 2; in both cases standard
// output must stay empty.
TEST_F(RecordHome, RefusesWhatItCannotShow) {
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"no record of the entry",
         {"--code", "sz000001", "--type", "最高价"},
         1,
         "没有 sz000001 最高价 的预测战绩"},
        {"no such training end",
         {"--code", "sh600000", "--type", "最高价", "--end-date", "2024-01-02"},
         1,
         "训练日期止 2024-01-02"},
        {"type without a code", {"--type", "最高价"}, 2, "只能与 --code 一起使用"},
        {"code without a type", {"--code", "sh600000"}, 2, "缺少参数 --type"},
        {"no such price type", {"--code", "sh600000", "--type", "收盘价"}, 2, "用法: korvane-cli record"},
        {"unknown option", {"--all"}, 2, "用法: korvane-cli record"},
    };
    for (const Case& c : cases) {
        const Result r = Record(c.args);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
    // Through Dispatch, --help writes the usage to standard output and succeeds, unlike the usage
    // shown on a mistake.
    std::ostringstream out, err;
    EXPECT_EQ(Dispatch({"record", "--help"}, out, err), 0);
    EXPECT_NE(out.str().find("用法: korvane-cli record [--code CODE"), std::string::npos);
}

}  // namespace
}  // namespace korvane::cli
