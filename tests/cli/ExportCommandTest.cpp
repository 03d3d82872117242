// korvane-cli export, run in-process on a program folder of its own; the workbook read back with openpyxl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "cli/ExportCommand.h"
#include "storage/Columns.h"
#include "storage/DataFolder.h"
#include "support/TempFolder.h"
#include "support/WorkbookReader.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::cli {
namespace {

namespace col = storage::col;

struct Result {
    int code;
    std::string out, err;
};

class ExportHome : public ::testing::Test {
protected:
    ExportHome() {
        setenv(storage::kHomeVariable, m_folder.Path().c_str(), 1);
        const storage::Database database = tasks::OpenOrCreateDatabase(m_folder.Path());
        storage::TableView view = database.OpenTable(storage::tbl::StockSelection);
        const struct {
            const char *type, *code, *name, *grade;
            double average;
        } rows[] = {{"深证A股", "sz000001", "平安银行", "一般股", 61.5},
                    {"上证A股", "sh600000", "浦发银行", "优良股", 72},
                    {"深证A股", "sz000002", "万科A", "风险股", 55.25}};
        for (const auto& r : rows) {
            view.Append();
            view.SetText(col::StockType, r.type);
            view.SetText(col::StockCode, r.code);
            view.SetText(col::StockName, r.name);
            view.SetText(col::ForecastType, "最高价");
            view.SetText(col::TestStatus, "已评测");
            view.SetText(col::TestResult, r.grade);
            view.SetNumber(col::AccuracyAvg, r.average);
            view.Post();
        }
    }
    ~ExportHome() override { unsetenv(storage::kHomeVariable); }

    Result Export(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int code = ExportCommand(args, out, err);
        return {code, out.str(), err.str()};
    }
    std::string File() const { return (m_folder.Path() / "list.xlsx").string(); }

    korvane::testing::TempFolder m_folder;
};

// The first lines of what openpyxl reads: sheet, title, range, and the first columns of the first rows.
std::string Head(const std::string& read, int lines) {
    std::size_t at = 0;
    for (int i = 0; i < lines && at != std::string::npos; ++i) at = read.find('\n', at + 1);
    return read.substr(0, at == std::string::npos ? read.size() : at + 1);
}

TEST_F(ExportHome, TheEvaluationListInItsOrderOrTheOneGivenAndFiltered) {
    Result r = Export({"StockSelection", "--out", File()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "file: " + File() + "\nsheet: dbStockSelection\nrows: 3\n");
    std::string read = korvane::testing::ReadWorkbook(File());
    // The list's first order: type, code, price type, status.
    EXPECT_EQ(Head(read, 3), "sheets: dbStockSelection\ntitle: 股票评测\nrange: A1:AE4 4 31\n") << read;
    EXPECT_NE(read.find("\ns:上证A股|s:sh600000|s:浦发银行|s:最高价|s:已评测|s:优良股|-|n:72|"),
              std::string::npos)
        << read;
    EXPECT_LT(read.find("s:sh600000"), read.find("s:sz000001"));

    r = Export({"StockSelection", "--out", File(), "--sort", "AccuracyAvg ASC", "--filter",
                "StockType = '深证A股'"});
    ASSERT_EQ(r.code, 0) << r.err;
    read = korvane::testing::ReadWorkbook(File());
    EXPECT_EQ(Head(read, 3), "sheets: dbStockSelection\ntitle: 股票评测\nrange: A1:AE3 3 31\n") << read;
    EXPECT_LT(read.find("n:55.25"), read.find("n:61.5"));
    EXPECT_EQ(read.find("sh600000"), std::string::npos);

    // The last column comes from the runs recorded; the filter takes it like any other. No run was
    // recorded here, so no entry has a period from a run that did not finish.
    r = Export({"StockSelection", "--out", File(), "--filter", "UnfinishedPeriods<>''"});
    ASSERT_EQ(r.code, 0) << r.err;
    read = korvane::testing::ReadWorkbook(File());
    EXPECT_EQ(Head(read, 3), "sheets: dbStockSelection\ntitle: 股票评测\nrange: A1:AE1 1 31\n") << read;
}

TEST_F(ExportHome, AnEmptyLogGivesTheCaptionRow) {
    const Result r = Export({"SysLogForecast", "--out", File()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(
        Head(korvane::testing::ReadWorkbook(File()), 4),
        "sheets: dbSysLogForecast\ntitle: 股票预测日志\nrange: A1:M1 1 13\n"
        "s:预测日志时间|s:股票类别|s:股票代码|s:股票简称|s:预测类别|s:训练日期止|s:训练最优适应值|"
        "s:训练趋势准确度(%)|s:当前股票日期|s:下一交易日趋势预测|s:下一交易日策略建议|s:预测趋势准确度(%)|"
        "s:预测任务状态\n");
}

TEST_F(ExportHome, MistakesAreUsageErrorsAndWriteNothing) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--out", "x.xlsx"}, "缺少要导出的数据表"},
        {{"AlgorithmSet", "--out", "x.xlsx"}, "不能导出“AlgorithmSet”"},
        {{"StockForecast"}, "缺少参数 --out"},
        {{"StockForecast", "--out", "x.xlsx", "--filter", "StockCode = "}, "--filter 不是有效的筛选条件"},
        {{"StockForecast", "--out", "x.xlsx", "--sort", "NoSuchColumn ASC"}, "--sort 不是有效的排序方式"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "x.xlsx") a = File();
        const Result r = Export(args);
        EXPECT_EQ(r.code, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(File())) << c.says;
    }
}

}  // namespace
}  // namespace korvane::cli
