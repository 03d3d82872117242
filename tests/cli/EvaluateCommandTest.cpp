// korvane-cli evaluate, run in-process against the K-line service on loopback serving the bundled bars
// and a cloud service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/CliHome.h"
#include "cli/EvaluateCommand.h"
#include "forecast/Evaluation.h"
#include "storage/Columns.h"
#include "support/CannedHttpServer.h"
#include "support/KeyValueLines.h"
#include "support/LocalCloud.h"
#include "support/LocalKline.h"
#include "support/ServerThread.h"
#include "support/SigintBlocked.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/EvaluationRuns.h"

namespace korvane::cli {
namespace {

namespace col = storage::col;
using korvane::testing::CliHome;
using korvane::testing::KeyValueLines;

// The exit code and the captured standard output and standard error of one EvaluateCommand call.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Two attempts with no pause between them, so a failing service such as the canned 500 below ends
// the retries at once.
const CommandEnvironment kQuick{.retry = {.maxAttempts = 2, .pause = std::chrono::milliseconds(0)}};

Result Evaluate(std::vector<std::string> args) {
    std::ostringstream out, err;
    // Runs the command in-process with string streams and the quick retry settings.
    const int code = EvaluateCommand(args, out, err, kQuick);
    return {code, out.str(), err.str()};
}

// Every evaluation column of every entry, by code and price type.
std::map<std::string, std::vector<std::string>> EvaluationRows(const CliHome& home) {
    // Keyed "code type", e.g. "sz000001 最低价". Each value holds the period accuracies followed by
    // the six summary columns in the order listed below. So the tests read the last element as the
    // test status and the elements from index 10 as the summary.
    std::map<std::string, std::vector<std::string>> rows;
    storage::TableView view = home.Table(storage::tbl::StockSelection);
    for (view.First(); !view.Eof(); view.Next()) {
        std::vector<std::string>& columns =
            rows[view.GetText(col::StockCode) + " " + view.GetText(col::ForecastType)];
        // Accuracy columns are numbered from 1.
        for (int n = 1; n <= forecast::kPeriodCount; ++n) columns.push_back(view.GetText(col::Accuracy(n)));
        for (const std::string_view column : {col::AccuracyAbove60, col::AccuracyAvg, col::AccuracyMin,
                                              col::AccuracyMax, col::TestResult, col::TestStatus})
            columns.push_back(view.GetText(column));
    }
    return rows;
}

// Every recorded run in the order recorded: the entry, whether it finished, and its periods' records
// (the run's number left out), as "column=text" cells.
std::vector<std::vector<std::string>> RunRecords(const CliHome& home) {
    // Reads the run tables directly from the home folder's database, apart from the command.
    const storage::Database database = tasks::OpenOrCreateDatabase(home.Folder());
    std::vector<std::vector<std::string>> runs;
    storage::TableView run = database.OpenTable(storage::tbl::EvaluationRun, storage::ViewAccess::ReadOnly);
    for (run.First(); !run.Eof(); run.Next()) {
        // One cell list per run row, in table order.
        std::vector<std::string>& cells = runs.emplace_back();
        // These three cells always come first, so run[2] is the "Finished=…" cell.
        for (const std::string_view column : {col::StockCode, col::ForecastType, col::Finished})
            cells.push_back(std::string(column) + "=" + run.GetText(column));
        for (int n = 1; n <= forecast::kPeriodCount; ++n) {
            // Period rows are keyed by the run's row id and the period number. A period that was
            // never written reads as Eof and is skipped, so an unfinished run has fewer cells.
            const storage::TableView period = database.OpenRowByKey(
                storage::tbl::EvaluationRunPeriod, {std::to_string(run.RowId()), std::to_string(n)},
                storage::ViewAccess::ReadOnly);
            if (period.Eof()) continue;
            // Every column but RunId is kept, so runs of different numbers with the same periods
            // compare equal; the tests expect ten such cells per period.
            for (const storage::ColumnDef& column : period.Columns())
                if (column.name != col::RunId)
                    cells.push_back(column.name + "=" + period.GetText(column.name));
        }
    }
    return runs;
}

// std::stod throws on an empty accuracy, so this only suits a row whose ten periods are all
// measured.
std::array<double, forecast::kPeriodCount> StoredAccuracies(const storage::TableView& row) {
    std::array<double, forecast::kPeriodCount> accuracies{};
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        accuracies[static_cast<std::size_t>(n - 1)] = std::stod(row.GetText(col::Accuracy(n)));
    return accuracies;
}

TEST(EvaluateCommand, AddEvaluatesTenPeriodsStoresTheGradeAndRepeatsWithTheSameSeed) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());

    // --add creates the entry from the securities list and evaluates it. A fixed seed makes the
    // run repeatable.
    const Result first = Evaluate({"--code", "sz000001", "--type", "最低价", "--add", "--seed", "7"});
    ASSERT_EQ(first.code, 0) << first.err;
    storage::TableView row = home.Table(storage::tbl::StockSelection);
    // Only the one entry exists after the first add.
    ASSERT_EQ(row.RecordCount(), 1U);
    EXPECT_EQ(row.GetText(col::StockName), "平安银行") << "from the securities list";
    EXPECT_EQ(row.GetText(col::TestStatus), "已评测");
    EXPECT_EQ(row.GetText(col::IsPool), " ");
    EXPECT_EQ(forecast::PeriodLastDay(row.GetText(col::Period(10))), "2024-09-19") << "the last bundled day";

    // The summary is that of the ten stored accuracies, and the output says what is stored.
    const forecast::EvaluationSummary summary = forecast::Summarize(StoredAccuracies(row));
    const auto out = KeyValueLines(first.out);
    EXPECT_EQ(row.GetText(col::TestResult), summary.grade);
    EXPECT_EQ(out.at("grade"), summary.grade);
    EXPECT_EQ(out.at("accuracy_above60"), row.GetText(col::AccuracyAbove60));
    EXPECT_EQ(out.at("accuracy_avg"), row.GetText(col::AccuracyAvg));
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        // Keys are zero-padded: period_01 through period_09, then period_10.
        const std::string key = n < 10 ? "period_0" + std::to_string(n) : "period_10";
        ASSERT_TRUE(out.count(key)) << first.out;
        // Each period line starts with the stored period, its accuracy and a percent sign, and
        // then carries both baseline rules' figures.
        EXPECT_EQ(out.at(key).rfind(
                      row.GetText(col::Period(n)) + " 准确度 " + row.GetText(col::Accuracy(n)) + "%", 0),
                  0U)
            << out.at(key);
        EXPECT_NE(out.at(key).find("收盘价规则 "), std::string::npos);
        EXPECT_NE(out.at(key).find("动量规则 "), std::string::npos);
    }
    EXPECT_FALSE(out.at("baselines").empty());
    // The paired test against the better rule over the run just stored, after the baselines' lines.
    const std::optional<tasks::RuleMeasure> measure =
        tasks::ReadRuleMeasure(tasks::OpenOrCreateDatabase(home.Folder()), row);
    ASSERT_TRUE(measure);
    EXPECT_TRUE(measure->tested);
    EXPECT_EQ(out.at("rule_verdict"), measure->VerdictString());
    EXPECT_EQ(out.at("rule_p_value"), measure->PValueString());
    EXPECT_EQ(out.at("rule_p_value"), forecast::PValueText(forecast::PairedSignTest(
                                          measure->comparison.modelOnly, measure->comparison.ruleOnly)));
    EXPECT_LT(first.out.find("beats_better_rule: "), first.out.find("rule_verdict: "));
    EXPECT_LT(first.out.find("rule_verdict: "), first.out.find("rule_p_value: "));
    // A successful upload leaves exactly one log row and nothing queued for later.
    EXPECT_EQ(out.at("upload"), "已上传") << first.err;
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 1U);
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 0U);

    // The same seed gives the same ten runs; the entry is there already and is evaluated again.
    const Result again = Evaluate({"--code", "sz000001", "--type", "最低价", "--add", "--seed", "7"});
    ASSERT_EQ(again.code, 0) << again.err;
    // An existing entry with --add is a warning, not a failure: the exit code is still 0.
    EXPECT_NE(again.err.find("评测记录已存在"), std::string::npos) << again.err;
    storage::TableView reread = home.Table(storage::tbl::StockSelection);
    ASSERT_EQ(reread.RecordCount(), 1U);
    // Compared as parsed doubles, so the same seed must reproduce all ten accuracies.
    EXPECT_EQ(StoredAccuracies(reread), StoredAccuracies(row));
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 2U) << "every evaluation is logged";
}

TEST(EvaluateCommand, AllWalksTheFilteredEntriesInTheListsOrderEvenAsTheyLeaveTheFilter) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    // The three entries are added and evaluated one by one with seed 1.
    for (const char* code : {"sz399001", "sh000001", "sz000001"})
        ASSERT_EQ(Evaluate({"--code", code, "--type", "最高价", "--add", "--seed", "1"}).code, 0);
    // One of the three goes back to unevaluated by hand; the other two stay evaluated.
    {
        const storage::Database database = tasks::OpenOrCreateDatabase(home.Folder());
        storage::TableView all = database.OpenTable(storage::tbl::StockSelection);
        for (all.First(); !all.Eof(); all.Next()) {
            all.Edit();
            // Only sz399001 stays marked evaluated, so the filter below matches exactly the other
            // two.
            all.SetText(col::TestStatus, all.GetText(col::StockCode) == "sz399001" ? "已评测" : "未评测");
            all.Post();
        }
    }
    // Each evaluated entry leaves the filter; the walk still takes both, in code order.
    const Result all = Evaluate({"--all", "--filter", "TestStatus = '未评测'", "--seed", "2"});
    ASSERT_EQ(all.code, 0) << all.err;
    const std::size_t sh = all.err.find("[1/2] 评测 sh000001");
    const std::size_t sz = all.err.find("[2/2] 评测 sz000001");
    EXPECT_NE(sh, std::string::npos) << all.err;
    EXPECT_NE(sz, std::string::npos) << all.err;
    // sh000001 comes before sz000001 in code order.
    EXPECT_LT(sh, sz);
    storage::TableView rows = home.Table(storage::tbl::StockSelection);
    // Afterwards every entry reads evaluated, including the one the filter left out.
    for (rows.First(); !rows.Eof(); rows.Next()) EXPECT_EQ(rows.GetText(col::TestStatus), "已评测");
}

TEST(EvaluateCommand, BadInputExitsWithUsageAndChangesNothing) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    // In order: no --type, no --code, --filter with a single entry, --all with --code, an
    // unfinished filter, and a code one digit short.
    const std::vector<std::string> bad[] = {
        {"--code", "sz000001"},
        {"--type", "最高价"},
        {"--code", "sz000001", "--type", "最高价", "--filter", "TestStatus = '未评测'"},
        {"--all", "--code", "sz000001"},
        {"--all", "--filter", "TestStatus = "},
        {"--code", "sz00001", "--type", "最高价"},
    };
    for (const auto& args : bad) {
        const Result r = Evaluate(args);
        // Each is rejected with exit 2 and the command's usage on the error stream.
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("用法: korvane-cli evaluate"), std::string::npos) << r.err;
    }
    // No such entry, and an unknown code for --add.
    EXPECT_EQ(Evaluate({"--code", "sz000001", "--type", "最高价"}).code, 1);
    const Result unknown = Evaluate({"--code", "sz999999", "--type", "最高价", "--add"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("不在证券列表中"), std::string::npos) << unknown.err;
    // None of the rejected calls added a row.
    EXPECT_EQ(home.Table(storage::tbl::StockSelection).RecordCount(), 0U);
}

TEST(EvaluateCommand, AFailedUploadKeepsTheGradeAndTheUploadForLater) {
    korvane::testing::LocalKline kline;
    korvane::testing::CannedHttpServer cloud;
    // Every request to this server gets a 500, so after two quick attempts the upload is given up.
    cloud.Answer(500, "");
    CliHome home(kline.Base(), cloud.Base());
    home.UseAccount("0123456789abcdef0123456789abcdef");
    const Result r = Evaluate({"--code", "sh000001", "--type", "最高价", "--add", "--seed", "3"});
    // Exit 3: the evaluation is stored but the upload failed.
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(KeyValueLines(r.out).at("upload"), "失败");
    storage::TableView row = home.Table(storage::tbl::StockSelection);
    EXPECT_EQ(row.GetText(col::TestStatus), "已评测");
    EXPECT_FALSE(row.GetText(col::TestResult).empty());
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 1U);
    // The failed upload is kept in PendingUpload instead of being dropped.
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 1U);

    // The next evaluation sends it along with its own.
    cloud.Answer(200, "<R><r Result=\"1\"/></R>");
    const int before = cloud.Requests();
    const Result next = Evaluate({"--code", "sh000001", "--type", "最高价", "--seed", "3"});
    EXPECT_EQ(next.code, 0) << next.err;
    // Two requests: the queued upload and this evaluation's own, both to the log-save path, after
    // which the queue is empty.
    EXPECT_EQ(cloud.Requests(), before + 2);
    EXPECT_EQ(cloud.ReceivedPath(), "/WSSysLogTestSave.asp");
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 0U);
}

TEST(EvaluateCommand, JobsOrderAndThreadsDoNotChangeWhatABatchStores) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    const std::vector<std::vector<std::string>> entries = {
        {"--code", "sz000001", "--type", "最高价"},
        {"--code", "sh000001", "--type", "最高价"},
        {"--code", "sz399001", "--type", "最低价"},
    };
    // args is a copy, so the insert leaves entries unchanged.
    for (std::vector<std::string> args : entries) {
        args.insert(args.end(), {"--add", "--seed", "1"});
        ASSERT_EQ(Evaluate(args).code, 0);
    }

    // The serial run with seed 5 is the baseline that every later layout must match.
    const Result one = Evaluate({"--all", "--jobs", "1", "--seed", "5"});
    ASSERT_EQ(one.code, 0) << one.err;
    const auto serial = EvaluationRows(home);
    // The progress line and the time estimate go to the error stream.
    EXPECT_NE(one.err.find("完成 3/3："), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("预计还需"), std::string::npos) << one.err;
    EXPECT_EQ(KeyValueLines(one.out).at("upload"), "已上传");
    // Three rows from the adds plus three from this batch.
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 6U) << "one log row per evaluation";

    const Result two = Evaluate({"--all", "--jobs", "2", "--seed", "5"});
    ASSERT_EQ(two.code, 0) << two.err;
    // Two jobs with the same seed store exactly the rows the serial run stored.
    EXPECT_EQ(EvaluationRows(home), serial);
    // Each entry's lines come whole, whatever order the jobs finish in.
    for (const char* entry : {"entry: sh000001", "entry: sz000001", "entry: sz399001"}) {
        // From each entry's header to the next "rule_p_value:" there must be its own verdict and
        // no other header. find from offset 1 skips the header at offset 0.
        const std::size_t at = two.out.find(entry);
        ASSERT_NE(at, std::string::npos) << two.out;
        const std::size_t end = two.out.find("rule_p_value: ", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_NE(two.out.substr(at, end - at).find("rule_verdict: "), std::string::npos) << "in each block";
        EXPECT_EQ(two.out.substr(at, end - at).find("entry: ", 1), std::string::npos) << "lines mixed";
    }

    // One entry alone, on the two-thread engine, with the same seed: the batch's row.
    ASSERT_EQ(Evaluate({"--code", "sz399001", "--type", "最低价", "--seed", "5"}).code, 0);
    EXPECT_EQ(EvaluationRows(home), serial);
    // Another base seed measures other runs.
    ASSERT_EQ(Evaluate({"--all", "--jobs", "2", "--seed", "6"}).code, 0);
    // A different base seed must change at least one stored row.
    EXPECT_NE(EvaluationRows(home), serial);

    // Every evaluation recorded its run whole and finished: three adds, three and three in the batches,
    // one alone and three more. The batches of one seed recorded the same periods, entry by entry.
    const auto runs = RunRecords(home);
    // 13 = 3 adds + 3 (jobs 1) + 3 (jobs 2) + 1 alone + 3 (seed 6).
    ASSERT_EQ(runs.size(), 13U);
    for (const auto& run : runs) {
        EXPECT_EQ(run[2], "Finished=1") << run[0];
        // 3 leading cells + 10 periods × 10 columns = 103 for every finished run.
        EXPECT_EQ(run.size(), 3U + 10U * 10U) << run[0] << ": ten periods of ten columns";
        // A finished run never has an empty ModelOnlyVsClose cell.
        EXPECT_EQ(std::count(run.begin(), run.end(), "ModelOnlyVsClose="), 0) << run[0];
    }
    // Runs 3–5 are the jobs-1 batch and 6–8 the jobs-2 batch. They are sorted because parallel
    // jobs can record in any order.
    std::vector<std::vector<std::string>> jobsOne(runs.begin() + 3, runs.begin() + 6);
    std::vector<std::vector<std::string>> jobsTwo(runs.begin() + 6, runs.begin() + 9);
    std::sort(jobsOne.begin(), jobsOne.end());
    std::sort(jobsTwo.begin(), jobsTwo.end());
    EXPECT_EQ(jobsOne, jobsTwo);
}

TEST(EvaluateCommand, TwoShardsRunApartAndImportedStoreWhatOneSerialBatchStores) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    // 4 codes × 2 types = 8 entries.
    for (const char* code : {"sh000001", "sz000001", "sz399001", "sh000300"})
        for (const char* type : {"最高价", "最低价"})
            ASSERT_EQ(Evaluate({"--code", code, "--type", type, "--add"}).code, 0);
    // The serial batch with seed 11 is what the shards must reproduce once imported.
    ASSERT_EQ(Evaluate({"--all", "--seed", "11"}).code, 0);
    const auto serial = EvaluationRows(home);
    // The log count before the shards, to show that shards store nothing.
    const std::size_t logRows = home.Table(storage::tbl::SysLogTest).RecordCount();

    const std::filesystem::path first = home.Folder() / "shard-1.xml", second = home.Folder() / "shard-2.xml";
    // Shard 1 uses the default jobs and shard 2 uses one job; both use seed 11 and write their
    // results to files.
    const Result one = Evaluate({"--all", "--shard", "1/2", "--seed", "11", "--out", first.string()});
    const Result two =
        Evaluate({"--all", "--shard", "2/2", "--seed", "11", "--jobs", "1", "--out", second.string()});
    ASSERT_EQ(one.code, 0) << one.err;
    ASSERT_EQ(two.code, 0) << two.err;
    const std::size_t inFirst = std::stoul(KeyValueLines(one.out).at("shard_entries"));
    const std::size_t inSecond = std::stoul(KeyValueLines(two.out).at("shard_entries"));
    EXPECT_EQ(inFirst + inSecond, 8U) << "every entry in exactly one shard";
    EXPECT_GT(inFirst, 0U);
    EXPECT_GT(inSecond, 0U);
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), logRows) << "a shard stores nothing";

    // Another seed first, so that the import has something to change back. Its log rows go: one made in
    // the same second with the same summary would pass for this import's, made before.
    ASSERT_EQ(Evaluate({"--all", "--seed", "12"}).code, 0);
    ASSERT_NE(EvaluationRows(home), serial);
    {
        // Empties the log table. The loop only ends if Delete leaves the view on the following
        // row.
        const storage::Database database = tasks::OpenOrCreateDatabase(home.Folder());
        storage::TableView log = database.OpenTable(storage::tbl::SysLogTest);
        while (!log.Eof()) log.Delete();
    }
    std::ostringstream out, err;
    // The files are given in reverse shard order, and both are imported.
    ASSERT_EQ(EvaluateCommand({"import", second.string(), first.string()}, out, err, kQuick), 0) << err.str();
    EXPECT_EQ(KeyValueLines(out.str()).at("imported"), "8") << out.str();
    // After the import the rows are those of the serial seed-11 batch.
    EXPECT_EQ(EvaluationRows(home), serial);
    // The imported runs are recorded as the serial batch's were: its eight runs come after the eight
    // adds, the import's last.
    auto runs = RunRecords(home);
    // 32 = 8 adds + 8 serial + 8 seed 12 + 8 imported, so the shard runs themselves recorded no
    // runs.
    ASSERT_EQ(runs.size(), 32U);
    // Runs 8–15 belong to the serial batch and 24–31 to the import.
    std::vector<std::vector<std::string>> local(runs.begin() + 8, runs.begin() + 16);
    std::vector<std::vector<std::string>> imported(runs.begin() + 24, runs.end());
    std::sort(local.begin(), local.end());
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(imported, local);
}

TEST(EvaluateCommand, AShardNeedsItsSeedAndFileAndTheBatchOptionsNeedAll) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    const std::string out = (home.Folder() / "s.xml").string();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--all", "--shard", "1/2", "--out", out}, "--shard 需要 --seed"},
        {{"--all", "--shard", "1/2", "--seed", "1"}, "--shard 需要 --out"},
        {{"--all", "--out", out}, "--out 只能与 --shard 一起使用"},
        {{"--all", "--shard", "3/2", "--seed", "1", "--out", out}, "--shard 应为 K/N"},
        {{"--all", "--shard", "0/2", "--seed", "1", "--out", out}, "--shard 应为 K/N"},
        {{"--all", "--shard", "2", "--seed", "1", "--out", out}, "--shard 应为 K/N"},
        {{"--all", "--jobs", "0"}, "--jobs"},
        {{"--code", "sh000001", "--type", "最高价", "--jobs", "2"}, "--jobs 只能与 --all 一起使用"},
    };
    // Each case is a usage error (exit 2) whose message names the offending option.
    for (const auto& c : cases) {
        const Result r = Evaluate(c.args);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // None of the rejected cases created the output file.
    EXPECT_FALSE(std::filesystem::exists(out));
    // The last shard of two is accepted, and with no entries it writes a file with none.
    const Result last = Evaluate({"--all", "--shard", "2/2", "--seed", "1", "--out", out});
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(KeyValueLines(last.out).at("shard_entries"), "0");
    // The output file is written even when the shard has no entries.
    EXPECT_TRUE(std::filesystem::exists(out));
}

// The K-line service in front of the bundled one: the `stallAt`-th request for `code` gets no answer
// until the proxy stops; every other request is passed on.
class GatedKline {
public:
    // Catch-all GET handler. A request with any parameter value that contains m_code counts toward
    // m_seen; the m_stallAt-th and every later one blocks. With stallAt 5, four requests pass; the
    // fifth sets m_stalled, wakes WaitUntilStalled and waits for m_release. All other requests are
    // forwarded.
    GatedKline(const std::string& base, std::string code, int stallAt)
        : m_code(std::move(code)), m_stallAt(stallAt), m_upstream(base) {
        m_http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            bool stall = false;
            // The match is on parameter values, so the code is looked for only in the query, not
            // in the path.
            for (const auto& [key, value] : req.params)
                if (value.find(m_code) != std::string::npos) {
                    std::unique_lock lock(m_mutex);
                    // Because of >=, every later request for the code also stalls, not just the
                    // m_stallAt-th.
                    stall = ++m_seen >= m_stallAt;
                    if (stall) {
                        m_stalled = true;
                        m_changed.notify_all();
                        // The wait releases m_mutex, so WaitUntilStalled and other requests can
                        // still take it.
                        m_changed.wait(lock, [this] { return m_release; });
                        return;
                    }
                }
            // Anything not stalled is forwarded by path and parameters to the upstream service. A
            // failed forward becomes 502.
            httplib::Client upstream(m_upstream);
            const auto answer = upstream.Get(req.path, req.params, httplib::Headers{});
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            res.set_content(answer->body, answer->get_header_value("Content-Type"));
        });
        // The port is bound before the thread starts, so Base() is valid as soon as the
        // constructor returns.
        m_port = m_http.bind_to_any_port("127.0.0.1");
        // The stop step sets m_release and wakes stalled handlers before stopping the server, so
        // no handler stays blocked forever.
        m_running = std::make_unique<korvane::testing::ServerThread>(
            [this] { return m_http.listen_after_bind(); }, [this] { return m_http.is_running(); },
            [this] {
                {
                    const std::lock_guard lock(m_mutex);
                    m_release = true;
                }
                m_changed.notify_all();
                m_http.stop();
            });
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Returns false if nothing stalled within 60 seconds.
    bool WaitUntilStalled() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_stalled; });
    }

private:
    std::string m_code;
    int m_stallAt;
    std::string m_upstream;
    httplib::Server m_http;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Counts requests for m_code; m_seen, m_stalled and m_release are guarded by m_mutex.
    int m_seen = 0;
    bool m_stalled = false;
    bool m_release = false;
    // Declared last, so it is destroyed first: the server thread stops before the mutex, condition
    // variable and server it uses are destroyed.
    std::unique_ptr<korvane::testing::ServerThread> m_running;
};

TEST(EvaluateCommand, CtrlCDuringParallelJobsLeavesEveryFinishedEntryWholeAndNoneHalfWritten) {
    // Threads started after this point inherit the blocked signal mask.
    const korvane::testing::SigintBlocked blocked;  // before any thread starts
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    // The third entry in the list's order hangs on its fifth period, four measured.
    GatedKline gated(kline.Base(), "399001", 5);
    // The adds use the bundled service directly, so the gate counts only the batch's requests.
    CliHome home(kline.Base(), cloud.Base());
    for (const char* code : {"sh000001", "sz000001", "sz399001"})
        ASSERT_EQ(Evaluate({"--code", code, "--type", "最高价", "--add"}).code, 0);
    {
        // Back to not evaluated, as entries just added are.
        const storage::Database database = tasks::OpenOrCreateDatabase(home.Folder());
        storage::TableView all = database.OpenTable(storage::tbl::StockSelection);
        for (all.First(); !all.Eof(); all.Next()) {
            all.Edit();
            // Cleared accuracies and the unevaluated status make each entry look just added.
            for (int n = 1; n <= forecast::kPeriodCount; ++n) all.SetText(col::Accuracy(n), "");
            all.SetText(col::TestStatus, "未评测");
            all.Post();
        }
    }
    // The K-line base is switched to the gate only now, for the batch that follows.
    storage::Settings::Update(
        home.Folder(), [&](storage::Settings& s) { s.Set(storage::setting::KlineBase, gated.Base()); });
    const auto before = EvaluationRows(home);
    // Ctrl-C once the third entry hangs and the other two are stored (their log rows are there).
    std::jthread ctrlC([&] {
        // If nothing stalls, no signal is sent and the test fails on the exit code instead of
        // hanging.
        if (!gated.WaitUntilStalled()) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Five log rows means the three from adding plus the two entries that finish before the
        // stall.
        while (home.Table(storage::tbl::SysLogTest).RecordCount() < 5 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ::kill(::getpid(), SIGINT);
    });
    const Result r = Evaluate({"--all", "--jobs", "2", "--seed", "3"});
    // 130 is 128 plus SIGINT's number 2.
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("已终止"), std::string::npos) << r.err;

    const auto after = EvaluationRows(home);
    for (const char* entry : {"sh000001 最高价", "sz000001 最高价"}) {
        const std::vector<std::string>& columns = after.at(entry);
        EXPECT_EQ(columns.back(), "已评测") << entry << " finished and is stored whole";
        // All ten accuracies of each finished entry are filled.
        for (int n = 0; n < forecast::kPeriodCount; ++n) EXPECT_FALSE(columns[n].empty()) << entry << n;
    }
    EXPECT_EQ(after.at("sz399001 最高价"), before.at("sz399001 最高价"))
        << "the entry under way keeps its earlier row: none of its four measured periods is stored";
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 3U + 2U) << "three from adding, two now";
    // Nor is a run of it recorded: three from adding, two now, all finished.
    const auto runs = RunRecords(home);
    // The interrupted entry recorded no run at all.
    EXPECT_EQ(runs.size(), 5U);
    for (const auto& run : runs) EXPECT_EQ(run[2], "Finished=1") << run[0];
}

TEST(EvaluateCommand, AStoppedEvaluationSaysWhichPeriodsComeFromARunThatDidNotFinish) {
    const korvane::testing::SigintBlocked blocked;  // before any thread starts
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    // The first evaluation with seed 1 finishes and sets the grade.
    ASSERT_EQ(Evaluate({"--code", "sz399001", "--type", "最高价", "--add", "--seed", "1"}).code, 0);
    const auto graded = EvaluationRows(home);

    // Evaluated again, the fifth period's download hangs and Ctrl-C stops it: four periods are stored.
    GatedKline gated(kline.Base(), "399001", 5);
    storage::Settings::Update(
        home.Folder(), [&](storage::Settings& s) { s.Set(storage::setting::KlineBase, gated.Base()); });
    std::jthread ctrlC([&] {
        if (gated.WaitUntilStalled()) ::kill(::getpid(), SIGINT);
    });
    const Result r = Evaluate({"--code", "sz399001", "--type", "最高价", "--seed", "2"});
    EXPECT_EQ(r.code, 130) << r.err;
    const auto out = KeyValueLines(r.out);
    // The range is written with an en dash.
    EXPECT_EQ(out.at("unfinished_periods"), "1–4") << r.out;
    EXPECT_EQ(out.at("unfinished").rfind("期间1–4来自一次未完成的评测（开始于 20", 0), 0U) << r.out;
    EXPECT_NE(out.at("unfinished").find("评测结果仍是上次完整评测的结果"), std::string::npos) << r.out;
    // The grade is the earlier one; the runs say which accuracies are not its.
    const auto after = EvaluationRows(home).at("sz399001 最高价");
    // From index 10 on are the summary columns, which must be unchanged. The accuracies before
    // that may now hold the stopped run's values.
    EXPECT_EQ(std::vector<std::string>(after.begin() + 10, after.end()),
              std::vector<std::string>(graded.at("sz399001 最高价").begin() + 10,
                                       graded.at("sz399001 最高价").end()));
    const auto runs = RunRecords(home);
    // The add's run plus the stopped one.
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[1][2], "Finished=0");
    // The stopped run is unfinished and holds only its four measured periods: 3 + 4 × 10 = 43
    // cells.
    EXPECT_EQ(runs[1].size(), 3U + 4U * 10U);
}

}  // namespace
}  // namespace korvane::cli
