// Evaluation shard files: which shard an entry falls in, the file written and read back exactly, damaged
// files refused with the file's name, and shards imported into a database giving the rows of a serial
// run, whole or not at all, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "forecast/TrainingSamples.h"
#include "marketdata/DailySeries.h"
#include "storage/Columns.h"
#include "storage/FilterText.h"
#include "support/TempFolder.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/DatabaseSetup.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationShard.h"
#include "tasks/SeriesSource.h"

namespace korvane::tasks {
namespace {

namespace col = storage::col;
using korvane::testing::TempFolder;

// ---- which shard ----

TEST(EvaluationShard, AnEntrysShardIsTheFnvHashOfItsKeyModuloTheCount) {
    // FNV-1a 64 over "code \0 type", written out here on its own.
    const auto expected = [](const std::string& code, const std::string& type, int count) {
        // The key is the code, a NUL byte, then the type, so a code and type pair cannot hash the
        // same as another pair whose bytes only split differently between the two fields.
        std::string key = code;
        key.push_back('\0');
        key += type;
        // The hash starts at the FNV-1a 64-bit offset basis. Each byte is XORed in and then
        // multiplied by the FNV prime, and the unsigned 64-bit arithmetic wraps modulo 2^64 as the
        // algorithm requires.
        uint64_t hash = 14695981039346656037ull;
        // Iterating as unsigned char makes the UTF-8 bytes of the type names enter as 128..255
        // rather than as sign-extended negative values, which would change the hash.
        for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
        // Shards are numbered from 1. The remainder 0..count-1 is shifted up by one, so with count
        // 3 a hash whose remainder is 2 falls in shard 3.
        return static_cast<int>(hash % static_cast<uint64_t>(count)) + 1;
    };
    // Counts entries per shard for a count of 3 only, to check the spread below.
    std::map<int, int> perShard;
    for (int i = 0; i < 200; ++i) {
        // to_string(10000 + i) runs "10000".."10199" and substr keeps all five digits, so the
        // codes are "sh610000".."sh610199": 200 distinct codes, which gives 400 entries with the
        // two types.
        const std::string code = "sh6" + std::to_string(10000 + i).substr(0, 5);
        for (const std::string type : {"最高价", "最低价"}) {
            // A count of 1 must put every entry in shard 1. Count 7 is not a divisor of anything
            // special, so it checks the plain modulo.
            for (const int count : {1, 2, 3, 7}) {
                const int shard = ShardOf(code, type, count);
                ASSERT_EQ(shard, expected(code, type, count)) << code << " " << count;
                ASSERT_GE(shard, 1);
                ASSERT_LE(shard, count);
            }
            ++perShard[ShardOf(code, type, 3)];
        }
    }
    // 400 entries spread over three shards: each gets a fair share.
    ASSERT_EQ(perShard.size(), 3u);
    // An even split would be about 133 per shard. More than 100 each shows that no shard is
    // starved, while leaving room for the hash's unevenness.
    for (const auto& [shard, entries] : perShard) EXPECT_GT(entries, 100) << shard;
    // A count of zero is refused with invalid_argument before any modulo by zero can happen.
    EXPECT_THROW(ShardOf("sh600000", "最高价", 0), std::invalid_argument);
}

// ---- the file ----

PeriodResult Period(int index, const std::string& span, int hits, double priceError, uint64_t seed) {
    // Builds one period whose fields agree with each other, as the reader's checks demand: the
    // accuracy and its text come from hits of 20 days, and the one-sided days come from the rule
    // hits.
    PeriodResult period;
    period.index = index;
    period.span = span;
    period.score.days = 20;
    period.score.hits = hits;
    // Accuracy is a percentage of 20 days, e.g. 7 hits give 35.0.
    period.score.accuracy = hits * 100.0 / 20;
    period.score.accuracyText = forecast::AccuracyText(hits, 20);
    period.score.priceError = priceError;
    // Rule hits are kept within 0..20 by taking them mod 21. For 7 model hits, close gets 10 and
    // momentum gets 14.
    period.baselines = {20, (hits + 3) % 21, (hits + 7) % 21};
    // The fewest one-sided days the hits allow, plus one each way where the days leave room.
    const auto oneSided = [&](int ruleHits) {
        // If either side was right on all 20 days, no day can have only the other side right, so
        // no extra day is added each way.
        const int spare = hits < 20 && ruleHits < 20 ? 1 : 0;
        return forecast::OneSidedDays{std::max(hits - ruleHits, 0) + spare,
                                      std::max(ruleHits - hits, 0) + spare};
    };
    period.baselines.modelVsClose = oneSided(period.baselines.closeHits);
    period.baselines.modelVsMomentum = oneSided(period.baselines.momentumHits);
    // The seed and the generation count are carried per period so the round trip covers them too.
    period.seed = seed;
    period.generations = 20;
    return period;
}

// Ten spans, period n covering the 2nd to the 27th of month n of `year`. Period 3 of the default
// year is "2023-03-02--2023-03-27".
std::array<std::string, forecast::kPeriodCount> SomePeriods(int year = 2023) {
    std::array<std::string, forecast::kPeriodCount> periods;
    for (int n = 1; n <= forecast::kPeriodCount; ++n) {
        const std::string month = (n < 10 ? "0" : "") + std::to_string(n);
        const std::string y = std::to_string(year);
        periods[static_cast<std::size_t>(n - 1)] = y + "-" + month + "-02--" + y + "-" + month + "-27";
    }
    return periods;
}

ShardEntry SomeEntry(std::string code, std::string type, std::string name, int year = 2023) {
    // The aggregate order is code, name, type, periods, results, update time; the arguments arrive
    // as code, type, name. The start time is assigned further down.
    ShardEntry entry{std::move(code), std::move(name), std::move(type), SomePeriods(year), {}, ""};
    // Hits (n * 7) % 21 run 7, 14, 0, 7, ... so the periods differ. The price error divided by n
    // gives long decimal expansions, and the seed product wraps modulo 2^64.
    for (int n = 1; n <= forecast::kPeriodCount; ++n)
        entry.results.push_back(Period(n, entry.periods[static_cast<std::size_t>(n - 1)], (n * 7) % 21,
                                       1234.5678901234567 / n,
                                       0x9E3779B97F4A7C15ull * static_cast<uint64_t>(n)));
    // Both times take the last digit of the code: "sh600000" gives an update at 15:00:00 and a
    // start at 14:50:00, which are the strings the damaged-file cases replace.
    entry.updateTime = "2024-09-20 15:00:0" + std::to_string(entry.code.back() - '0');
    entry.startTime = "2024-09-20 14:5" + std::to_string(entry.code.back() - '0') + ":00";
    return entry;
}

// A shard of two entries whose values test the round trip: doubles with long expansions, the largest
// seed, a price error that overflowed and one that is no number, an accuracy of seven days, a name
// with the characters XML escapes.
ShardFile SomeShard() {
    ShardFile file;
    file.params.popSize = 6;
    // 0.1 + 0.2 is not exactly 0.3, so the writer must print enough digits for the reader to get
    // the same double back.
    file.params.pc = 0.1 + 0.2;  // 0.30000000000000004
    file.params.pm = 1e-7;
    file.params.createDepth = 4;
    file.params.maxDepth = 17;
    file.params.generations = 20;
    // The largest unsigned 64-bit seed would be lost if it passed through a signed integer or a
    // double on the way.
    file.seed = std::numeric_limits<uint64_t>::max();
    file.shardCount = 1;
    file.shard = 1;
    file.entries.push_back(SomeEntry("sh600000", "最高价", "浦发银行"));
    // A name with the characters XML must escape, plus a tab and a newline, which attribute text
    // would otherwise normalise.
    ShardEntry odd = SomeEntry("sz000001", "最低价", "平安 <银行> & \"A\" 'B'\t\n");
    // Infinity, NaN and zero price errors must each be written and read back as themselves.
    odd.results[2].score.priceError = std::numeric_limits<double>::infinity();
    odd.results[3].score.priceError = std::numeric_limits<double>::quiet_NaN();
    odd.results[4].score.priceError = 0.0;
    // A period of 7 days with 3 hits: accuracy 300/7 ≈ 42.857, whose text is rounded to "42.86".
    odd.results[5].score.days = 7;
    odd.results[5].score.hits = 3;
    odd.results[5].score.accuracy = 300.0 / 7;
    odd.results[5].score.accuracyText = "42.86";
    odd.results[5].baselines.modelVsClose.reset();  // days the rules were not judged on alike
    odd.results[5].baselines.modelVsMomentum.reset();
    odd.startTime.clear();  // a start not known
    // The largest seed again, this time on a period rather than on the file.
    odd.results[6].seed = std::numeric_limits<uint64_t>::max();
    // A period with no days at all, for either rule.
    odd.results[7].baselines = {0, 0, 0};
    file.entries.push_back(odd);
    return file;
}

// NaN never compares equal to itself, so two NaNs count as the same value. Infinities and every
// other double must match exactly.
void ExpectSameDouble(double a, double b, const std::string& what) {
    if (std::isnan(a) || std::isnan(b))
        EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << what;
    else
        EXPECT_EQ(a, b) << what;
}

// Compares every field that is written, with doubles compared exactly. `source` is left out
// because only the read side has it.
void ExpectSameShard(const ShardFile& a, const ShardFile& b) {
    EXPECT_EQ(a.params.popSize, b.params.popSize);
    EXPECT_EQ(a.params.pc, b.params.pc);
    EXPECT_EQ(a.params.pm, b.params.pm);
    EXPECT_EQ(a.params.createDepth, b.params.createDepth);
    EXPECT_EQ(a.params.maxDepth, b.params.maxDepth);
    EXPECT_EQ(a.params.generations, b.params.generations);
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.shard, b.shard);
    EXPECT_EQ(a.shardCount, b.shardCount);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const ShardEntry& x = a.entries[i];
        const ShardEntry& y = b.entries[i];
        EXPECT_EQ(x.code, y.code);
        EXPECT_EQ(x.stockName, y.stockName);
        EXPECT_EQ(x.forecastType, y.forecastType);
        EXPECT_EQ(x.periods, y.periods);
        EXPECT_EQ(x.updateTime, y.updateTime);
        EXPECT_EQ(x.startTime, y.startTime);
        ASSERT_EQ(x.results.size(), y.results.size());
        for (std::size_t n = 0; n < x.results.size(); ++n) {
            const PeriodResult& p = x.results[n];
            const PeriodResult& q = y.results[n];
            const std::string where = x.code + " period " + std::to_string(n + 1);
            EXPECT_EQ(p.index, q.index) << where;
            EXPECT_EQ(p.span, q.span) << where;
            EXPECT_EQ(p.score.days, q.score.days) << where;
            EXPECT_EQ(p.score.hits, q.score.hits) << where;
            EXPECT_EQ(p.score.accuracy, q.score.accuracy) << where;
            EXPECT_EQ(p.score.accuracyText, q.score.accuracyText) << where;
            ExpectSameDouble(p.score.priceError, q.score.priceError, where);
            EXPECT_EQ(p.baselines.days, q.baselines.days) << where;
            EXPECT_EQ(p.baselines.closeHits, q.baselines.closeHits) << where;
            EXPECT_EQ(p.baselines.momentumHits, q.baselines.momentumHits) << where;
            EXPECT_EQ(p.baselines.modelVsClose, q.baselines.modelVsClose) << where;
            EXPECT_EQ(p.baselines.modelVsMomentum, q.baselines.modelVsMomentum) << where;
            EXPECT_EQ(p.seed, q.seed) << where;
            EXPECT_EQ(p.generations, q.generations) << where;
        }
    }
}

// Binary mode keeps the bytes exactly as written, with no newline translation, so two files can be
// compared byte for byte.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EvaluationShard, AFileReadsBackExactlyWhatWasWritten) {
    TempFolder folder;
    const ShardFile written = SomeShard();
    const std::filesystem::path path = folder / "分片 1.xml";
    WriteShardFile(path, written);
    const std::string text = ReadText(path);
    // rfind with position 0 can only match at the start, so this checks that the text begins with
    // the XML declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("<korvane-evaluation-shard version=\"1\""), std::string::npos);
    EXPECT_NE(text.find("浦发银行"), std::string::npos) << "UTF-8, not escaped";
    EXPECT_NE(text.find("crossover=\"0.30000000000000004\""), std::string::npos)
        << "shortest round-trip form";

    // Reading back must give exactly the values that were written.
    const ShardFile read = ReadShardFile(path);
    ExpectSameShard(read, written);
    // The reader records the path it read from in `source`; the import errors later begin with
    // this path.
    EXPECT_EQ(read.source, path);

    // Written again from what was read: the same bytes.
    WriteShardFile(folder / "again.xml", read);
    // Writing again what was read gives byte-identical output, so the writer is deterministic and
    // nothing written is lost on reading.
    EXPECT_EQ(ReadText(folder / "again.xml"), text);
}

// The writer checks the whole file before touching the disk. Each refused case must name the file
// and leave the existing contents as they were.
TEST(EvaluationShard, WhatAFileCouldNotCarryBackIsNotWritten) {
    const struct {
        const char* why;
        std::function<void(ShardFile&)> spoil;
        const char* messageHas;
    } cases[] = {
        {"an entry with nine periods", [](ShardFile& f) { f.entries[1].results.pop_back(); },
         "只测得 9 个期间"},
        {"a result of another period than the entry's",
         [](ShardFile& f) { f.entries[0].results[4].span = "2020-01-02--2020-01-30"; }, "不是记录的期间"},
        {"an entry outside the shard",
         [](ShardFile& f) {
             // With a count of 2, ShardOf returns 1 or 2, so 3 minus it is the shard sh600000 does
             // not fall in.
             f.shardCount = 2;
             f.shard = 3 - ShardOf("sh600000", "最高价", 2);
         },
         "不属于本文件的分片"},
        {"an accuracy that is no number",
         [](ShardFile& f) { f.entries[0].results[0].score.accuracy = std::nan(""); }, "accuracy"},
        {"a parameter set the engine refuses", [](ShardFile& f) { f.params.pm = 1.5; }, "变异概率"},
        {"a text XML cannot carry", [](ShardFile& f) { f.entries[0].stockName = std::string("a\0b", 3); },
         "无法在文件中原样保存"},
    };
    // Each case gets a fresh folder holding a file with known text, so that the check below can
    // show a refused write left it untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempFolder folder;
        const std::filesystem::path path = folder.Write("shard.xml", "what was there");
        ShardFile file = SomeShard();
        c.spoil(file);
        try {
            WriteShardFile(path, file);
            // Reaching this point means the spoiled shard was written; the cases must all throw
            // ShardError.
            ADD_FAILURE() << "written";
        } catch (const ShardError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("shard.xml"), std::string::npos) << message;
            EXPECT_NE(message.find(c.messageHas), std::string::npos) << message;
        }
        EXPECT_EQ(ReadText(path), "what was there");
    }
    // A folder that is not there.
    TempFolder folder;
    // A missing folder must also surface as ShardError, not as another exception type.
    EXPECT_THROW(WriteShardFile(folder / "missing" / "shard.xml", SomeShard()), ShardError);
}

// `text` with the first `from` replaced by `to` (which must be there).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("no " + from);
    return text.replace(at, from.size(), to);
}

TEST(EvaluationShard, ADamagedFileIsRefusedWithAMessageNamingTheFileAndTheFault) {
    TempFolder folder;
    ShardFile two = SomeShard();
    // The second entry is swapped for an ordinary one, so the first match of each pattern below
    // (hits="7", accuracy-text="35", the start time ending in :50:00) lies in sh600000's first
    // period.
    two.entries[1] = SomeEntry("sh600001", "最高价", "邯郸钢铁");  // a plain second entry
    WriteShardFile(folder / "good.xml", two);
    const std::string good = ReadText(folder / "good.xml");
    // The period lines of the first entry.
    const std::size_t firstPeriod = good.find("<period index=\"1\"");
    const std::size_t secondPeriod = good.find("<period index=\"2\"");
    const std::string periodOne = good.substr(firstPeriod, secondPeriod - firstPeriod);
    const std::string otherShard = std::to_string(3 - ShardOf("sh600000", "最高价", 2));

    // Some of these cases keep the file consistent except for one rule. Close-only 5 against
    // model-only 1 gives -4 where the hits give 7 - 10 = -3. The pair 18 and 21 keeps the -3
    // difference but exceeds the 20 days. Replacing sh600001 with sh600000 repeats the key, since
    // both entries are 最高价.
    const struct {
        const char* why;
        std::string text;
        const char* messageHas;
    } cases[] = {
        {"not XML", "这不是 XML", "不是评测分片文件"},
        {"an empty file", "", "没有 XML 元素"},
        {"XML cut short", good.substr(0, good.size() / 2), "XML 格式错误"},
        {"another root", "<?xml version=\"1.0\"?><korvane-forecasts version=\"1\"/>",
         "根元素为“korvane-forecasts”"},
        {"another version", Replaced(good, "version=\"1\" shard", "version=\"2\" shard"), "格式版本为 2"},
        {"no version", Replaced(good, "version=\"1\" shard", "shard"), "缺少格式版本"},
        {"nine periods", Replaced(good, periodOne, ""), "有 9 个期间"},
        {"eleven periods", Replaced(good, periodOne, periodOne + periodOne), "有 11 个期间"},
        {"periods out of order", Replaced(good, "<period index=\"2\"", "<period index=\"3\""),
         "期间序号为 3，应为 2"},
        {"hits that are no number", Replaced(good, "hits=\"7\"", "hits=\"七\""), "hits“七”不是整数"},
        {"more hits than days", Replaced(good, "hits=\"7\"", "hits=\"21\""), "hits 为 21"},
        {"more days than a period has", Replaced(good, "days=\"20\"", "days=\"21\""), "days 为 21"},
        {"an accuracy text of other hits", Replaced(good, "accuracy-text=\"35\"", "accuracy-text=\"40\""),
         "与 20 天中 7 天命中不符"},
        {"a price error that is no number", Replaced(good, "price-error=\"1234", "price-error=\"x1234"),
         "不是数"},
        {"a seed with a sign", Replaced(good, "seed=\"1844", "seed=\"-1844"), "不是整数"},
        {"a missing attribute", Replaced(good, " momentum-hits=", " momentum="), "缺少属性 momentum-hits"},
        {"a price type that is none", Replaced(good, "type=\"最高价\"", "type=\"收盘价\""),
         "不是 最高价 或 最低价"},
        {"a code that is none", Replaced(good, "code=\"sh600000\"", "code=\"600000\""), "不是 sh 或 sz"},
        {"a malformed update time",
         Replaced(good, "update-time=\"2024-09-20 15:00:00\"", "update-time=\"2024-09-20\""), "update-time"},
        {"a period without its last day", Replaced(good, "2023-03-02--2023-03-27", "2023-03-02--"),
         "不是 yyyy-mm-dd--yyyy-mm-dd"},
        {"the same entry twice",
         Replaced(good, "code=\"sh600001\" name=\"邯郸钢铁\"", "code=\"sh600000\" name=\"邯郸钢铁\""),
         "出现了不止一次"},
        {"an entry of another shard",
         Replaced(good, "shard=\"1\" shard-count=\"1\"", "shard=\"" + otherShard + "\" shard-count=\"2\""),
         "不属于本文件的分片"},
        {"a shard outside the count", Replaced(good, "shard=\"1\"", "shard=\"3\""), "shard 为 3"},
        {"no parameters", Replaced(good, "<parameters ", "<parameter "), "未知元素“parameter”"},
        {"a parameter the engine refuses", Replaced(good, "mutation=\"1e-07\"", "mutation=\"2\""),
         "变异概率"},
        {"a malformed start time",
         Replaced(good, "start-time=\"2024-09-20 14:50:00\"", "start-time=\"昨天\""), "start-time“昨天”"},
        {"the model's one-sided days without the rule's", Replaced(good, " close-only=\"4\"", ""),
         "须同时给出或同时省略"},
        {"one rule's one-sided days without the other's",
         Replaced(good, " model-only-vs-momentum=\"1\" momentum-only=\"8\"", ""), "只有一个规则"},
        {"one-sided days that do not differ as the hits do",
         Replaced(good, "close-only=\"4\"", "close-only=\"5\""),
         "之差应等于模型与收盘价规则命中天数之差（-3）"},
        {"more one-sided days than days",
         Replaced(good, "model-only-vs-close=\"1\" close-only=\"4\"",
                  "model-only-vs-close=\"18\" close-only=\"21\""),
         "close-only 为 21"},
    };
    // Every case overwrites the same non-ASCII file name, and that name must appear in each
    // message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::filesystem::path path = folder.Write("坏的分片.xml", c.text);
        try {
            ReadShardFile(path);
            ADD_FAILURE() << "read";
        } catch (const ShardError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("坏的分片.xml"), std::string::npos) << message;
            EXPECT_NE(message.find(c.messageHas), std::string::npos) << message;
        }
    }
    // A file that is not there, and a folder.
    for (const std::filesystem::path& path : {folder / "missing.xml", folder.Path()}) {
        try {
            ReadShardFile(path);
            ADD_FAILURE() << "read";
        } catch (const ShardError& e) {
            EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos) << e.what();
        }
    }
}

// ---- the import ----

constexpr uint64_t kSeed = 11;
const std::string kKorvaneId = "0123456789abcdef0123";

// The last 310 bars of the Shanghai index up to 2024-09-19: the history of every entry here.
marketdata::DailySeries Bars() {
    // Reads the index's daily bars, cuts them to the history range, then keeps only the last
    // kEntryHistoryDays bars as every entry's history.
    const marketdata::DailySeries all =
        forecast::SliceByDate(marketdata::ReadDailyCsvFile(KORVANE_DATA_DIR "/kline/sh000001.csv"),
                              forecast::kHistoryBegin, "2024-09-19");
    const std::size_t n = all.Size();
    return forecast::SliceByDate(all, all.dates[n - forecast::kEntryHistoryDays], all.dates[n - 1]);
}

// Serves the same bars whatever code is asked for, sliced to the requested dates. It never returns
// a message, so each load succeeds.
class BarSource final : public SeriesSource {
public:
    explicit BarSource(marketdata::DailySeries bars) : m_bars(std::move(bars)) {}
    std::optional<std::string> Load(std::string_view, std::string_view begin, std::string_view end,
                                    marketdata::DailySeries& series, std::stop_token) override {
        // The code and the stop token are ignored; only the date range shapes the series.
        series = forecast::SliceByDate(m_bars, begin, end);
        return std::nullopt;
    }

private:
    marketdata::DailySeries m_bars;
};

// A population of 6 over 20 generations keeps the four evaluations short. Every other parameter
// keeps its default, which the database parameters in Home must match.
gp::GpParams TinyParams() {
    gp::GpParams params;
    params.popSize = 6;
    params.generations = 20;
    return params;
}

// A batch of four entries evaluated once, with the stock type each entry is listed under.
struct Batch {
    std::array<std::string, forecast::kPeriodCount> periods;
    std::vector<ShardEntry> entries;
    std::vector<std::string> stockTypes;
};

const Batch& Evaluated() {
    // The static local is initialised once per test process, and the initialisation is thread-safe
    // in C++, so all tests share one set of real evaluation results.
    static const Batch batch = [] {
        Batch b;
        const marketdata::DailySeries bars = Bars();
        // Dereferenced directly: the bars are assumed to yield a full set of periods.
        b.periods = *forecast::EvaluationPeriods(bars.dates);
        const struct {
            const char *stockType, *code, *name, *type;
        } listed[] = {{"上证指数", "sh000001", "上证指数", "最高价"},
                      {"上证指数", "sh000001", "上证指数", "最低价"},
                      {"深证A股", "sz000001", "平安银行", "最高价"},
                      {"深证指数", "sz399001", "深证成指", "最低价"}};
        // Numbers the entries 1..4 so each gets distinct update and start times (15:00:01 with
        // 14:59:01, and so on), keeping the rows distinguishable.
        int second = 0;
        for (const auto& e : listed) {
            BarSource source(bars);
            EvaluationRequest request;
            request.code = e.code;
            request.type = *forecast::ParsePriceType(e.type);
            request.periods = b.periods;
            request.params = TinyParams();
            request.seed = kSeed;
            // Every entry uses the same seed and parameters. A run that does not end Complete
            // aborts the whole batch rather than leaving partial results for the tests.
            const EvaluationRun run = RunEvaluation(request, source, {}, {}, {});
            if (run.end != EvaluationRun::End::Complete)
                throw std::logic_error("the evaluation did not complete");
            ++second;
            // The aggregate order is code, name, type, periods, results, update time, start time.
            b.entries.push_back({e.code, e.name, e.type, b.periods, run.periods,
                                 "2024-09-20 15:00:0" + std::to_string(second),
                                 "2024-09-20 14:59:0" + std::to_string(second)});
            b.stockTypes.push_back(e.stockType);
        }
        return b;
    }();
    return batch;
}

// The shard of the batch's entries that falls in K of N.
ShardFile ShardOfBatch(int k, int n, const std::vector<ShardEntry>& entries = Evaluated().entries) {
    ShardFile file;
    file.params = TinyParams();
    file.seed = kSeed;
    file.shard = k;
    file.shardCount = n;
    for (const ShardEntry& entry : entries)
        if (ShardOf(entry.code, entry.forecastType, n) == k) file.entries.push_back(entry);
    return file;
}

// A database listing the batch's entries, not evaluated, with `params` as its evaluation parameters.
struct Home {
    TempFolder folder;
    storage::Database database = OpenOrCreateDatabase(folder.Path());

    // The evaluation parameter set is written first, because an import compares the file's
    // parameters with this set.
    explicit Home(const gp::GpParams& params = TinyParams()) {
        storage::TableView set = database.OpenTable(storage::tbl::AlgorithmSet);
        set.Edit();
        WriteParamSet(set, ParamSet::Evaluation, params);
        set.Post();
        storage::TableView rows = database.OpenTable(storage::tbl::StockSelection);
        const Batch& batch = Evaluated();
        // Each batch entry is listed unevaluated under its stock type with the batch's periods, so
        // a shard's entries find matching rows.
        for (std::size_t i = 0; i < batch.entries.size(); ++i) {
            const ShardEntry& e = batch.entries[i];
            AddEvaluationEntry(rows, {batch.stockTypes[i], e.code, e.stockName}, e.forecastType, e.periods);
        }
    }

    // A shard written to this home's folder and read back, as the import command gets it.
    ShardFile Carried(const ShardFile& file, const std::string& name) const {
        // Round trip through a real file, so each test imports exactly what the reader produces,
        // with `source` set to this path.
        WriteShardFile(folder / name, file);
        return ReadShardFile(folder / name);
    }
};

using Rows = std::vector<std::vector<std::string>>;

// Every row of a table, each as "column=text" for every column but those skipped, in sorted order.
Rows TableRows(const storage::Database& database, std::string_view table,
               const std::set<std::string>& skip = {}) {
    storage::TableView view = database.OpenTable(table, storage::ViewAccess::ReadOnly);
    Rows rows;
    for (view.First(); !view.Eof(); view.Next()) {
        std::vector<std::string> row;
        for (const storage::ColumnDef& column : view.Columns())
            if (!skip.count(column.name)) row.push_back(column.name + "=" + view.GetText(column.name));
        rows.push_back(std::move(row));
    }
    // Sorting makes the comparison independent of insertion order and row ids.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every run recorded, as "column=text" for the run's columns and then for each of its periods' (their
// run number left out: runs are numbered in the order of the commits), in sorted order.
Rows RunRows(const storage::Database& database) {
    Rows rows;
    storage::TableView runs = database.OpenTable(storage::tbl::EvaluationRun, storage::ViewAccess::ReadOnly);
    for (runs.First(); !runs.Eof(); runs.Next()) {
        std::vector<std::string> row;
        for (const storage::ColumnDef& column : runs.Columns())
            row.push_back(column.name + "=" + runs.GetText(column.name));
        // Joins each run with its periods by the key (run row id, period index). Periods a run did
        // not store are skipped.
        for (int n = 1; n <= forecast::kPeriodCount; ++n) {
            const storage::TableView period = database.OpenRowByKey(
                storage::tbl::EvaluationRunPeriod, {std::to_string(runs.RowId()), std::to_string(n)},
                storage::ViewAccess::ReadOnly);
            if (period.Eof()) continue;
            for (const storage::ColumnDef& column : period.Columns())
                if (column.name != col::RunId) row.push_back(column.name + "=" + period.GetText(column.name));
        }
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What an import may change.
struct Snapshot {
    Rows selection, baselines, log, uploads, runs;
    // Defaulted equality compares all five row lists member by member.
    bool operator==(const Snapshot&) const = default;
};
// `skipInUploads` lets a caller drop upload columns whose values depend on commit order.
Snapshot Take(const storage::Database& database, const std::set<std::string>& skipInUploads = {}) {
    return {TableRows(database, storage::tbl::StockSelection),
            TableRows(database, storage::tbl::EvaluationBaseline),
            TableRows(database, storage::tbl::SysLogTest),
            TableRows(database, storage::tbl::PendingUpload, skipInUploads), RunRows(database)};
}

storage::TableView EntryRow(const storage::Database& database, const ShardEntry& entry) {
    storage::ReadOptions options;
    // An entry is identified by its code together with its forecast type, so both must match.
    options.filter = storage::JoinClauses({storage::EqualsClause(col::StockCode, entry.code),
                                           storage::EqualsClause(col::ForecastType, entry.forecastType)});
    return database.OpenTable(storage::tbl::StockSelection, options);
}

TEST(EvaluationShard, TwoShardsImportedGiveTheRowsOfTheSameResultsCommittedSerially) {
    const Batch& batch = Evaluated();
    Home imported;
    const ShardFile first = imported.Carried(ShardOfBatch(1, 2), "shard-1.xml");
    const ShardFile second = imported.Carried(ShardOfBatch(2, 2), "shard-2.xml");
    // For these four entries, each of the two shards receives at least one; the sizes together
    // must cover the whole batch.
    ASSERT_FALSE(first.entries.empty());
    ASSERT_FALSE(second.entries.empty());
    ASSERT_EQ(first.entries.size() + second.entries.size(), batch.entries.size());
    // The later shard first: the order of the files does not matter.
    EXPECT_EQ(ImportShard(imported.database, second, kKorvaneId).entries, second.entries.size());
    EXPECT_EQ(ImportShard(imported.database, first, kKorvaneId).entries, first.entries.size());

    Home serial;
    for (const ShardEntry& entry : batch.entries) {
        storage::TableView row = EntryRow(serial.database, entry);
        // The serial database commits each entry directly, with the same results and times the
        // shards carry.
        StoreCompleteEvaluation(serial.database, row, entry.results, kKorvaneId, entry.updateTime,
                                entry.startTime);
    }

    // Every column of every row; the uploads name their log rows, which are numbered in the order of
    // the commits.
    const Snapshot got = Take(imported.database, {std::string(col::LogRowID)});
    const Snapshot want = Take(serial.database, {std::string(col::LogRowID)});
    EXPECT_EQ(got.selection, want.selection);
    EXPECT_EQ(got.baselines, want.baselines);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.uploads, want.uploads);
    EXPECT_EQ(got.runs, want.runs);
    // And what is compared is an evaluation: four graded entries, forty baselines, four logs and uploads,
    // four finished runs of ten periods each, with the days only the model or only a rule got right.
    EXPECT_EQ(got.baselines.size(), 40u);
    ASSERT_EQ(got.runs.size(), 4u);
    for (const std::vector<std::string>& run : got.runs) {
        // Each run has exactly one Finished cell, and it must read 1.
        EXPECT_EQ(std::count(run.begin(), run.end(), "Finished=1"), 1);
        EXPECT_EQ(std::count_if(run.begin(), run.end(),
                                [](const std::string& cell) {
                                    // "MomentumOnly=" is 13 characters, so anything longer holds a
                                    // value: all ten periods of each run stored momentum-only
                                    // days.
                                    return cell.starts_with("MomentumOnly=") && cell.size() > 13;
                                }),
                  10);
    }
    EXPECT_EQ(got.log.size(), 4u);
    EXPECT_EQ(got.uploads.size(), 4u);
    for (const ShardEntry& entry : batch.entries) {
        const storage::TableView row = EntryRow(imported.database, entry);
        EXPECT_EQ(row.GetText(col::TestStatus), "已评测") << entry.code;
        EXPECT_FALSE(row.GetText(col::TestResult).empty()) << entry.code;
        EXPECT_EQ(row.GetText(col::Accuracy(10)), entry.results[9].score.accuracyText) << entry.code;
    }
    // Each upload names the log row it reports.
    std::set<std::int64_t> logIds;
    for (storage::TableView log = imported.database.OpenTable(storage::tbl::SysLogTest); !log.Eof();
         log.Next())
        logIds.insert(log.RowId());
    for (storage::TableView p = imported.database.OpenTable(storage::tbl::PendingUpload); !p.Eof(); p.Next())
        EXPECT_TRUE(logIds.count(static_cast<std::int64_t>(*p.GetNumber(col::LogRowID))));
}

TEST(EvaluationShard, AFileWrittenBeforeRunsWereRecordedImportsWithRunsOfUnknownStartAndOneSidedDays) {
    // Shard 1 of 1 holds all four entries.
    const ShardFile whole = ShardOfBatch(1, 1);
    Home current;
    Home earlier;
    WriteShardFile(earlier.folder / "earlier.xml", whole);
    // Removes the start time and the four one-sided-day attributes, leaving a file as a writer
    // without them would produce.
    const std::regex added(
        " (start-time|model-only-vs-close|close-only|model-only-vs-momentum|momentum-only)=\"[^\"]*\"");
    const std::string text = ReadText(earlier.folder / "earlier.xml");
    const std::string stripped = std::regex_replace(text, added, "");
    // Something must actually have been removed, or the test would only repeat the current-file
    // case.
    ASSERT_LT(stripped.size(), text.size());
    // Write overwrites earlier.xml with the stripped text and returns its path for the reader.
    const ShardFile read = ReadShardFile(earlier.folder.Write("earlier.xml", stripped));
    for (const ShardEntry& entry : read.entries) {
        EXPECT_EQ(entry.startTime, "");
        for (const PeriodResult& period : entry.results)
            EXPECT_FALSE(period.baselines.modelVsClose || period.baselines.modelVsMomentum);
    }
    EXPECT_EQ(ImportShard(earlier.database, read, kKorvaneId).entries, 4u);
    EXPECT_EQ(ImportShard(current.database, current.Carried(whole, "current.xml"), kKorvaneId).entries, 4u);

    // The evaluations themselves are those of a current file.
    const Snapshot got = Take(earlier.database);
    const Snapshot want = Take(current.database);
    // Runs are not compared here: the earlier file's runs differ by their empty start time and
    // empty one-sided days.
    EXPECT_EQ(got.selection, want.selection);
    EXPECT_EQ(got.baselines, want.baselines);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.uploads, want.uploads);
    // Their runs finished, with no start time and the one-sided days empty (not known, not 0).
    storage::TableView runs = earlier.database.OpenTable(storage::tbl::EvaluationRun);
    ASSERT_EQ(runs.RecordCount(), 4u);
    for (runs.First(); !runs.Eof(); runs.Next()) {
        EXPECT_EQ(runs.GetText(col::Finished), "1");
        EXPECT_EQ(runs.GetText(col::StartTime), "");
    }
    storage::TableView periods = earlier.database.OpenTable(storage::tbl::EvaluationRunPeriod);
    ASSERT_EQ(periods.RecordCount(), 40u);
    for (periods.First(); !periods.Eof(); periods.Next()) {
        // The model's hits are still stored; only the one-sided days are missing.
        EXPECT_FALSE(periods.IsNull(col::ModelHits));
        for (std::string_view column :
             {col::ModelOnlyVsClose, col::CloseOnly, col::ModelOnlyVsMomentum, col::MomentumOnly})
            EXPECT_TRUE(periods.IsNull(column)) << column;
    }
}

TEST(EvaluationShard, AFileThatDoesNotFitTheDatabaseIsRefusedWholeAndNothingIsImported) {
    const Batch& batch = Evaluated();
    gp::GpParams nearly = TinyParams();
    // The next double above 0.8, which prints as 0.8000000000000002, so the parameter check must
    // be exact rather than compare rounded text.
    nearly.pc = std::nextafter(0.8, 1.0);
    // Copies the batch, changes only its last entry, and puts all four in one shard. The refusal
    // must leave the first three, which do match, unimported as well.
    const auto lastChanged = [&](std::function<void(ShardEntry&)> change) {
        std::vector<ShardEntry> entries = batch.entries;
        change(entries.back());
        return ShardOfBatch(1, 1, entries);
    };
    const struct {
        const char* why;
        gp::GpParams databaseParams;
        ShardFile file;
        std::vector<const char*> messageHas;
    } cases[] = {
        {"the database's crossover rate differs in the last bit",
         nearly,
         ShardOfBatch(1, 1),
         {"的评测参数（种群大小 6，杂交概率 0.8，",
          "与本数据库的评测参数（种群大小 6，杂交概率 0.8000000000000002，",
          "最大运行代数 20）不同，未导入"}},
        {"the file's population differs",
         TinyParams(),
         [&] {
             ShardFile f = ShardOfBatch(1, 1);
             f.params.popSize = 7;
             return f;
         }(),
         {"种群大小 7", "不同，未导入"}},
        {"the last entry's tenth period differs",
         TinyParams(),
         lastChanged([](ShardEntry& e) { e.periods[9] = e.results[9].span = "2024-08-22--2024-09-20"; }),
         {"sz399001 深证成指 最低价 不是本数据库的评测记录（代码、类别或评测期间不同），未导入"}},
        {"the last entry is of the other price type",
         TinyParams(),
         lastChanged([](ShardEntry& e) { e.forecastType = "最高价"; }),
         {"sz399001 深证成指 最高价 不是本数据库的评测记录"}},
        {"the last entry is not in this database",
         TinyParams(),
         lastChanged([](ShardEntry& e) { e.code = "sz399006"; }),
         {"sz399006 深证成指 最低价 不是本数据库的评测记录"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Home home(c.databaseParams);
        const ShardFile file = home.Carried(c.file, "refused.xml");
        const Snapshot before = Take(home.database);
        try {
            ImportShard(home.database, file, kKorvaneId);
            ADD_FAILURE() << "imported";
        } catch (const ShardError& e) {
            const std::string message = e.what();
            // The message begins with "分片文件 " followed by the full path the file was read from.
            EXPECT_EQ(message.rfind("分片文件 " + (home.folder / "refused.xml").string(), 0), 0u) << message;
            for (const char* has : c.messageHas) EXPECT_NE(message.find(has), std::string::npos) << message;
        }
        // Equal snapshots show that no table changed, not even for the entries ahead of the bad
        // one.
        EXPECT_TRUE(Take(home.database) == before);
    }

    // A fault that shows only while the entries are written (a period out of order in a file built in
    // memory): what was written before it is taken back.
    Home home;
    ShardFile file = ShardOfBatch(1, 1);
    // Set in memory and never passed through the reader, which would refuse it. The fault appears
    // only while the third entry is stored, after two have been written.
    file.entries[2].results[3].index = 7;
    const Snapshot before = Take(home.database);
    try {
        ImportShard(home.database, file, kKorvaneId);
        ADD_FAILURE() << "imported";
    } catch (const ShardError& e) {
        EXPECT_NE(std::string(e.what()).find("sz000001 平安银行 最高价 无法导入"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("整个文件未导入"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Take(home.database) == before);
}

TEST(EvaluationShard, AFileImportedAgainAddsNothingAndLeavesLaterEvaluationsAlone) {
    const Batch& batch = Evaluated();
    Home home;
    // Half the batch first, then the whole: only the new half goes in.
    std::vector<ShardEntry> half(batch.entries.begin(), batch.entries.begin() + 2);
    const ShardImport first =
        ImportShard(home.database, home.Carried(ShardOfBatch(1, 1, half), "half.xml"), kKorvaneId);
    EXPECT_EQ(first.entries, 2u);
    // alreadyImported counts the entries that were skipped because their results are already in
    // the database.
    EXPECT_EQ(first.alreadyImported, 0u);
    const ShardFile whole = home.Carried(ShardOfBatch(1, 1), "whole.xml");
    const ShardImport second = ImportShard(home.database, whole, kKorvaneId);
    // Of the whole file, the two entries of the half are skipped and only the other two are
    // stored.
    EXPECT_EQ(second.entries, 2u);
    EXPECT_EQ(second.alreadyImported, 2u);
    const Snapshot imported = Take(home.database);
    EXPECT_EQ(imported.log.size(), 4u);
    EXPECT_EQ(imported.uploads.size(), 4u);

    // Once more, under another account: nothing changes.
    const ShardImport third = ImportShard(home.database, whole, "another-account");
    EXPECT_EQ(third.entries, 0u);
    EXPECT_EQ(third.alreadyImported, 4u);
    EXPECT_TRUE(Take(home.database) == imported);

    // The first entry evaluated here since (with another entry's results: the periods are the same): the
    // file imported again does not put its old results back.
    const ShardEntry& entry = batch.entries[0];
    storage::TableView row = EntryRow(home.database, entry);
    StoreCompleteEvaluation(home.database, row, batch.entries[3].results, kKorvaneId, "2024-09-21 09:30:00",
                            "2024-09-21 09:29:00");
    const Snapshot local = Take(home.database);
    const ShardImport fourth = ImportShard(home.database, whole, kKorvaneId);
    // The file's older results for entry 0 still count as already imported, so they do not replace
    // the newer local ones.
    EXPECT_EQ(fourth.entries, 0u);
    EXPECT_EQ(fourth.alreadyImported, 4u);
    EXPECT_TRUE(Take(home.database) == local);
    // Period 1 still shows the local evaluation's accuracy.
    EXPECT_EQ(EntryRow(home.database, entry).GetText(col::Accuracy(1)),
              batch.entries[3].results[0].score.accuracyText);
}

}  // namespace
}  // namespace korvane::tasks
