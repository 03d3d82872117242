// korvane-cli evaluate import, run in-process against a cloud service on loopback: shard files each
// imported on their own, a refused one beside one that goes in, and the uploads sent once.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "cli/CliHome.h"
#include "cli/Dispatch.h"
#include "cli/EvaluateCommand.h"
#include "forecast/Evaluation.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "support/CannedHttpServer.h"
#include "support/KeyValueLines.h"
#include "support/LocalCloud.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationShard.h"

namespace korvane::cli {
namespace {

namespace col = storage::col;
using korvane::testing::CliHome;
using korvane::testing::KeyValueLines;

// Exit code and the two captured streams of one in-process run of the command.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Runs EvaluateCommand against string streams so the test can read standard output and standard
// error as text; args start with the subcommand, as in {"import", file...}.
Result Evaluate(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = EvaluateCommand(args, out, err);
    return {code, out.str(), err.str()};
}

// Builds kPeriodCount spans, one per month of 2024, from the 2nd to the 27th; for example n = 3
// gives "2024-03-02--2024-03-27". Both the list entries and the shard entries use this array, so
// their periods match.
std::array<std::string, forecast::kPeriodCount> Periods() {
    std::array<std::string, forecast::kPeriodCount> periods;
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        // The longest span is 22 characters plus the terminator, so 32 bytes leaves room.
        char span[32];
        std::snprintf(span, sizeof span, "2024-%02d-02--2024-%02d-27", n, n);
        // n counts from 1, so period n goes in slot n - 1.
        periods[static_cast<std::size_t>(n - 1)] = span;
    }
    return periods;
}

// An entry as a shard brings it: ten periods of 20 days with `hits` + n hits each.
tasks::ShardEntry Measured(const std::string& code, const std::string& name, const std::string& type,
                           int hits) {
    // Results start empty and are filled one period at a time below.
    tasks::ShardEntry entry{code, name, type, Periods(), {}, "2024-09-20 15:00:00"};
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        tasks::PeriodResult period;
        period.index = n;
        period.span = entry.periods[static_cast<std::size_t>(n - 1)];
        period.score.days = 20;
        // Hits grow with the period: with hits = 8, period 3 has 11 hits out of 20 days.
        period.score.hits = hits + n;
        // Over 20 days each hit is worth 5 percentage points, so 11 hits give an accuracy of 55.
        period.score.accuracy = period.score.hits * 5.0;
        period.score.accuracyText = forecast::AccuracyText(period.score.hits, 20);
        period.score.priceError = 0.25 * n;
        period.baselines = {20, 10, 9};
        period.seed = static_cast<uint64_t>(n);
        period.generations = 10;
        entry.results.push_back(period);
    }
    return entry;
}

// The evaluation parameters CliHome gives its database.
gp::GpParams HomeParams() {
    gp::GpParams params;
    params.popSize = 10;
    params.generations = 10;
    return params;
}

// The params default to HomeParams so that a shard fits the home's database; passing other params
// gives a shard the import refuses.
tasks::ShardFile Shard(std::vector<tasks::ShardEntry> entries, const gp::GpParams& params = HomeParams()) {
    tasks::ShardFile file;
    file.params = params;
    file.seed = 5;
    file.entries = std::move(entries);
    return file;
}

// The home's evaluation list: three entries, not evaluated.
void ListEntries(const CliHome& home) {
    // Writes straight into the database folder, not through home.Table, and appends three rows as
    // stock type, code and name, then the price type and the shared periods.
    const storage::Database database = tasks::OpenOrCreateDatabase(home.Folder());
    storage::TableView rows = database.OpenTable(storage::tbl::StockSelection);
    tasks::AddEvaluationEntry(rows, {"上证A股", "sh600000", "浦发银行"}, "最高价", Periods());
    tasks::AddEvaluationEntry(rows, {"深证A股", "sz000001", "平安银行"}, "最低价", Periods());
    tasks::AddEvaluationEntry(rows, {"上证A股", "sh600036", "招商银行"}, "最高价", Periods());
}

// Filters the evaluation list down to one code and reads the status text of the row it lands on.
std::string StatusOf(const CliHome& home, const std::string& code) {
    storage::TableView rows = home.Table(storage::tbl::StockSelection);
    rows.SetFilter(storage::EqualsClause(col::StockCode, code));
    return rows.GetText(col::TestStatus);
}

TEST(EvaluateImport, EachFileIsImportedOnItsOwnARefusedOneImportsNothingAndTheUploadsGoOnce) {
    korvane::testing::LocalCloud cloud(true);
    CliHome home("http://127.0.0.1:1", cloud.Base());
    ListEntries(home);
    const std::string good = (home.Folder() / "good.xml").string();
    const std::string refused = (home.Folder() / "refused.xml").string();
    tasks::WriteShardFile(good, Shard({Measured("sh600000", "浦发银行", "最高价", 8),
                                       Measured("sz000001", "平安银行", "最低价", 2)}));
    // Only popSize differs, 11 against the home's 10, and the stderr message below quotes both
    // numbers.
    gp::GpParams other = HomeParams();
    other.popSize = 11;
    tasks::WriteShardFile(refused, Shard({Measured("sh600036", "招商银行", "最高价", 5)}, other));

    // The refused file comes first so that the good file is shown to import after a refusal. The
    // exit code is 1 because one file was refused, even though the other imported.
    const Result r = Evaluate({"import", refused, good});
    EXPECT_EQ(r.code, 1) << r.err;
    const auto out = KeyValueLines(r.out);
    EXPECT_EQ(out.at("file_1"), refused + "：未导入");
    EXPECT_EQ(out.at("file_2"), good + "：分片 1/1，导入 2 条，跳过 0 条（此前已导入）");
    EXPECT_EQ(out.at("imported"), "2");
    EXPECT_EQ(out.at("skipped"), "0");
    EXPECT_EQ(out.at("refused_files"), "1");
    EXPECT_EQ(out.at("upload"), "已上传") << r.err;
    // Two uploads go out, matching the two imported entries.
    EXPECT_EQ(out.at("uploads_sent"), "2");
    EXPECT_NE(r.err.find("错误: 分片文件 " + refused + " 的评测参数（种群大小 11，"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("与本数据库的评测参数（种群大小 10，"), std::string::npos) << r.err;

    EXPECT_EQ(StatusOf(home, "sh600000"), "已评测");
    EXPECT_EQ(StatusOf(home, "sz000001"), "已评测");
    // The entry from the refused file keeps its not-evaluated status.
    EXPECT_EQ(StatusOf(home, "sh600036"), "未评测");
    // One log row for each imported entry. The pending-upload table is empty because both uploads
    // were sent.
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 2U);
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 0U);

    // The good file again: nothing new, nothing to send, all done.
    const Result again = Evaluate({"import", good});
    // Entries that were skipped because they were already imported are not an error, so the exit
    // code is 0.
    EXPECT_EQ(again.code, 0) << again.err;
    const auto second = KeyValueLines(again.out);
    EXPECT_EQ(second.at("file_1"), good + "：分片 1/1，导入 0 条，跳过 2 条（此前已导入）");
    EXPECT_EQ(second.at("imported"), "0");
    EXPECT_EQ(second.at("skipped"), "2");
    EXPECT_EQ(second.at("uploads_sent"), "0");
    // A re-import adds no log rows.
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 2U);
}

TEST(EvaluateImport, AFailedUploadKeepsTheImportAndAMistakeInTheCommandLineDoesNothing) {
    korvane::testing::CannedHttpServer cloud;
    // The canned server answers with status 500 and an empty body, so any upload fails.
    cloud.Answer(500, "");
    CliHome home("http://127.0.0.1:1", cloud.Base());
    home.UseAccount("0123456789abcdef0123456789abcdef");
    ListEntries(home);
    const std::string good = (home.Folder() / "good.xml").string();
    tasks::WriteShardFile(good, Shard({Measured("sh600036", "招商银行", "最高价", 9)}));

    // Usage: no file, an option the command does not know; a file that is not there fails.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import"}, std::vector<std::string>{"import", "--force", good}}) {
        const Result r = Evaluate(args);
        // Both argument lists are usage errors and exit with 2.
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("用法: korvane-cli evaluate import FILE..."), std::string::npos) << r.err;
    }
    // A file that does not exist is an ordinary failure with exit code 1, not a usage error.
    const Result missing = Evaluate({"import", (home.Folder() / "missing.xml").string()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("missing.xml 不存在"), std::string::npos) << missing.err;
    // None of the failed runs reached the cloud, and the entry is still not evaluated.
    EXPECT_EQ(cloud.Requests(), 0) << "nothing to upload";
    EXPECT_EQ(StatusOf(home, "sh600036"), "未评测");
    std::ostringstream helpOut, helpErr;
    // Dispatch routes "evaluate import --help" to the usage line on standard output with exit code
    // 0.
    EXPECT_EQ(Dispatch({"evaluate", "import", "--help"}, helpOut, helpErr), 0);
    EXPECT_EQ(helpOut.str(), "用法: korvane-cli evaluate import FILE...\n");

    const Result r = Evaluate({"import", good});
    // Exit code 3 means the import went in but the upload failed: the status, the log row and the
    // queued upload row all remain.
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(KeyValueLines(r.out).at("upload"), "失败");
    EXPECT_NE(r.err.find("上传到云服务失败"), std::string::npos) << r.err;
    EXPECT_EQ(StatusOf(home, "sh600036"), "已评测");
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 1U);
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 1U) << "kept for the next upload";
}

}  // namespace
}  // namespace korvane::cli
