// korvane-cli export, run in-process on a program folder of its own; the workbook read back with openpyxl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/ExportCommand.h"
#include "storage/Columns.h"
#include "storage/DataFolder.h"
#include "storage/Transaction.h"
#include "support/SigintBlocked.h"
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

    Result Export(const std::vector<std::string>& args, const ExportWatch& watch = {}) {
        std::ostringstream out, err;
        const int code = ExportCommand(args, out, err, watch);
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
    EXPECT_EQ(Head(read, 3), "sheets: dbStockSelection\ntitle: 股票评测\nrange: A1:AH4 4 34\n") << read;
    EXPECT_NE(read.find("\ns:上证A股|s:sh600000|s:浦发银行|s:最高价|s:已评测|s:优良股|-|n:72|"),
              std::string::npos)
        << read;
    EXPECT_LT(read.find("s:sh600000"), read.find("s:sz000001"));

    r = Export({"StockSelection", "--out", File(), "--sort", "AccuracyAvg ASC", "--filter",
                "StockType = '深证A股'"});
    ASSERT_EQ(r.code, 0) << r.err;
    read = korvane::testing::ReadWorkbook(File());
    EXPECT_EQ(Head(read, 3), "sheets: dbStockSelection\ntitle: 股票评测\nrange: A1:AH3 3 34\n") << read;
    EXPECT_LT(read.find("n:55.25"), read.find("n:61.5"));
    EXPECT_EQ(read.find("sh600000"), std::string::npos);

    // The last column comes from the runs recorded; the filter takes it like any other. No run was
    // recorded here, so no entry has a period from a run that did not finish.
    r = Export({"StockSelection", "--out", File(), "--filter", "UnfinishedPeriods<>''"});
    ASSERT_EQ(r.code, 0) << r.err;
    read = korvane::testing::ReadWorkbook(File());
    EXPECT_EQ(Head(read, 3), "sheets: dbStockSelection\ntitle: 股票评测\nrange: A1:AH1 1 34\n") << read;
    // So do the comparison's columns: no entry here was compared with a rule.
    r = Export({"StockSelection", "--out", File(), "--filter", "RuleVerdict<>''", "--sort", "RuleLead DESC"});
    ASSERT_EQ(r.code, 0) << r.err;
    read = korvane::testing::ReadWorkbook(File());
    EXPECT_EQ(
        Head(read, 4),
        "sheets: dbStockSelection\ntitle: 股票评测\nrange: A1:AH1 1 34\n"
        "s:股票类别|s:股票代码|s:股票简称|s:预测类别|s:评测状态|s:评测结果|s:准确度超过60%的概率(%)|"
        "s:平均准确度(%)|s:最低准确度(%)|s:最高准确度(%)|s:预测准确度1(%)|s:预测准确度2(%)|s:预测准确度3(%)|"
        "s:预测准确度4(%)|s:预测准确度5(%)|s:预测准确度6(%)|s:预测准确度7(%)|s:预测准确度8(%)|"
        "s:预测准确度9(%)|s:预测准确度10(%)|s:预测期间1|s:预测期间2|s:预测期间3|s:预测期间4|s:预测期间5|"
        "s:预测期间6|s:预测期间7|s:预测期间8|s:预测期间9|s:预测期间10|s:未完成评测的期间|s:规则准确率(%)|"
        "s:领先规则(点)|s:对比规则\n")
        << read;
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

// What a folder holds, by name.
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whatever stands at --out stays as it was, and the command says why, unless the whole workbook takes its
// place: a target that may not be replaced is refused before anything is written, and Ctrl-C, before the
// first row or halfway, removes only the new file the command made. Nothing comes from the library on
// standard error.
TEST_F(ExportHome, WhatStandsAtOutStaysAsItWasUnlessTheWholeWorkbookTakesItsPlace) {
    {
        // 1,000 log rows, so that the writing reports its progress halfway.
        const storage::Database database = tasks::OpenOrCreateDatabase(m_folder.Path());
        storage::Transaction rows(database.SharedConnection());
        storage::TableView log = database.OpenTable(storage::tbl::SysLogTest);
        for (int i = 0; i < 1000; ++i) {
            log.Append();
            log.SetText(col::StockCode, "sh" + std::to_string(600000 + i));
            log.SetText(col::UpdateTime, "2024-09-19 10:00:00");
            log.Post();
        }
        rows.Commit();
    }
    enum class Target { Workbook, ReadOnlyWorkbook, Folder, LockedFolder };
    const struct {
        const char* name;
        Target target;
        std::optional<double> ctrlC;  // when Ctrl-C comes: the share of the rows written
        int code;
        const char* says;  // on standard error
    } cases[] = {
        {"a read-only workbook", Target::ReadOnlyWorkbook, {}, 1, "文件是只读的，不能替换"},
        {"a folder", Target::Folder, {}, 1, "这是一个文件夹，不是文件"},
        {"a folder that may not be written in", Target::LockedFolder, {}, 1, "没有在文件夹"},
        {"Ctrl-C before the first row", Target::Workbook, 0.0, 130, "已终止：工作簿没有写完"},
        {"Ctrl-C halfway", Target::Workbook, 0.5, 130, "已终止：工作簿没有写完"},
        {"nothing in the way", Target::Workbook, {}, 0, ""},
    };
    const korvane::testing::SigintBlocked blocked;  // the command's own watcher takes the Ctrl-C
    int n = 0;
    for (const auto& c : cases) {
        const std::filesystem::path folder = m_folder.Path() / ("case" + std::to_string(++n));
        std::filesystem::create_directory(folder);
        const std::filesystem::path target = folder / "log.xlsx";
        std::string before;  // an old workbook, or a folder's name
        if (c.target == Target::Folder) {
            std::filesystem::create_directory(target);
        } else {
            ASSERT_EQ(Export({"StockSelection", "--out", target.string()}).code, 0) << c.name;
            before = korvane::testing::ReadBytes(target);
        }
        if (c.target == Target::ReadOnlyWorkbook) ::chmod(target.c_str(), 0444);
        if (c.target == Target::LockedFolder) ::chmod(folder.c_str(), 0555);

        std::optional<std::size_t> stoppedAt;
        const auto ctrlC = [&](std::stop_token stop, std::size_t done, std::size_t total) {
            if (!c.ctrlC || stoppedAt || static_cast<double>(done) < *c.ctrlC * static_cast<double>(total))
                return;
            stoppedAt = done;
            ::kill(::getpid(), SIGINT);
            // Waits for the watcher's stop request, however long the machine takes to deliver it.
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            stopped.wait(lock, stop, [] { return false; });
        };
        ::testing::internal::CaptureStderr();
        const Result r = Export({"SysLogTest", "--out", target.string()}, ctrlC);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        ::chmod(folder.c_str(), 0755);

        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        EXPECT_EQ(Names(folder), std::vector<std::string>{"log.xlsx"}) << c.name << ": nothing else is left";
        if (c.code == 0) {
            EXPECT_EQ(r.out, "file: " + target.string() + "\nsheet: dbSysLogTest\nrows: 1000\n");
            EXPECT_EQ(Head(korvane::testing::ReadWorkbook(target), 3),
                      "sheets: dbSysLogTest\ntitle: 股票评测日志\nrange: A1:J1001 1001 10\n");
            continue;
        }
        EXPECT_EQ(r.out, "") << c.name << ": no rows are reported";
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        if (c.ctrlC) {
            ASSERT_TRUE(stoppedAt) << c.name;
            EXPECT_LT(*stoppedAt, 1000u) << c.name;
        }
        if (c.target == Target::Folder)
            EXPECT_TRUE(std::filesystem::is_directory(target)) << c.name;
        else
            EXPECT_EQ(korvane::testing::ReadBytes(target), before) << c.name;
    }
}

}  // namespace
}  // namespace korvane::cli
