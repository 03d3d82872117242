// korvane-cli gp-run, run in-process.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>
#include <thread>

#include "cli/GpRunCommand.h"
#include "marketdata/DailySeries.h"
#include "storage/Settings.h"
#include "support/CannedHttpServer.h"
#include "support/KeyValueLines.h"
#include "support/SigintBlocked.h"
#include "support/TempFolder.h"

namespace korvane::cli {
namespace {

using korvane::testing::SigintBlocked;

// Path pasted together at compile time from the KORVANE_DATA_DIR macro; the daily bars of sh000001
// that most cases train on, and that BundledReply turns into a service reply.
const std::string kBars = KORVANE_DATA_DIR "/kline/sh000001.csv";

// Exit status and both captured streams, so a case can check which text went to standard output
// and which to the error stream.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Calls GpRunCommand with string streams in place of the process streams, so every case runs in
// this process and its output can be compared as plain strings.
Result RunGpRun(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = GpRunCommand(args, out, err);
    return {code, out.str(), err.str()};
}

using korvane::testing::KeyValueLines;

// Small runs of 30 generations and 40 individuals keep the test quick while still passing two
// progress points.
TEST(GpRunCommand, PrintsTheResultAsKeyValueLines) {
    const Result r = RunGpRun({"--csv", kBars, "--type", "最低价", "--end-date", "2024-09-19", "--seed", "7",
                               "--generations", "30", "--pop", "40"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto keys = KeyValueLines(r.out);
    for (const char* key : {"fitness", "trend_accuracy", "price_accuracy", "generations", "seconds",
                            "node_evals_per_second", "tree_nodes", "seed", "tree"})
        EXPECT_TRUE(keys.count(key)) << key;
    // Both values echo the options given, so the printed record tells how the model was made.
    EXPECT_EQ(keys.at("generations"), "30");
    EXPECT_EQ(keys.at("seed"), "7");
    // Progress goes to the error stream every tenth generation and once at the end.
    EXPECT_NE(r.err.find("generation 10/30"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("generation 30/30"), std::string::npos);
    // find and rfind meet at the same offset only if the text occurs once, so a final line printed
    // twice would fail here.
    EXPECT_EQ(r.err.find("generation 30/30"), r.err.rfind("generation 30/30"))
        << "the last line once: " << r.err;
    // Three newlines are the lines for generations 10, 20 and 30; any other line on the error
    // stream of a run that succeeds breaks this count.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    // The last line reports the model printed.
    EXPECT_NE(r.err.find("generation 30/30  fitness " + keys.at("fitness") + "  trend " +
                         keys.at("trend_accuracy") + "  price " + keys.at("price_accuracy") + "\n"),
              std::string::npos)
        << r.err;

    // The same seed gives the same model.
    const Result again = RunGpRun({"--csv", kBars, "--type", "最低价", "--end-date", "2024-09-19", "--seed",
                                   "7", "--generations", "30", "--pop", "40"});
    // Tree and fitness text must match exactly, so with a fixed seed the run may depend only on
    // its inputs.
    EXPECT_EQ(KeyValueLines(again.out).at("tree"), keys.at("tree"));
    EXPECT_EQ(KeyValueLines(again.out).at("fitness"), keys.at("fitness"));
}

// Every failure must exit nonzero, leave standard output empty and start its first error line with
// "错误: " followed by text naming the culprit.
TEST(GpRunCommand, BadInputGetsOneLineAndFails) {
    const korvane::testing::TempFolder folder;
    const std::string malformed =
        folder.Write("bad.csv", "date,open,high,low,close,volume\n2024-01-02,1,2,x,1,5\n").string();
    std::string shortHistory = "date,open,high,low,close,volume\n";
    // Three months of 28 days give 3 × 28 = 84 rows, all well-formed but fewer than the 110 days
    // the case expects.
    for (int m = 1; m <= 3; ++m) {
        char line[64];
        for (int d = 1; d <= 28; ++d) {
            // Each row is about 30 bytes, well inside the 64-byte buffer.
            std::snprintf(line, sizeof line, "2015-%02d-%02d,1,2,1,1.5,100\n", m, d);
            shortHistory += line;
        }
    }
    const std::string tooShort = folder.Write("short.csv", shortHistory).string();  // 84 days
    // Header only: the file exists and parses but holds no bar at all.
    const std::string empty = folder.Write("empty.csv", "date,open,high,low,close,volume\n").string();
    // A valid set of arguments; with() appends options to it, so each option case differs from a
    // run that would pass only by what it adds.
    const std::vector<std::string> base = {"--csv", kBars, "--type", "最高价", "--end-date", "2024-09-19"};
    // Copies base each time, so one case's extras never leak into the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const struct {
        const char* why;
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {"missing file",
         {"--csv", "/nonexistent/sh600000.csv", "--type", "最高价", "--end-date", "2024-09-19"},
         "/nonexistent/sh600000.csv"},
        {"malformed line", {"--csv", malformed, "--type", "最高价", "--end-date", "2024-01-02"}, "第 2 行"},
        {"date not in the file (a weekend)",
         {"--csv", kBars, "--type", "最高价", "--end-date", "2024-09-15"},
         "2024-09-15"},
        {"fewer than 110 days", {"--csv", tooShort, "--type", "最高价", "--end-date", "2015-03-28"}, "110"},
        {"history before 2010 does not count",
         {"--csv", kBars, "--type", "最高价", "--end-date", "2010-03-01"},
         "110"},
        {"a folder",
         {"--csv", folder.Path().string(), "--type", "最高价", "--end-date", "2024-09-19"},
         "文件夹"},
        {"an empty file", {"--csv", empty, "--type", "最高价", "--end-date", "2024-09-19"}, "没有任何日线"},
        {"a date before the history",
         {"--csv", kBars, "--type", "最高价", "--end-date", "1990-01-01"},
         "没有任何交易日"},
        {"both sources", with({"--code", "sh000001"}), "--code"},
        {"a code that is no security code",
         {"--code", "../etc", "--type", "最高价", "--end-date", "2024-09-19"},
         "--code"},
        {"unknown price type", {"--csv", kBars, "--type", "收盘价", "--end-date", "2024-09-19"}, "--type"},
        {"impossible date", {"--csv", kBars, "--type", "最高价", "--end-date", "2024-02-30"}, "--end-date"},
        {"missing required option", {"--csv", kBars, "--type", "最高价"}, "--end-date"},
        {"population out of range", with({"--pop", "5001"}), "--pop"},
        {"negative generations", with({"--generations", "-1"}), "--generations"},
        {"crossover rate above 1", with({"--pc", "1.5"}), "0 到 1"},
        {"two signs", with({"--pc", "+-0.5"}), "--pc"},
        {"mutation rate not a number", with({"--pm", "abc"}), "--pm"},
        {"creation depth 0", with({"--create-depth", "0"}), "--create-depth"},
        {"depth limit 21", with({"--max-depth", "21"}), "--max-depth"},
        {"seed not a number", with({"--seed", "-3"}), "--seed"},
        {"option without value", with({"--seed"}), "--seed"},
        {"unknown option", with({"--fast"}), "--fast"},
    };
    for (const auto& c : cases) {
        const Result r = RunGpRun(c.args);
        EXPECT_EQ(r.err.find("date not in"), std::string::npos) << c.why;
        EXPECT_NE(r.code, 0) << c.why;
        EXPECT_TRUE(r.out.empty()) << c.why;
        // Everything up to the first newline, or the whole text when there is none.
        const std::string first = r.err.substr(0, r.err.find('\n'));
        // rfind with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(first.rfind("错误: ", 0), 0u) << c.why << ": " << r.err;
        EXPECT_NE(first.find(c.mentions), std::string::npos) << c.why << ": " << first;
    }
}

TEST(GpRunCommand, BytesThatAreNotUtf8AreNotEchoedRaw) {
    // The value starts with the bytes 0xFF 0xFE, which are not valid UTF-8; the literal is split
    // so that the hex escape stops before the digit 1.
    const Result r = RunGpRun({"--csv", kBars, "--type", "最高价", "--end-date", "2024-09-19", "--pop",
                               "\xff\xfe"
                               "1"});
    // Status 2 marks a mistake in the command line itself, unlike the load failure of status 1
    // later in this file.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.find('\xff'), std::string::npos) << r.err;
    // The message spells each bad byte as an escape, so the option's text stays visible without
    // raw bytes reaching the terminal.
    EXPECT_NE(r.err.find("\\xFF\\xFE1"), std::string::npos) << r.err;
}

// The bundled bars from 2010 on, as the K-line service sends them.
std::string BundledReply() {
    // Fields are kept as the file's own text, so the reply carries the same digits the CSV run
    // reads.
    const marketdata::DailySeries bars = marketdata::ReadDailyCsvFile(kBars);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KLine>";
    for (std::size_t i = 0; i < bars.Size(); ++i) {
        // Plain string comparison orders dates correctly because they are written as YYYY-MM-DD.
        if (bars.dates[i] < "2010-01-01") continue;
        // One D element per bar, with date, open, close, high, low and volume as attributes.
        xml += "<D d=\"" + bars.dates[i] + "\" o=\"" + bars.opens[i] + "\" c=\"" + bars.closes[i] +
               "\" h=\"" + bars.highs[i] + "\" l=\"" + bars.lows[i] + "\" v=\"" + bars.volumes[i] + "\"/>";
    }
    return xml + "</KLine>";
}

// The command finds its settings through KORVANE_HOME, which here names a temporary folder whose
// KlineBase points at a canned local server.
TEST(GpRunCommand, ACodeLoadsThroughTheServiceOfTheKlineBaseSetting) {
    korvane::testing::TempFolder home;
    korvane::testing::CannedHttpServer service;
    service.Answer(200, BundledReply());
    storage::Settings::Update(
        home.Path(), [&](storage::Settings& s) { s.Set(storage::setting::KlineBase, service.Base()); });
    // Set before the command runs and unset only after the second run below; the checks in between
    // are EXPECTs, so a failed one still reaches the unset.
    setenv("KORVANE_HOME", home.Path().c_str(), 1);
    const Result trained = RunGpRun({"--code", "sh000001", "--type", "最高价", "--end-date", "2024-09-19",
                                     "--seed", "7", "--generations", "10"});
    EXPECT_EQ(trained.code, 0) << trained.err;
    EXPECT_EQ(KeyValueLines(trained.out).at("generations"), "10");
    // The server records the path it was asked for, which shows the request went to the address
    // the setting names.
    EXPECT_EQ(service.ReceivedPath(), "/stock/flash_hq/kline_data.php");
    // The same bars from the file train the same model.
    EXPECT_EQ(KeyValueLines(trained.out).at("tree"),
              KeyValueLines(RunGpRun({"--csv", kBars, "--type", "最高价", "--end-date", "2024-09-19",
                                      "--seed", "7", "--generations", "10"})
                                .out)
                  .at("tree"));

    // A loopback address with no server behind it, so the load must fail with status 1 instead of
    // hanging or crashing.
    storage::Settings::Update(
        home.Path(), [&](storage::Settings& s) { s.Set(storage::setting::KlineBase, "http://127.0.0.1:9"); });
    const Result dead = RunGpRun({"--code", "sh000001", "--type", "最高价", "--end-date", "2024-09-19"});
    unsetenv("KORVANE_HOME");
    EXPECT_EQ(dead.code, 1);
    // The only newline is the last character, so the error is exactly one line.
    EXPECT_EQ(dead.err.find('\n'), dead.err.size() - 1) << "one line: " << dead.err;
    EXPECT_NE(dead.err.find("无法连接 K 线服务"), std::string::npos) << dead.err;
}

// The signal is blocked before anything else because each new thread inherits its creator's mask;
// otherwise the default action of SIGINT could end the whole test process.
TEST(GpRunCommand, CtrlCDuringTheDownloadEndsTheCommandAsInterrupted) {
    const SigintBlocked blocked;  // before any thread starts
    korvane::testing::TempFolder home;
    korvane::testing::CannedHttpServer silent;
    // Silent for ten seconds, then a reply that is no K-line data: a command that missed the Ctrl-C
    // would end as a failed load (status 1). That the download is cut at once, the training tests show.
    silent.Answer(200, "not xml", korvane::testing::CannedHttpServer::Mode::Stall);
    storage::Settings::Update(
        home.Path(), [&](storage::Settings& s) { s.Set(storage::setting::KlineBase, silent.Base()); });
    setenv("KORVANE_HOME", home.Path().c_str(), 1);
    // Waits until the server has seen one request and then signals the whole process; a jthread
    // joins on destruction, so the test never leaves it running.
    std::jthread ctrlC([&] {
        if (silent.WaitForRequests(1)) ::kill(::getpid(), SIGINT);
    });
    const Result r = RunGpRun({"--code", "sh000001", "--type", "最高价", "--end-date", "2024-09-19"});
    unsetenv("KORVANE_HOME");
    // 130 is 128 plus the number of SIGINT, the shell's status for a command ended by Ctrl-C.
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("已终止"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvane::cli
