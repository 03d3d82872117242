// The command-line kit every korvane-cli command is built on: options from a table, the runner's
// messages and statuses, and the --all loop.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "storage/TableView.h"
#include "support/SigintBlocked.h"

namespace korvane::cli {
namespace {

using korvane::testing::SigintBlocked;

// The table is built once and shared by every parse in this file. The bounds are inclusive: --pop
// accepts 1 to 5000, --generations 0 to 100, --pc 0 to 1.
const std::vector<OptionSpec>& Table() {
    static const std::vector<OptionSpec> table{
        SecurityCodeOption("--code"),
        PriceTypeOption("--type"),
        DateOption("--end-date"),
        WholeOption<int>("--pop", 1, 5000),
        WholeOption<int>("--generations", 0, 100),
        WholeOption<std::uint64_t>("--seed", 0, std::numeric_limits<std::uint64_t>::max()),
        DecimalOption("--pc", 0.0, 1.0),
        TextOption("--out"),
        FlagOption("--all"),
    };
    return table;
}

// The parsed options as one line: positional words in brackets, then name=value in name order.
std::string Rendered(const ParsedOptions& parsed) {
    std::string line;
    for (const std::string& word : parsed.Positionals()) line += "[" + word + "] ";
    for (const std::string& name : parsed.Given()) {
        line += name + "=";
        // Each option is read back with the type its spec parses to. Dereferencing is sound here
        // because Given() lists only options that were present.
        if (name == "--type")
            line += *parsed.Get<forecast::PriceType>(name) == forecast::PriceType::High ? "High" : "Low";
        else if (name == "--all")
            line += *parsed.Get<bool>(name) ? "on" : "off";
        else if (name == "--pop" || name == "--generations")
            line += std::to_string(*parsed.Get<int>(name));
        else if (name == "--seed")
            line += std::to_string(*parsed.Get<std::uint64_t>(name));
        else if (name == "--pc")
            line += FormatShortest(*parsed.Get<double>(name));
        else
            line += *parsed.Get<std::string>(name);
        line += " ";
    }
    return line;
}

// What the parser makes of a line: its rendering, or "! " and the message of the UsageError.
std::string Parse(const std::vector<std::string>& args) {
    try {
        // The third argument lets one positional word through. A second word is reported as an
        // unknown parameter, and a call without that argument refuses even one.
        return Rendered(ParseCommandLine(args, Table(), 1));
    } catch (const UsageError& e) {
        return std::string("! ") + e.what();
    }
}

// The empty line parses to nothing. The cases after the blank line each fail, and the first fault
// found gives the message. A byte that is not UTF-8 is echoed as \xFF. "-0" is read as 0, "+5" is
// refused, and an int overflow is a bad number rather than a range error.
TEST(CommandLine, OptionLinesGiveTheirValuesOrTheExactMessage) {
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {{"--code", "sz000001", "--type", "最低价", "--end-date", "2024-02-29", "--all"},
         "--all=on --code=sz000001 --end-date=2024-02-29 --type=Low "},
        {{"--type", "最高价", "--pop", "5000", "--generations", "0", "--seed", "18446744073709551615", "--pc",
          "1"},
         "--generations=0 --pc=1 --pop=5000 --seed=18446744073709551615 --type=High "},
        {{"--pop", "1", "--pc", "0", "--seed", "0"}, "--pc=0 --pop=1 --seed=0 "},
        {{"--pc", ".25e0", "--generations", "-0"}, "--generations=0 --pc=0.25 "},
        {{"StockForecast", "--out", "rows.csv"}, "[StockForecast] --out=rows.csv "},
        // A value is the next word, whatever it looks like.
        {{"--out", "--all"}, "--out=--all "},

        {{"--fast"}, "! 未知参数 --fast"},
        {{"-h2"}, "! 未知参数 -h2"},
        {{"StockForecast", "StockInfo"}, "! 未知参数 StockInfo"},
        {{"StockForecast", "\xff"}, "! 未知参数 \\xFF"},
        {{"--pop"}, "! 参数 --pop 缺少取值"},
        {{"--all", "--code"}, "! 参数 --code 缺少取值"},
        {{"--all", "--all"}, "! 参数 --all 重复给出"},
        {{"--code", "sh600000", "--code", "sh600000"}, "! 参数 --code 重复给出"},
        {{"--code", "sh60000"},
         "! 参数 --code 的值“sh60000”不是证券代码（sh 或 sz 加六位数字，如 sh000001）"},
        {{"--code", "SH600000"},
         "! 参数 --code 的值“SH600000”不是证券代码（sh 或 sz 加六位数字，如 sh000001）"},
        {{"--type", "收盘价"}, "! 参数 --type 必须是 最高价 或 最低价"},
        {{"--end-date", "2023-02-29"}, "! 参数 --end-date 的值“2023-02-29”不是 yyyy-mm-dd 格式的有效日期"},
        {{"--end-date", "2024-9-05"}, "! 参数 --end-date 的值“2024-9-05”不是 yyyy-mm-dd 格式的有效日期"},
        {{"--pop", "0"}, "! 参数 --pop 必须在 1 到 5000 之间"},
        {{"--pop", "5001"}, "! 参数 --pop 必须在 1 到 5000 之间"},
        {{"--generations", "-1"}, "! 参数 --generations 必须在 0 到 100 之间"},
        {{"--pop", "1.5"}, "! 参数 --pop 的值“1.5”不是有效的数字"},
        {{"--pop", "+5"}, "! 参数 --pop 的值“+5”不是有效的数字"},
        {{"--pop", "99999999999"}, "! 参数 --pop 的值“99999999999”不是有效的数字"},
        {{"--seed", "-3"}, "! 参数 --seed 的值“-3”不是有效的数字"},
        {{"--seed", "18446744073709551616"}, "! 参数 --seed 的值“18446744073709551616”不是有效的数字"},
        {{"--pc", "1.01"}, "! 参数 --pc 必须在 0 到 1 之间"},
        {{"--pc", "-0.5"}, "! 参数 --pc 必须在 0 到 1 之间"},
        {{"--pc", "+-0.5"}, "! 参数 --pc 的值“+-0.5”不是有效的数字"},
        {{"--pc", "\xff"}, "! 参数 --pc 的值“\\xFF”不是有效的数字"},
    };
    for (const auto& c : cases) {
        std::string line;
        // The joined words go into the failure message so that a failing case can be found.
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(Parse(c.args), c.expected) << line;
    }
}

// An omitted option reports false from Has and nullopt from Get. Asking for a type other than the
// one its spec parses to throws logic_error.
TEST(CommandLine, AnOptionNotGivenHasNoValueAndAWrongTypeIsAProgrammingError) {
    const ParsedOptions parsed = ParseCommandLine({"--pop", "30"}, Table());
    EXPECT_FALSE(parsed.Has("--seed"));
    EXPECT_EQ(parsed.Get<std::uint64_t>("--seed"), std::nullopt);
    EXPECT_EQ(parsed.Get<int>("--pop"), 30);
    EXPECT_THROW(parsed.Get<std::string>("--pop"), std::logic_error);
    EXPECT_THROW(parsed.Get<double>("--pop"), std::logic_error);
    EXPECT_EQ(Parse({"StockForecast"}), "[StockForecast] ");
    EXPECT_THROW(ParseCommandLine({"StockForecast"}, Table()), UsageError) << "no positional word allowed";
}

// 130 is the usual shell status for a process ended by SIGINT, 128 plus signal 2.
TEST(ExitStatus, HasItsNumbersAndABatchTakesTheWorst) {
    EXPECT_EQ(ToInt(ExitStatus::Done), 0);
    EXPECT_EQ(ToInt(ExitStatus::Failed), 1);
    EXPECT_EQ(ToInt(ExitStatus::Usage), 2);
    EXPECT_EQ(ToInt(ExitStatus::NotUploaded), 3);
    EXPECT_EQ(ToInt(ExitStatus::Interrupted), 130);
    // From best to worst.
    const ExitStatus order[] = {ExitStatus::Done, ExitStatus::NotUploaded, ExitStatus::Failed,
                                ExitStatus::Usage, ExitStatus::Interrupted};
    // Worse returns whichever status comes later in the order. For example, Failed (index 2) and
    // NotUploaded (index 1) give Failed.
    for (std::size_t i = 0; i < std::size(order); ++i)
        for (std::size_t j = 0; j < std::size(order); ++j)
            EXPECT_EQ(Worse(order[i], order[j]), order[std::max(i, j)]) << i << " " << j;
}

// A UsageError prints "错误: " with its message and then the usage line, and returns 2. Any other
// exception prints only its message and returns 1. A returned status passes through with nothing
// printed.
TEST(RunCommand, PrintsTheMessageOfWhatWentWrongAndReturnsItsStatus) {
    const struct {
        const char* why;
        std::function<ExitStatus(std::stop_token)> body;
        int status;
        std::string err;
    } cases[] = {
        {"done", [](std::stop_token) { return ExitStatus::Done; }, 0, ""},
        {"the body's own status", [](std::stop_token) { return ExitStatus::NotUploaded; }, 3, ""},
        {"a mistake in the command line",
         [](std::stop_token) -> ExitStatus { throw UsageError("参数 --x 缺少取值"); }, 2,
         "错误: 参数 --x 缺少取值\n用法: korvane-cli test [--x N]\n"},
        {"a failure", [](std::stop_token) -> ExitStatus { throw std::runtime_error("磁盘已满"); }, 1,
         "错误: 磁盘已满\n"},
    };
    // Every case runs both with and without Ctrl-C watching.
    for (const bool watch : {true, false}) {
        for (const auto& c : cases) {
            std::ostringstream err;
            // It starts as true, so the check passes only if the body ran and saw a token with no
            // stop requested.
            bool stopRequested = true;
            const int status = RunCommand({.usage = "用法: korvane-cli test [--x N]", .stopsOnCtrlC = watch},
                                          err, [&](std::stop_token stop) {
                                              stopRequested = stop.stop_requested();
                                              return c.body(stop);
                                          });
            EXPECT_EQ(status, c.status) << c.why;
            EXPECT_EQ(err.str(), c.err) << c.why;
            EXPECT_FALSE(stopRequested) << c.why;
        }
    }
}

TEST(RunCommand, CtrlCRequestsTheStopOfTheCommandsToken) {
    const SigintBlocked blocked;
    std::ostringstream err;
    // Only the usage is given, yet SIGINT still becomes a stop request, because 130 can only come
    // from a requested stop.
    const int status = RunCommand({.usage = "用法"}, err, [](std::stop_token stop) {
        ::kill(::getpid(), SIGINT);
        // Waits for the watcher's stop request, however long the machine takes to deliver it.
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        // condition_variable_any::wait with a stop_token returns once a stop is requested. The
        // predicate is always false, so nothing else ends the wait.
        stopped.wait(lock, stop, [] { return false; });
        return stop.stop_requested() ? ExitStatus::Interrupted : ExitStatus::Done;
    });
    EXPECT_EQ(status, 130);
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace korvane::cli
