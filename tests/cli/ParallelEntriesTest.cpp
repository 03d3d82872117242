/*
 * Tests the two helpers of ParallelEntries: DurationText, which writes a remaining time in Chinese
 * units, and BatchReport, which reports a batch of entries. BatchReport numbers each started entry
 * on the error stream, reports each finished one with its time, an optional note and an estimate
 * of what remains, and writes result blocks to standard output in the order they arrive, with a
 * blank line between them. Entries passed over count as neither left nor finished.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/ParallelEntries.h"

namespace korvane::cli {
namespace {

// Negative times show as 0; seconds are rounded, so 59.6 becomes 60 and reads "1 分 0 秒"; from one
// hour on the seconds are dropped, so 7325 s = 2 h 2 min 5 s reads "2 小时 2 分".
TEST(ParallelEntries, RemainingTimesReadInTheLargestUnitsThatMatter) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {-3.0, "0 秒"},      {0.4, "0 秒"},           {59.4, "59 秒"},         {59.6, "1 分 0 秒"},
        {61.0, "1 分 1 秒"}, {3599.4, "59 分 59 秒"}, {3600.0, "1 小时 0 分"}, {7325.0, "2 小时 2 分"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
}

TEST(ParallelEntries, TheReportSaysWhatStartsWhatIsDoneAndWhatIsLeft) {
    std::ostringstream out, err;
    const CommandEnvironment env;
    // A Run holding both streams and the environment; the empty braces leave its last member at
    // its default.
    const cli::Run run{out, err, env, {}};
    BatchReport report(run, "评测", 3);
    report.Started(0, "sh000001 上证指数 最高价");
    report.Started(1, "sz000001 平安银行 最高价");
    // Times show one decimal, so 2.25 seconds appears as "2.2".
    report.Finished("sz000001 平安银行 最高价", 2.25);
    report.Block("entry: b\n");
    report.Started(2, "sz399001 深证成指 最低价");
    // Marks the third entry as not to be run, so the later finish has no remaining work to
    // estimate.
    report.PassedOver();
    report.Finished("sh000001 上证指数 最高价", 3.0, "已终止，未保存");
    report.Block("entry: a\n");
    const std::string lines = err.str();
    EXPECT_EQ(
        lines.find(
            "[1/3] 评测 sh000001 上证指数 最高价\n[2/3] 评测 sz000001 平安银行 最高价\n完成 1/3：sz000001 "
            "平安银行 最高价（用时 2.2 秒）；预计还需 "),
        0u)
        << lines;
    // With the third passed over, nothing is left after the second.
    EXPECT_NE(lines.find("\n完成 2/3：sh000001 上证指数 最高价（用时 3.0 秒，已终止，未保存）\n"),
              std::string::npos)
        << lines;
    // Blocks appear in the order Block is called, not in the order of the entries' indexes.
    EXPECT_EQ(out.str(), "entry: b\n\nentry: a\n") << "a blank line between two entries";
    // The entry passed over is not counted among the finished.
    EXPECT_EQ(report.FinishedCount(), 2u);
}

}  // namespace
}  // namespace korvane::cli
