/*
 * Tests AnswerKlineRequest, which answers a K-line query from a KlineStore folder of per-code CSV
 * files. Replies are read back with the application's AppendKlineDays, so the handler and the
 * client reader are held to one format. Covered are: date-range selection, 400 with a one-line
 * body for missing or malformed parameters, and re-reading the store on each request. That last
 * point means an atomic replacement shows up at once and a damaged file yields 500 naming the file
 * and line.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/AtomicFile.h"
#include "marketdata/KlineReply.h"
#include "services/kline/KlineRequestHandler.h"
#include "support/TempFolder.h"

namespace korvane::services {
namespace {

// There are no rows for 2024-01-05 to 01-07, which gives the "no trading in between" case an empty
// answer.
const char* const kBars =
    "date,open,high,low,close,volume\n"
    "2024-01-02,9.1,9.3,9.0,9.2,1000\n"
    "2024-01-03,9.2,9.4,9.1,9.3,1100\n"
    "2024-01-04,9.3,9.5,9.2,9.4,1200\n"
    "2024-01-08,9.5,9.7,9.4,9.6,1400\n";

class KlineRequestHandlerTest : public ::testing::Test {
protected:
    // The TempFolder root is itself the store, so this file is what m_store serves.
    void SetUp() override { m_folder.Write("sh600000.csv", kBars); }

    // Asks the handler and reads its reply with the application's own reply reader.
    marketdata::DailySeries Days(const std::string& symbol, const std::string& end,
                                 const std::string& begin) {
        // Parameters are a list of name and value pairs, so a name can appear twice.
        const HttpAnswer answer =
            AnswerKlineRequest(m_store, {{"symbol", symbol}, {"end_date", end}, {"begin_date", begin}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        // rfind with position 0 is a prefix test: the body must start with the declaration.
        EXPECT_EQ(answer.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
        marketdata::DailySeries series;
        const marketdata::LoadResult read = marketdata::AppendKlineDays(answer.body, series);
        EXPECT_TRUE(read) << read.message;
        return series;
    }

    korvane::testing::TempFolder m_folder;
    // Declared after m_folder, so the folder exists before the store is built from its path.
    KlineStore m_store{m_folder.Path()};
};

TEST_F(KlineRequestHandlerTest, AnswersTheDaysFromBeginToEndInclusiveOldestFirst) {
    using Dates = std::vector<std::string>;
    // Both bounds are inclusive: asking for 01-03 to 01-04 returns both days.
    EXPECT_EQ(Days("sh600000", "20240104", "20240103").dates, (Dates{"2024-01-03", "2024-01-04"}));
    EXPECT_EQ(Days("sh600000", "20240107", "20240105").dates, Dates{});  // no trading in between
    EXPECT_EQ(Days("sh600000", "20991231", "20100101").dates.size(), 4u);
    // A begin date after the end date is not an error; it answers 200 with no days, as does an
    // unknown symbol.
    EXPECT_EQ(Days("sh600000", "20240102", "20240108").dates, Dates{});  // begin after end
    EXPECT_EQ(Days("sz000002", "20991231", "20100101").dates, Dates{});  // unknown symbol

    const marketdata::DailySeries one = Days("sh600000", "20240102", "20240102");
    ASSERT_EQ(one.Size(), 1u);
    // Values come back as the stored text, so the low is "9.0", not "9".
    EXPECT_EQ(one.opens[0], "9.1");
    EXPECT_EQ(one.closes[0], "9.2");
    EXPECT_EQ(one.highs[0], "9.3");
    EXPECT_EQ(one.lows[0], "9.0");
    EXPECT_EQ(one.volumes[0], "1000");
}

TEST_F(KlineRequestHandlerTest, MissingOrMalformedParametersGet400WithOneLineReason) {
    // A file outside the store that a path-like symbol would reach if it were used as a name.
    m_folder.Write("sh600001.csv", kBars);
    // The store here is a subfolder. sh600001.csv lies in its parent, reachable only by
    // "../sh600001", so valid-looking symbols elsewhere in the table point at no stored file.
    // Their 400 must therefore come from parameter checks, since an unknown symbol would answer
    // 200.
    const KlineStore inner(m_folder.Path() / "store");
    struct Case {
        const char* why;
        QueryParams params;
    };
    const Case cases[] = {
        {"no symbol", {{"end_date", "20240108"}, {"begin_date", "20240101"}}},
        {"no end_date", {{"symbol", "sh600000"}, {"begin_date", "20240101"}}},
        {"no begin_date", {{"symbol", "sh600000"}, {"end_date", "20240108"}}},
        {"symbol twice",
         {{"symbol", "sh600000"},
          {"symbol", "sz000001"},
          {"end_date", "20240108"},
          {"begin_date", "20240101"}}},
        {"path in symbol", {{"symbol", "../sh600001"}, {"end_date", "20240108"}, {"begin_date", "20240101"}}},
        {"upper case", {{"symbol", "SH600001"}, {"end_date", "20240108"}, {"begin_date", "20240101"}}},
        {"five digits", {{"symbol", "sh60000"}, {"end_date", "20240108"}, {"begin_date", "20240101"}}},
        {"impossible date", {{"symbol", "sh600001"}, {"end_date", "20240230"}, {"begin_date", "20240101"}}},
        {"stored date form",
         {{"symbol", "sh600001"}, {"end_date", "20240108"}, {"begin_date", "2024-01-01"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const HttpAnswer answer = AnswerKlineRequest(inner, c.params);
        EXPECT_EQ(answer.status, 400);
        ASSERT_FALSE(answer.body.empty());
        // Exactly one newline, and it ends the body.
        EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << answer.body;
    }
}

// An import replaces a store file while the service runs; the next request sees the new bars, and a
// damaged file is reported rather than served.
TEST_F(KlineRequestHandlerTest, FollowsStoreFileReplacementsAndReportsDamage) {
    EXPECT_EQ(Days("sh600000", "20991231", "20100101").Size(), 4u);
    // Replaces the store file while the handler's store object stays the same; the next request
    // must see the new single day.
    WriteFileAtomically(m_folder.Path() / "sh600000.csv",
                        "date,open,high,low,close,volume\n"
                        "2024-02-01,1,1,1,1,1\n");
    EXPECT_EQ(Days("sh600000", "20991231", "20100101").dates, std::vector<std::string>{"2024-02-01"});

    WriteFileAtomically(m_folder.Path() / "sh600000.csv",
                        "date,open,high,low,close,volume\n2024-02-01,1,1\n");
    const HttpAnswer damaged = AnswerKlineRequest(
        m_store, {{"symbol", "sh600000"}, {"end_date", "20991231"}, {"begin_date", "20100101"}});
    EXPECT_EQ(damaged.status, 500);
    EXPECT_NE(damaged.body.find("sh600000.csv"), std::string::npos) << damaged.body;
    EXPECT_NE(damaged.body.find("第 2 行"), std::string::npos) << damaged.body;
}

}  // namespace
}  // namespace korvane::services
