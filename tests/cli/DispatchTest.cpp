// korvane-cli's first word: every command answers --help with its own usage and touches nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Dispatch.h"
#include "storage/DataFolder.h"
#include "support/TempFolder.h"

namespace korvane::cli {
namespace {

// The exit status of one dispatch, plus everything it wrote to standard output and standard error.
struct Ran {
    int status;
    std::string out, err;
};

// Passes string streams in place of the console, so a test can read exactly what a command
// printed.
Ran RunCli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = Dispatch(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(Dispatch, EveryCommandAnswersHelpWithItsUsageAndDoesNothingElse) {
    korvane::testing::TempFolder home;
    // The data home is set to an empty temporary folder, so the check at the end can tell whether
    // any command created a file there.
    setenv(storage::kHomeVariable, home.Path().c_str(), 1);
    const struct {
        std::vector<std::string> args;
        const char* usageStart;
    } cases[] = {
        {{"train", "--help"}, "用法: korvane-cli train "},
        {{"forecast", "--all", "-h"}, "用法: korvane-cli forecast "},
        {{"gp-run", "--help"}, "用法: korvane-cli gp-run "},
        {{"db", "init", "--force", "--help"}, "用法: korvane-cli db init"},
        {{"evaluate", "--all", "--help"}, "用法: korvane-cli evaluate "},
        {{"pool", "add", "sh600000", "--help"}, "用法: korvane-cli pool add|remove CODE --type "},
        {{"export", "SysLogTest", "--help"}, "用法: korvane-cli export StockSelection|"},
    };
    for (const auto& c : cases) {
        const Ran ran = RunCli(c.args);
        EXPECT_EQ(ran.status, 0) << c.args[0];
        // rfind from position 0 can only match at the start, so the output must begin with the
        // command's own usage text, not just contain it.
        EXPECT_EQ(ran.out.rfind(c.usageStart, 0), 0u) << ran.out;
        EXPECT_EQ(ran.err, "");
    }
    // This runs after all cases, so --help must win even next to --force, --all or a code that
    // would otherwise act on data.
    EXPECT_TRUE(std::filesystem::is_empty(home.Path())) << "no database was made or touched";
    unsetenv(storage::kHomeVariable);
}

TEST(Dispatch, NoCommandListsTheCommandsAndAnUnknownOneIsAUsageError) {
    const Ran none = RunCli({});
    // Exit status 2 is the usage error: with no command the list of commands is still printed, but
    // the call fails, while a bare --help succeeds.
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.out.find("forecast"), std::string::npos);
    EXPECT_NE(none.out.find("pool"), std::string::npos);
    EXPECT_NE(none.out.find("export"), std::string::npos);
    EXPECT_EQ(RunCli({"--help"}).status, 0);
    // An unknown command is an error on the error stream even when --help follows it.
    const Ran unknown = RunCli({"grade", "--help"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("未知命令 grade"), std::string::npos);
}

}  // namespace
}  // namespace korvane::cli
