// korvane-cli train and forecast, run in-process against the K-line service on loopback serving the
// bundled bars and a cloud service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "cli/CliHome.h"
#include "cli/ForecastCommands.h"
#include "cli/RecordCommand.h"
#include "gp/ModelPersistence.h"
#include "storage/Columns.h"
#include "storage/Settings.h"
#include "support/CannedHttpServer.h"
#include "support/KeyValueLines.h"
#include "support/LocalCloud.h"
#include "support/LocalKline.h"
#include "support/TempFolder.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::cli {
namespace {

namespace col = storage::col;
using korvane::testing::CliHome;

struct Result {
    int code;
    std::string out;
    std::string err;
};

// Two attempts with no pause, so the retry paths finish at once; the unreachable-service test
// relies on both "已尝试 2 次" and "0 秒后重试".
const CommandEnvironment kQuick{.retry = {.maxAttempts = 2, .pause = std::chrono::milliseconds(0)}};

using korvane::testing::KeyValueLines;

// Passes kQuick so that train retries end quickly.
Result Train(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = TrainCommand(args, out, err, kQuick);
    return {code, out.str(), err.str()};
}

// Forecast runs with the same quick retry setting as Train.
Result Forecast(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = ForecastCommand(args, out, err, kQuick);
    return {code, out.str(), err.str()};
}

TEST(ForecastCommands, TrainAddThenForecastPrintsWhatIsStored) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());

    // --add creates the entry, because none exists yet; without --add a training run with no entry
    // fails, as a case in BadInput shows.
    const Result trained =
        Train({"--code", "sz000001", "--type", "最低价", "--end-date", "2024-09-05", "--add"});
    ASSERT_EQ(trained.code, 0) << trained.err;
    storage::TableView row = home.Table(storage::tbl::StockForecast);
    ASSERT_EQ(row.RecordCount(), 1u);
    EXPECT_EQ(row.GetText(col::StockName), "平安银行") << "from the securities list";
    EXPECT_EQ(row.GetText(col::StockType), "深证A股");
    const auto t = KeyValueLines(trained.out);
    EXPECT_EQ(t.at("train_status"), "已训练");
    // The printed fitness and trend accuracy are the same text as the stored columns.
    EXPECT_EQ(t.at("fitness"), row.GetText(col::TrainBestFitness));
    EXPECT_EQ(t.at("trend_accuracy"), row.GetText(col::TrainBestTrendAccuracy));
    EXPECT_EQ(t.at("generations"), "20") << "parameter set 2 of the database";
    // The last progress line reports the model stored.
    EXPECT_NE(trained.err.find("generation 20/20  fitness " + t.at("fitness") + "  trend " +
                               t.at("trend_accuracy") + "\n"),
              std::string::npos)
        << trained.err;

    // No --end-date here, so the forecast finds the entry through its code and price type alone.
    const Result forecast = Forecast({"--code", "sz000001", "--type", "最低价"});
    ASSERT_EQ(forecast.code, 0) << forecast.err;
    row = home.Table(storage::tbl::StockForecast);
    const auto f = KeyValueLines(forecast.out);
    EXPECT_EQ(f.at("status"), "未结束");
    // The forecast date is the last bundled bar, the same date the last rule case trains up to, so
    // the forecast is still open.
    EXPECT_EQ(f.at("forecast_date"), "2024-09-19");
    // The printed accuracy carries a '%' and a note; only the number before the '%' is compared
    // with the stored column.
    EXPECT_EQ(f.at("accuracy").substr(0, f.at("accuracy").find('%')), row.GetText(col::ForecastAccuracy));
    EXPECT_EQ(f.at("trend"), row.GetText(col::ForecastTrend));
    EXPECT_EQ(f.at("strategy"), row.GetText(col::ForecastStrategy));
    // The forecast prints the same tree the training stored, so it used the stored model.
    EXPECT_EQ(f.at("tree"), t.at("tree"));
    EXPECT_TRUE(f.count("baseline_accuracy") && f.count("beats_baseline"));
    EXPECT_TRUE(f.count("day_21")) << "an open forecast has the next-day line";
    EXPECT_EQ(f.at("log"), "新增一行");
    EXPECT_EQ(f.at("upload"), "已上传") << forecast.err;
    EXPECT_EQ(home.Table(storage::tbl::SysLogForecast).RecordCount(), 1u);

    // The forecast recorded its days after the training end for the model the training stored: the
    // record tells the same counts as the forecast's after-training lines ("8 天中 5 天正确").
    std::ostringstream out, err;
    ASSERT_EQ(RecordCommand({"--code", "sz000001", "--type", "最低价"}, out, err), 0) << err.str();
    const auto r = KeyValueLines(out.str());
    // Takes the day count before the first space: "8 天中 5 天正确" gives "8".
    const auto days = [](const std::string& text) { return text.substr(0, text.find(' ')); };
    const auto right = [](const std::string& text) {
        // find and size both count bytes, so the offset lands right after the multibyte "中 " in
        // UTF-8 text; for "8 天中 5 天正确" the result is "5".
        const std::size_t after = text.find("中 ") + std::string("中 ").size();
        return text.substr(after, text.find(' ', after) - after);
    };
    EXPECT_EQ(r.at("days_after_training"), days(f.at("accuracy_after_training")));
    EXPECT_EQ(r.at("model_hits"), right(f.at("accuracy_after_training")));
    // The close rule's hits from the record match the baseline's after-training line.
    EXPECT_EQ(r.at("close_rule_hits"), right(f.at("baseline_after_training")));
    // Guards against all the equalities above holding only because no day followed the training
    // end.
    EXPECT_NE(r.at("days_after_training"), "0");
}

// An entry trained up to `endDate` whose model is the one variable `formula`: "x5" forecasts a day's high
// (or low) as the day before's high, "x7" as the day before's low.
void AddTrainedEntry(const std::string& code, const std::string& type, const std::string& endDate,
                     const std::string& formula) {
    // Opens the database in the folder named by KORVANE_HOME and appends an entry that counts as
    // trained without running any training.
    const storage::Database database = tasks::OpenOrCreateDatabase(std::getenv("KORVANE_HOME"));
    storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
    view.Append();
    // The cloud service checks the stock type: the bundled sh codes are indices, sz000001 a share.
    view.SetText(col::StockType, code.starts_with("sh") ? "上证指数" : "深证A股");
    view.SetText(col::StockCode, code);
    // The name is set to the code, which is why the batch entry lines in the rule test repeat the
    // code twice.
    view.SetText(col::StockName, code);
    view.SetText(col::ForecastType, type);
    view.SetText(col::TrainEndDate, endDate);
    // Five lists go into Data(1) to Data(5) in order; the second holds the one-variable formula.
    const std::vector<std::string> lists[] = {{"0"}, {formula}, {"1"}, {"-1"}, {"-1"}};
    for (int i = 0; i < 5; ++i) view.SetBytes(col::Data(i + 1), gp::ListToText(lists[i]));
    view.SetText(col::TrainStatus, "已训练");
    // A fixed fitness text, so the row looks like a finished training run.
    view.SetText(col::TrainBestFitness, "0.500000000000");
    view.Post();
}

// The rule lines of one forecast, counted from the bundled bars by hand; the 20-day lines stay as they
// were beside them.
struct RuleCase {
    const char* name;
    const char* code;
    const char* type;
    const char* endDate;
    const char* formula;
    // Accuracy over the 20 forecast lines, as printed with its predictability note.
    const char* accuracy;
    const char* baselineAccuracy;
    // Hits counted on the days after the training end only; the difference between the model's and
    // the rule's hits equals modelOnly minus ruleOnly. For example 16 - 10 = 6 - 0, and 6 - 13 = 1
    // - 8.
    const char* modelAfter;
    const char* ruleAfter;
    const char* days;
    // Days only the model got right, and on the next field days only the rule got right; days
    // where the two agree do not count.
    const char* modelOnly;
    const char* ruleOnly;
    const char* verdict;
    // These values equal a two-sided exact binomial test on the days where model and rule
    // disagree: 6 and 0 give 2 × 0.5^6 = 0.03125, printed 0.0313; 1 and 8 give 2 × 10/512 ≈
    // 0.0391; 2 and 2 give 1. With no days after training the value is "—".
    const char* pValue;
    const char* beats;
};
// The training ends give 20, 9, 8 and 0 days after training, covering a significant lead, a lead
// that is not significant, a tie, a significant deficit, identical model and rule, and no days at
// all.
const RuleCase kRuleCases[] = {
    {"ahead: six days only the model, none only the rule", "sh000001", "最高价", "2020-12-15", "x5",
     "80% (可预测)", "50%", "20 天中 16 天正确", "20 天中 10 天正确", "20", "6", "0", "显著胜过规则",
     "0.0313", "是"},
    // Three more days right than the rule, all after the end: too few to be told from chance.
    {"three days only the model: more hits, no significant lead", "sh000001", "最高价", "2024-06-07", "x5",
     "70% (可预测)", "55%", "20 天中 14 天正确", "20 天中 11 天正确", "20", "3", "0", "与规则无显著差异",
     "0.25", "否"},
    // Open: 11 of the 20 lines judge training days.
    {"open, two days each way after the end: no difference", "sh000300", "最高价", "2024-09-04", "x7",
     "70% (可预测)", "70%", "9 天中 7 天正确", "9 天中 7 天正确", "9", "2", "2", "与规则无显著差异", "1",
     "否"},
    {"behind: one day only the model, eight only the rule", "sz000001", "最低价", "2022-08-05", "x7",
     "30% (不可预测)", "65%", "20 天中 6 天正确", "20 天中 13 天正确", "20", "1", "8", "显著不如规则",
     "0.0391", "否"},
    // The close rule is x1: model and rule agree every day, and more than half of the 20 days are right.
    {"the model is the rule: no discordant day, p 1", "sh000001", "最高价", "2024-09-05", "x1",
     "70% (可预测)", "70%", "8 天中 6 天正确", "8 天中 6 天正确", "8", "0", "0", "与规则无显著差异", "1",
     "否"},
    {"trained up to the last bar: no day after the end", "sh000001", "最高价", "2024-09-19", "x5",
     "65% (可预测)", "70%", "尚无训练后的交易日", "尚无训练后的交易日", "0", "0", "0", "尚无训练后的交易日",
     "—", "否"},
};

// SCOPED_TRACE labels any failure with the case name, because the same checks run on single
// forecasts and on batch blocks.
void ExpectRuleLines(const std::map<std::string, std::string>& f, const RuleCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.at("accuracy"), c.accuracy);
    // Only the part of the baseline line before its first space, for example "50%", is compared.
    EXPECT_EQ(f.at("baseline_accuracy").substr(0, f.at("baseline_accuracy").find(' ')), c.baselineAccuracy);
    EXPECT_EQ(f.at("accuracy_after_training"), c.modelAfter);
    EXPECT_EQ(f.at("baseline_after_training"), c.ruleAfter);
    EXPECT_EQ(f.at("rule_days_after_training"), c.days);
    EXPECT_EQ(f.at("rule_model_only"), c.modelOnly);
    EXPECT_EQ(f.at("rule_rule_only"), c.ruleOnly);
    EXPECT_EQ(f.at("rule_verdict"), c.verdict);
    EXPECT_EQ(f.at("rule_p_value"), c.pValue);
    EXPECT_EQ(f.at("beats_baseline"), c.beats);
}

TEST(ForecastCommands, TheRuleIsJudgedOnTheDaysAfterTheTrainingEndOnlyAloneAndInABatch) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    for (const RuleCase& c : kRuleCases) {
        AddTrainedEntry(c.code, c.type, c.endDate, c.formula);
        // sh000001 最高价 has several entries with different training ends, so --end-date is needed
        // to pick this case's entry.
        const Result r = Forecast({"--code", c.code, "--type", c.type, "--end-date", c.endDate});
        ASSERT_EQ(r.code, 0) << c.name << "\n" << r.err;
        ExpectRuleLines(KeyValueLines(r.out), c);
    }
    // A batch prints the same lines for each entry, in a block of its own that begins with the entry.
    const Result all = Forecast({"--all"});
    ASSERT_EQ(all.code, 0) << all.err;
    std::map<std::string, std::map<std::string, std::string>> blocks;
    // Each block runs from one "entry: " to the next; for the last block next is npos, and substr
    // takes the rest of the output.
    for (std::size_t at = all.out.find("entry: "); at != std::string::npos;) {
        const std::size_t next = all.out.find("entry: ", at + 1);
        const auto block = KeyValueLines(all.out.substr(at, next == std::string::npos ? next : next - at));
        // Blocks are keyed by their entry line, so the checks below do not depend on the order of
        // the batch.
        blocks[block.at("entry")] = block;
        at = next;
    }
    // One block per case: the batch ran every entry added above, and no two entries share an entry
    // line.
    ASSERT_EQ(blocks.size(), std::size(kRuleCases)) << all.out;
    for (const RuleCase& c : kRuleCases) {
        // The entry line is the code, the name (which AddTrainedEntry set to the code), the price
        // type, "训练日期止" and the training end.
        const std::string entry =
            std::string(c.code) + " " + c.code + " " + c.type + " 训练日期止 " + c.endDate;
        ASSERT_TRUE(blocks.count(entry)) << entry << "\n" << all.out;
        ExpectRuleLines(blocks.at(entry), c);
    }
}

TEST(ForecastCommands, AnUnchangedOutcomeIsNotLoggedOrUploadedAgainAndAFailedUploadKeepsTheRow) {
    korvane::testing::LocalKline kline;
    korvane::testing::CannedHttpServer cloud;
    // A 200 reply whose body the upload takes as accepted.
    cloud.Answer(200, "<R><r Result=\"1\"/></R>");
    CliHome home(kline.Base(), cloud.Base());
    home.UseAccount("0123456789abcdef0123");
    ASSERT_EQ(Train({"--code", "sh000001", "--type", "最高价", "--end-date", "2024-08-20", "--add"}).code, 0);

    ASSERT_EQ(Forecast({"--code", "sh000001", "--type", "最高价"}).code, 0);
    // Waits until the server has seen a request before reading the path and parameters it
    // received.
    ASSERT_TRUE(cloud.WaitForRequests(1));
    EXPECT_EQ(cloud.ReceivedPath(), "/WSSysLogForecastSave.asp");
    EXPECT_EQ(cloud.ReceivedParams().find("ForecastStatus")->second, "已结束");
    // The same entry and the same outcome: no new log row and no upload.
    const Result again = Forecast({"--code", "sh000001", "--type", "最高价", "--end-date", "2024-08-20"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(KeyValueLines(again.out).at("upload"), "无需上传（与已记录的预测结果相同）");
    EXPECT_EQ(home.Table(storage::tbl::SysLogForecast).RecordCount(), 1u);

    // A model with other training scores makes the outcome new: it is stored and logged, and the failed
    // upload says so with its own status.
    {
        const storage::Database database = tasks::OpenOrCreateDatabase(std::getenv("KORVANE_HOME"));
        storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
        view.SetText(col::TrainBestFitness, "0.123456789012");
        view.SetText(col::ForecastStatus, "");
        view.Post();
    }
    // From here the server fails every request with 500.
    cloud.Answer(500, "");
    const Result failed = Forecast({"--code", "sh000001", "--type", "最高价"});
    storage::TableView row = home.Table(storage::tbl::StockForecast);
    // The new outcome is logged even though its upload fails.
    EXPECT_EQ(home.Table(storage::tbl::SysLogForecast).RecordCount(), 2u);
    // Exit code 3 signals a forecast that was stored but whose upload failed.
    EXPECT_EQ(failed.code, 3) << failed.err;
    EXPECT_NE(failed.err.find("连接服务器失败"), std::string::npos) << failed.err;
    EXPECT_EQ(KeyValueLines(failed.out).at("upload"), "失败");
    EXPECT_EQ(KeyValueLines(failed.out)
                  .at("accuracy")
                  .substr(0, KeyValueLines(failed.out).at("accuracy").find('%')),
              row.GetText(col::ForecastAccuracy))
        << "the row is stored";
    EXPECT_EQ(row.GetText(col::ForecastStatus), "已结束");
    // The failed upload is queued, not counted as sent.
    EXPECT_EQ(KeyValueLines(failed.out).at("pending_uploads_sent"), "0");

    // The cloud is back: the same forecast logs nothing new but sends the upload that failed.
    cloud.Answer(200, "<R><r Result=\"1\"/></R>");
    // Requests before this run, so the checks below count only this run's requests.
    const int before = cloud.Requests();
    const Result resent = Forecast({"--code", "sh000001", "--type", "最高价"});
    EXPECT_EQ(resent.code, 0) << resent.err;
    const auto r = KeyValueLines(resent.out);
    EXPECT_EQ(r.at("upload"), "无需上传（与已记录的预测结果相同）");
    EXPECT_EQ(r.at("pending_uploads_sent"), "1");
    // Exactly one request goes out: the queued upload. The forecast itself is unchanged and is not
    // uploaded again.
    EXPECT_EQ(cloud.Requests(), before + 1);
    // The request carries the fitness from the edited row, which shows it is the queued upload.
    EXPECT_EQ(cloud.ReceivedParams().find("TrainBestFitness")->second, "0.123456789012");
    EXPECT_EQ(home.Table(storage::tbl::SysLogForecast).RecordCount(), 2u);
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 0u);
    // Nothing is left to send.
    const Result quiet = Forecast({"--code", "sh000001", "--type", "最高价"});
    EXPECT_EQ(KeyValueLines(quiet.out).at("pending_uploads_sent"), "0");
    // The queue is empty, so this run sends nothing.
    EXPECT_EQ(cloud.Requests(), before + 1);
}

// A refused upload: the forecast's notice with the service's reason; it is sent with the next new
// outcome, before it, and both counted apart.
TEST(ForecastCommands, ARefusedUploadGivesTheServicesReasonAndGoesWithTheNextOne) {
    korvane::testing::LocalKline kline;
    korvane::testing::CannedHttpServer cloud;
    // A 403 whose reply carries a reason; the reason appears in parentheses after the
    // connection-failure message.
    cloud.Answer(403, R"(<?xml version="1.0"?><Reply><Item Reason="尚未注册"/></Reply>)");
    CliHome home(kline.Base(), cloud.Base());
    home.UseAccount("0123456789abcdef0123");
    ASSERT_EQ(Train({"--code", "sh000001", "--type", "最高价", "--end-date", "2024-09-05", "--add"}).code, 0);
    const Result refused = Forecast({"--code", "sh000001", "--type", "最高价"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find("连接服务器失败,请您检查网络是否正常!（尚未注册）"), std::string::npos)
        << refused.err;
    EXPECT_EQ(KeyValueLines(refused.out).at("upload"), "失败");
    const auto f = KeyValueLines(refused.out);
    // Eight trading days follow 2024-09-05 in the bars: the figures after the training end count those.
    EXPECT_EQ(f.at("accuracy_after_training").rfind("8 天中 ", 0), 0u) << f.at("accuracy_after_training");
    EXPECT_EQ(f.at("baseline_after_training").rfind("8 天中 ", 0), 0u) << f.at("baseline_after_training");

    {
        const storage::Database database = tasks::OpenOrCreateDatabase(std::getenv("KORVANE_HOME"));
        storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
        // A different fitness makes the next forecast a new outcome that has to be uploaded.
        view.SetText(col::TrainBestFitness, "0.123456789012");
        view.Post();
    }
    cloud.Answer(200, "<R><r Result=\"1\"/></R>");
    const int before = cloud.Requests();
    const Result next = Forecast({"--code", "sh000001", "--type", "最高价"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(KeyValueLines(next.out).at("upload"), "已上传");
    EXPECT_EQ(KeyValueLines(next.out).at("pending_uploads_sent"), "1");
    // Two requests: the refused upload that was queued, then the new one.
    EXPECT_EQ(cloud.Requests(), before + 2);
    // The new fitness in the last request shows the queued upload went first.
    EXPECT_EQ(cloud.ReceivedParams().find("TrainBestFitness")->second, "0.123456789012") << "the newest last";
    EXPECT_EQ(home.Table(storage::tbl::PendingUpload).RecordCount(), 0u);
}

TEST(ForecastCommands, BadInputExitsNonZeroWithAMessageAndChangesNothing) {
    korvane::testing::LocalKline kline;
    CliHome home(kline.Base(), "http://127.0.0.1:9");
    // train chooses which command runs; code is the expected exit code, 2 for usage errors and 1
    // for the rest; mentions is a substring the error text must contain.
    const struct {
        const char* why;
        bool train;
        std::vector<std::string> args;
        int code;
        const char* mentions;
    } cases[] = {
        {"no code", true, {"--type", "最高价", "--end-date", "2024-09-05"}, 2, "--code"},
        {"bad type",
         true,
         {"--code", "sh000001", "--type", "收盘价", "--end-date", "2024-09-05"},
         2,
         "--type"},
        {"no end date", true, {"--code", "sh000001", "--type", "最高价"}, 2, "--end-date"},
        {"bad date",
         false,
         {"--code", "sh000001", "--type", "最高价", "--end-date", "2024-02-30"},
         2,
         "--end-date"},
        {"--all with a code", false, {"--all", "--code", "sh000001"}, 2, "--all"},
        {"--add to forecast", false, {"--code", "sh000001", "--type", "最高价", "--add"}, 2, "--add"},
        {"not in the securities list",
         true,
         {"--code", "sh999999", "--type", "最高价", "--end-date", "2024-09-05", "--add"},
         1,
         "sh999999"},
        {"no entry without --add",
         true,
         {"--code", "sh000001", "--type", "最高价", "--end-date", "2024-09-05"},
         1,
         "--add"},
        {"no entry to forecast", false, {"--code", "sh000001", "--type", "最高价"}, 1, "没有"},
        {"a Sunday as training end",
         true,
         {"--code", "sh000001", "--type", "最高价", "--end-date", "2024-09-15", "--add"},
         1,
         "2024-09-15"},
    };
    for (const auto& c : cases) {
        // Each case, whatever its kind, must print nothing on standard output and an "错误: " line
        // on standard error.
        const Result r = c.train ? Train(c.args) : Forecast(c.args);
        EXPECT_EQ(r.code, c.code) << c.why << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.why;
        EXPECT_NE(r.err.find("错误: "), std::string::npos) << c.why << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.why << ": " << r.err;
    }
    // The failed --add runs, such as the code not in the securities list and the Sunday training
    // end, leave no row behind.
    EXPECT_EQ(home.Table(storage::tbl::StockForecast).RecordCount(), 0u) << "a failed --add is taken back";

    // An untrained entry is not forecast.
    ASSERT_EQ(Train({"--code", "sh000001", "--type", "最高价", "--end-date", "2024-09-05", "--add"}).code, 0);
    {
        const storage::Database database = tasks::OpenOrCreateDatabase(std::getenv("KORVANE_HOME"));
        storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
        // Marking the entry untrained is enough for the forecast to refuse it.
        view.SetText(col::TrainStatus, "未训练");
        view.Post();
    }
    const Result untrained = Forecast({"--code", "sh000001", "--type", "最高价"});
    EXPECT_EQ(untrained.code, 1);
    EXPECT_NE(untrained.err.find("该股票模型没有训练"), std::string::npos) << untrained.err;
}

TEST(ForecastCommands, AnUnreachableKlineServiceEndsAfterItsAttempts) {
    // Both services point at a loopback port the test never serves, so every download attempt
    // fails.
    CliHome home("http://127.0.0.1:9", "http://127.0.0.1:9");
    const Result r = Train({"--code", "sh000001", "--type", "最高价", "--end-date", "2024-09-05", "--add"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("已尝试 2 次"), std::string::npos) << r.err;
    // Each failed attempt has its line; only the one before another attempt announces it.
    EXPECT_NE(r.err.find("K 线数据下载失败（第 1 次）：无法连接 K 线服务"), std::string::npos) << r.err;
    // With a pause of 0 the retry notice says 0 seconds, and the second attempt's line follows it
    // directly.
    EXPECT_NE(r.err.find("；0 秒后重试\nK 线数据下载失败（第 2 次）："), std::string::npos) << r.err;
    // find and rfind agree, so the retry notice appears only once: there is no retry after the
    // last attempt.
    EXPECT_EQ(r.err.find("秒后重试"), r.err.rfind("秒后重试")) << r.err;
    EXPECT_NE(r.err.find("无法连接 K 线服务"), std::string::npos) << r.err;
    // No row is added when the bars could not be downloaded.
    EXPECT_EQ(home.Table(storage::tbl::StockForecast).RecordCount(), 0u);
}

TEST(ForecastCommands, AllRunsEveryEntryInTheListOrderAndForecastSkipsUntrainedOnes) {
    korvane::testing::LocalKline kline;
    korvane::testing::LocalCloud cloud(true);
    CliHome home(kline.Base(), cloud.Base());
    // Added out of order: the list orders by stock type, code, training end, price type.
    const std::vector<std::vector<std::string>> adds = {
        {"--code", "sz399001", "--type", "最低价", "--end-date", "2024-09-05"},
        {"--code", "sh000001", "--type", "最低价", "--end-date", "2024-09-05"},
        {"--code", "sh000001", "--type", "最高价", "--end-date", "2024-08-30"},
        {"--code", "sz000001", "--type", "最高价", "--end-date", "2024-09-05"},
    };
    // args is a copy, so pushing "--add" leaves adds unchanged.
    for (auto args : adds) {
        args.push_back("--add");
        ASSERT_EQ(Train(args).code, 0);
    }
    {
        const storage::Database database = tasks::OpenOrCreateDatabase(std::getenv("KORVANE_HOME"));
        storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
        // Per its comment, Last lands on sz000001, the last row added here, not the last in the
        // --all order.
        view.Last();  // sz000001: back to untrained
        view.SetText(col::TrainStatus, "未训练");
        view.Post();
    }
    // --all trains every entry here, including the one just marked untrained.
    const Result trained = Train({"--all"});
    ASSERT_EQ(trained.code, 0) << trained.err;
    // The order is stock type first, then code, then training end before price type: for sh000001,
    // the 2024-08-30 最高价 entry comes before the 2024-09-05 最低价 one.
    const std::string expected[] = {"[1/4] 训练 sh000001 上证指数 最高价 训练日期止 2024-08-30",
                                    "[2/4] 训练 sh000001 上证指数 最低价 训练日期止 2024-09-05",
                                    "[3/4] 训练 sz000001 平安银行 最高价 训练日期止 2024-09-05",
                                    "[4/4] 训练 sz399001 深证成指 最低价 训练日期止 2024-09-05"};
    std::size_t at = 0;
    // Each search starts at the previous match, so the lines must appear in this order.
    for (const std::string& line : expected) {
        const std::size_t found = trained.err.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << trained.err;
        at = found;
    }

    {
        const storage::Database database = tasks::OpenOrCreateDatabase(std::getenv("KORVANE_HOME"));
        storage::TableView view = database.OpenTable(storage::tbl::StockForecast);
        // Per its comment, First is sz399001, the first row added, which is last in the --all
        // order.
        view.First();  // sz399001
        view.SetText(col::TrainStatus, "未训练");
        view.Post();
    }
    const Result forecast = Forecast({"--all"});
    ASSERT_EQ(forecast.code, 0) << forecast.err;
    // The skipped entry prints "跳过" right after its own header line.
    EXPECT_NE(forecast.err.find("[4/4] 预测 sz399001 深证成指 最低价 训练日期止 2024-09-05\n跳过"),
              std::string::npos)
        << forecast.err;
    storage::TableView log = home.Table(storage::tbl::SysLogForecast);
    // Four entries minus the skipped one give three log rows.
    ASSERT_EQ(log.RecordCount(), 3u);
    // The log rows follow the list order: two sh000001 entries, then sz000001.
    for (const char* code : {"sh000001", "sh000001", "sz000001"}) {
        EXPECT_EQ(log.GetText(col::StockCode), code);
        log.Next();
    }
}

}  // namespace
}  // namespace korvane::cli
