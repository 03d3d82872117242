// korvane-cli evaluate, run in-process against the K-line service on loopback serving the bundled bars
// and a cloud service.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/CliHome.h"
#include "cli/EvaluateCommand.h"
#include "forecast/Evaluation.h"
#include "storage/Columns.h"
#include "support/CannedHttpServer.h"
#include "support/KeyValueLines.h"
#include "support/LocalCloud.h"
#include "support/LocalKline.h"

namespace korvane::cli {
namespace {

namespace col = storage::col;
using korvane::testing::CliHome;
using korvane::testing::KeyValueLines;

struct Result {
    int code;
    std::string out;
    std::string err;
};

const CommandEnvironment kQuick{.retry = {.maxAttempts = 2, .pause = std::chrono::milliseconds(0)}};

Result Evaluate(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = EvaluateCommand(args, out, err, kQuick);
    return {code, out.str(), err.str()};
}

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

    const Result first = Evaluate({"--code", "sz000001", "--type", "最低价", "--add", "--seed", "7"});
    ASSERT_EQ(first.code, 0) << first.err;
    storage::TableView row = home.Table(storage::tbl::StockSelection);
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
        const std::string key = n < 10 ? "period_0" + std::to_string(n) : "period_10";
        ASSERT_TRUE(out.count(key)) << first.out;
        EXPECT_EQ(out.at(key).rfind(
                      row.GetText(col::Period(n)) + " 准确度 " + row.GetText(col::Accuracy(n)) + "%", 0),
                  0U)
            << out.at(key);
        EXPECT_NE(out.at(key).find("收盘价规则 "), std::string::npos);
        EXPECT_NE(out.at(key).find("动量规则 "), std::string::npos);
    }
    EXPECT_FALSE(out.at("baselines").empty());
    EXPECT_EQ(out.at("upload"), "已上传") << first.err;
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 1U);
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 0U);

    // The same seed gives the same ten runs; the entry is there already and is evaluated again.
    const Result again = Evaluate({"--code", "sz000001", "--type", "最低价", "--add", "--seed", "7"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("评测记录已存在"), std::string::npos) << again.err;
    storage::TableView reread = home.Table(storage::tbl::StockSelection);
    ASSERT_EQ(reread.RecordCount(), 1U);
    EXPECT_EQ(StoredAccuracies(reread), StoredAccuracies(row));
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 2U) << "every evaluation is logged";
}

TEST(EvaluateCommand, AllWalksTheFilteredEntriesInTheListsOrderEvenAsTheyLeaveTheFilter) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    for (const char* code : {"sz399001", "sh000001", "sz000001"})
        ASSERT_EQ(Evaluate({"--code", code, "--type", "最高价", "--add", "--seed", "1"}).code, 0);
    // One of the three goes back to unevaluated by hand; the other two stay evaluated.
    {
        const storage::Database database = tasks::OpenOrCreateDatabase(home.Folder());
        storage::TableView all = database.OpenTable(storage::tbl::StockSelection);
        for (all.First(); !all.Eof(); all.Next()) {
            all.Edit();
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
    EXPECT_LT(sh, sz);
    storage::TableView rows = home.Table(storage::tbl::StockSelection);
    for (rows.First(); !rows.Eof(); rows.Next()) EXPECT_EQ(rows.GetText(col::TestStatus), "已评测");
}

TEST(EvaluateCommand, BadInputExitsWithUsageAndChangesNothing) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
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
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("用法: korvane-cli evaluate"), std::string::npos) << r.err;
    }
    // No such entry, and an unknown code for --add.
    EXPECT_EQ(Evaluate({"--code", "sz000001", "--type", "最高价"}).code, 1);
    const Result unknown = Evaluate({"--code", "sz999999", "--type", "最高价", "--add"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("不在证券列表中"), std::string::npos) << unknown.err;
    EXPECT_EQ(home.Table(storage::tbl::StockSelection).RecordCount(), 0U);
}

TEST(EvaluateCommand, AFailedUploadKeepsTheGradeAndTheUploadForLater) {
    korvane::testing::LocalKline kline;
    korvane::testing::CannedHttpServer cloud;
    cloud.Answer(500, "");
    CliHome home(kline.Base(), cloud.Base());
    home.UseAccount("0123456789abcdef0123456789abcdef");
    const Result r = Evaluate({"--code", "sh000001", "--type", "最高价", "--add", "--seed", "3"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(KeyValueLines(r.out).at("upload"), "失败");
    storage::TableView row = home.Table(storage::tbl::StockSelection);
    EXPECT_EQ(row.GetText(col::TestStatus), "已评测");
    EXPECT_FALSE(row.GetText(col::TestResult).empty());
    EXPECT_EQ(home.Table(storage::tbl::SysLogTest).RecordCount(), 1U);
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 1U);

    // The next evaluation sends it along with its own.
    cloud.Answer(200, "<R><r Result=\"1\"/></R>");
    const int before = cloud.Requests();
    const Result next = Evaluate({"--code", "sh000001", "--type", "最高价", "--seed", "3"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(cloud.Requests(), before + 2);
    EXPECT_EQ(cloud.ReceivedPath(), "/WSSysLogTestSave.asp");
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 0U);
}

}  // namespace
}  // namespace korvane::cli
