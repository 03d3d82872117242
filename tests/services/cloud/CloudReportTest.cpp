// The report: ranking, the two selectors, one record per forecast entry, and values that travel intact.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudTestSupport.h"

namespace korvane::services::cloud::testing {
namespace {

std::vector<std::string> Codes(const Reply& reply) {
    std::vector<std::string> codes;
    for (const auto& record : reply.records) codes.push_back(record.at("StockCode"));
    return codes;
}

// The attributes the dashboard reads from every record.
std::vector<std::string> DashboardAttributes() {
    std::vector<std::string> names = {"StockCode",     "StockName",        "StockType",
                                      "ForecastType",  "ForecastAccuracy", "ForecastDate",
                                      "ForecastTrend", "ForecastStrategy", "ForecastStatus"};
    for (int i = 0; i <= 20; ++i) names.push_back("Date" + std::to_string(i));
    for (int i = 0; i <= 20; ++i) names.push_back("Real" + std::to_string(i));
    for (int i = 0; i <= 21; ++i) names.push_back("Forecast" + std::to_string(i));
    return names;
}

TEST_F(CloudTest, RanksLatestDateFirstThenAccuracyAsANumber) {
    struct Entry {
        const char* code;
        const char* stockType;
        const char* date;
        const char* accuracy;
    };
    // Uploaded out of order; the expected rank is the order of this table after sorting by hand:
    // 2024-09-19 with 100, 95, 65.5, then three at 65 (上证A股 before 深证A股, then by code), 5; then
    // the older dates.
    const Entry entries[] = {
        {"sh600005", "上证A股", "2024-09-19", "5"},    {"sh600006", "上证A股", "2024-09-18", "100"},
        {"sz000008", "深证A股", "2024-09-19", "65"},   {"sh600002", "上证A股", "2024-09-19", "95"},
        {"sz000007", "深证A股", "2024-09-17", "45"},   {"sh600009", "上证A股", "2024-09-19", "65"},
        {"sh600001", "上证A股", "2024-09-19", "100"},  {"sh600004", "上证A股", "2024-09-19", "65"},
        {"sh600003", "上证A股", "2024-09-19", "65.5"},
    };
    for (const Entry& e : entries)
        Upload(kForecastUploadPath,
               ForecastUpload(kAliceId, e.code, e.date, e.accuracy).Set("StockType", e.stockType));

    const Reply reply = Report();
    ASSERT_TRUE(reply.parsed);
    EXPECT_EQ(Codes(reply),
              (std::vector<std::string>{"sh600001", "sh600002", "sh600003", "sh600004", "sh600009",
                                        "sz000008", "sh600005", "sh600006", "sz000007"}));
}

TEST_F(CloudTest, ReportHoldsAtMostTwentyRecords) {
    static_assert(kReportRecords == 20, "the dashboard shows twenty forecasts, four to a page");
    for (int i = 0; i < 22; ++i) {
        const std::string code = "sh6000" + std::to_string(10 + i);
        Upload(kForecastUploadPath, ForecastUpload(kAliceId, code, "2024-09-19", std::to_string(i)));
    }
    const Reply reply = Report();
    ASSERT_EQ(reply.records.size(), 20u);
    // The two lowest accuracies are the ones left out.
    EXPECT_EQ(reply.records.front().at("ForecastAccuracy"), "21");
    EXPECT_EQ(reply.records.back().at("ForecastAccuracy"), "2");
}

// Values that would take the top of everyone's report are refused; an empty accuracy is stored but ranks
// below every number, and a zero ranks like the number it is.
TEST_F(CloudTest, PoisonedValuesAreRefusedAndAnEmptyAccuracyRanksLast) {
    struct Case {
        const char* key;
        const char* value;
    };
    const Case refused[] = {
        {"ForecastDate", "~~~~"},      {"ForecastDate", "9999-99-99"},     {"ForecastDate", "2024-02-30"},
        {"ForecastDate", "2024-9-19"}, {"ForecastDate", "2024-09-19 "},    {"TrainEndDate", "2024-13-01"},
        {"ForecastAccuracy", "1e308"}, {"ForecastAccuracy", "100.01"},     {"ForecastAccuracy", "-0.5"},
        {"AccuracyAvg", "101"},        {"TrainBestTrendAccuracy", "1000"}, {"StockType", "上证"},
        {"StockType", "沪深A股"},      {"ForecastType", "收盘价"},         {"ForecastType", ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const httplib::Result res = Get(kForecastUploadPath, ForecastUpload(kAliceId).Set(c.key, c.value));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << res->body;
        EXPECT_NE(ReadReply(res->body).reason.find(c.key), std::string::npos) << res->body;
    }
    EXPECT_EQ(m_store->Count().forecastUploads, 0);
    const httplib::Result test = Get(kTestUploadPath, TestUpload(kAliceId).Set("StockType", "深证C股"));
    ASSERT_TRUE(test);
    EXPECT_EQ(test->status, 400);

    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600001", "2024-09-19", ""));
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600002", "2024-09-19", "0"));
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600003", "2024-09-19", "100"));
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600004", "2024-02-29", "100"));
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600005", "2024-09-19", "")
                                    .Set("AccuracyAvg", "")
                                    .Set("TrainBestTrendAccuracy", ""));
    EXPECT_EQ(Codes(Report()),
              (std::vector<std::string>{"sh600003", "sh600002", "sh600001", "sh600005", "sh600004"}));
}

// An entry is kept once, as its newest upload, and an account keeps at most its quota of entries; a newer
// upload of an entry it has is still taken.
TEST_F(CloudTest, AnAccountKeepsItsNewestUploadPerEntryUpToItsQuota) {
    CloudServerOptions options;
    options.maxEntriesPerAccount = 3;
    Serve(std::move(options));
    for (const char* code : {"sh600001", "sh600002", "sh600003"}) {
        Upload(kForecastUploadPath, ForecastUpload(kAliceId, code));
        Upload(kForecastUploadPath, ForecastUpload(kAliceId, code));
    }
    const httplib::Result over = Get(kForecastUploadPath, ForecastUpload(kAliceId, "sh600004"));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 403) << over->body;
    EXPECT_NE(ReadReply(over->body).reason.find("3"), std::string::npos) << over->body;
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600003", "2024-09-20", "70"));
    Upload(kForecastUploadPath, ForecastUpload(kBobId, "sh600004"));  // bob's quota is his own
    EXPECT_EQ(m_store->Count().forecastUploads, 4);
    EXPECT_EQ(Codes(Report()), (std::vector<std::string>{"sh600003", "sh600001", "sh600002", "sh600004"}));
}

TEST_F(CloudTest, SelectorsRestrictExactlyAndAllMeansNoRestriction) {
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600000"));
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600000").Set("ForecastType", "最低价"));
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sz000001").Set("StockType", "深证A股"));
    Upload(kForecastUploadPath,
           ForecastUpload(kBobId, "sh000001").Set("StockType", "上证指数").Set("ForecastType", "最低价"));

    struct Case {
        const char* stockType;
        const char* forecastType;
        std::vector<std::string> expected;  // code/forecast type, in rank order (equal dates and accuracies:
                                            // by StockType as text, 上证A股 before 上证指数)
    };
    const Case cases[] = {
        {"全部", "全部", {"sh600000/最低价", "sh600000/最高价", "sh000001/最低价", "sz000001/最高价"}},
        {"上证A股", "全部", {"sh600000/最低价", "sh600000/最高价"}},
        {"全部", "最低价", {"sh600000/最低价", "sh000001/最低价"}},
        {"深证A股", "最高价", {"sz000001/最高价"}},
        {"深证B股", "全部", {}},
        {"上证", "全部", {}},  // no partial match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stockType) + " " + c.forecastType);
        const Reply reply = Report(c.stockType, c.forecastType);
        ASSERT_TRUE(reply.parsed);
        std::vector<std::string> got;
        for (const auto& record : reply.records)
            got.push_back(record.at("StockCode") + "/" + record.at("ForecastType"));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(CloudTest, OnlyTheNewestUploadOfAForecastEntryIsReported) {
    // The entry sh600000/最高价/2024-08-20 of alice, three times; the last to arrive wins even though an
    // earlier upload has a later date and a higher accuracy.
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600000", "2024-09-19", "90"));
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600000", "2024-09-19", "85"));
    Upload(kForecastUploadPath,
           ForecastUpload(kAliceId, "sh600000", "2024-09-18", "55").Set("ForecastTrend", "下跌↓  ＜8.0"));
    // Entries that differ in one part of the key stay: another training end, another forecast type,
    // the same entry from another KorvaneID.
    Upload(kForecastUploadPath,
           ForecastUpload(kAliceId, "sh600000", "2024-09-18", "40").Set("TrainEndDate", "2024-08-21"));
    Upload(kForecastUploadPath,
           ForecastUpload(kAliceId, "sh600000", "2024-09-18", "30").Set("ForecastType", "最低价"));
    Upload(kForecastUploadPath, ForecastUpload(kBobId, "sh600000", "2024-09-18", "20"));

    const Reply reply = Report();
    std::vector<std::string> got;
    for (const auto& r : reply.records)
        got.push_back(r.at("ForecastType") + " " + r.at("ForecastDate") + " " + r.at("ForecastAccuracy"));
    EXPECT_EQ(got, (std::vector<std::string>{"最高价 2024-09-18 55", "最高价 2024-09-18 40",
                                             "最低价 2024-09-18 30", "最高价 2024-09-18 20"}));
    ASSERT_FALSE(reply.records.empty());
    EXPECT_EQ(reply.records[0].at("ForecastTrend"), "下跌↓  ＜8.0");
    // The newest upload replaced the entry's earlier ones in the store too.
    EXPECT_EQ(m_store->Count().forecastUploads, 4);
}

TEST_F(CloudTest, ValuesArriveIntactInTheReport) {
    Fields upload = ForecastUpload(kAliceId, "sh600000");
    upload.Set("StockName", " A&B=C D+E%F 平安 ")
        .Set("ForecastTrend", "上涨↑  ＞12.5")
        .Set("ForecastStrategy", "卖出, 卖出价：12.5(及以上) <\"'>&amp;")
        .Set("ForecastStatus", "未结束")
        .Set("Date20", "2024-09-19")
        .Set("Real20", "1e-07")
        .Set("Forecast21", "-12.50")
        .Set("UpdateTime", "2024-09-19 15:00:00");
    Upload(kForecastUploadPath, upload);

    const Reply reply = Report();
    ASSERT_EQ(reply.records.size(), 1u);
    const auto& record = reply.records[0];
    // Every reported attribute is the uploaded value, byte for byte, and there are no others.
    const std::vector<std::string> names = DashboardAttributes();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(record.contains(name));
        EXPECT_EQ(record.at(name), upload.Value(name));
    }
    EXPECT_EQ(record.size(), names.size());
    EXPECT_EQ(record.at("StockName"), " A&B=C D+E%F 平安 ");
}

// A raw '+' in a query is a blank, as in any form encoding; an encoded one (%2B) is a plus.
TEST_F(CloudTest, RawPlusIsABlankAndEncodedPlusIsAPlus) {
    const std::string query =
        ForecastUpload(kAliceId).Remove("StockName").Encoded() + "&StockName=A+B%2BC%20D";
    const httplib::Result res = Client().Get(std::string(kForecastUploadPath) + "?" + query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Reply reply = Report();
    ASSERT_EQ(reply.records.size(), 1u);
    EXPECT_EQ(reply.records[0].at("StockName"), "A B+C D");
}

TEST_F(CloudTest, EmptyReportIsADocumentElementWithoutChildren) {
    const httplib::Result res = Get(kReportPath, {{"KorvaneID", kAliceId},
                                                  {"UserID", "alice"},
                                                  {"UserPWD", kPassword},
                                                  {"StockType", "全部"},
                                                  {"ForecastType", "全部"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/xml; charset=utf-8");
    const Reply reply = ReadReply(res->body);
    EXPECT_TRUE(reply.parsed) << res->body;
    EXPECT_TRUE(reply.records.empty()) << res->body;
}

}  // namespace
}  // namespace korvane::services::cloud::testing
