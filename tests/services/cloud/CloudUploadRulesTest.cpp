// What an upload may report: dates a forecast can have, accuracies in one spelling, names without controls
// that hide or reorder text; and how many machines one account may register.
#include <gtest/gtest.h>

#include <chrono>

#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudTestSupport.h"
#include "storage/Connection.h"
#include "storage/Statement.h"

namespace korvane::services::cloud::testing {
namespace {

using namespace std::chrono_literals;

// The service's today in these tests: 2024-09-19, noon UTC. Tomorrow, 2024-09-20, is the last day an
// upload may report.
std::chrono::system_clock::time_point Today() {
    // A fixed instant built from a calendar date, so the date bounds in the refusal reasons below
    // stay the same whatever day the suite runs.
    return std::chrono::sys_days(std::chrono::year(2024) / 9 / 19) + 12h;
}

// Each test of this fixture runs against a server with a fixed calendar and a quota of three ids
// per account.
class UploadRulesTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        CloudServerOptions options;
        // The server takes its today from this lambda, and its upper date bound from that. With
        // 2024-09-19 it gives the bound "2024-09-20" that the cases below expect in their reasons.
        options.calendar = [] { return Today(); };
        // The quota test expects this number in its refusal, as "上限 3".
        options.maxKorvaneIdsPerAccount = 3;
        // Serve takes the options only once every field is set, since they are moved into it.
        Serve(std::move(options));
    }

    // A refusal's status and reason ("" when the request got no reply).
    std::pair<int, std::string> Answer(const httplib::Result& res) const {
        // On a transport failure the status is 0 and the reason is the library's error text, so a
        // status check in the caller fails with the cause shown.
        if (!res) return {0, httplib::to_string(res.error())};
        // Every reply must parse, and its result must be "OK" exactly when the status is 200 and
        // "Error" otherwise. These checks are non-fatal, so the pair is still returned.
        const Reply reply = ReadReply(res->body);
        EXPECT_TRUE(reply.parsed) << res->body;
        EXPECT_EQ(reply.result, res->status == 200 ? "OK" : "Error") << res->body;
        return {res->status, reply.reason};
    }
};

// Compares all four counts, so the before/after checks catch a refused request that changed any
// table.
bool operator==(const CloudStore::Counts& a, const CloudStore::Counts& b) {
    return a.accounts == b.accounts && a.korvaneIds == b.korvaneIds &&
           a.forecastUploads == b.forecastUploads && a.testUploads == b.testUploads;
}

TEST_F(UploadRulesTest, RefusesDatesNoForecastCanHaveAndControlsThatDisguiseNames) {
    // One accepted upload first, so the snapshot is of a non-empty store, and refusals must leave
    // even existing rows as they are.
    Upload(kForecastUploadPath, ForecastUpload(kAliceId));
    const CloudStore::Counts before = m_store->Count();

    struct Case {
        std::string_view path;
        Fields fields;
        const char* inReason;  // besides the key, which the reason always names
        const char* key;
    };
    // Each case copies one of these valid uploads and changes a single field, so the named key is
    // the only cause of a refusal.
    const Fields f = ForecastUpload(kAliceId, "sh600001");
    const Fields t = TestUpload(kAliceId);
    // A date outside these bounds is refused with the range. A value that is not a real date-time,
    // such as 2024-02-30 or 24:00:00, is refused with the format "hh:mm:ss" instead.
    const char* range = "1990-12-19 到 2024-09-20";
    const Case cases[] = {
        // Dates that would put an entry at the head of every report forever, or before the market.
        {kForecastUploadPath, Fields(f).Set("ForecastDate", "9999-12-31"), range, "ForecastDate"},
        {kForecastUploadPath, Fields(f).Set("ForecastDate", "0000-01-01"), range, "ForecastDate"},
        {kForecastUploadPath, Fields(f).Set("ForecastDate", "1990-12-18"), range, "ForecastDate"},
        {kForecastUploadPath, Fields(f).Set("ForecastDate", "2024-09-21"), range, "ForecastDate"},
        {kForecastUploadPath, Fields(f).Set("TrainEndDate", "9999-12-31"), range, "TrainEndDate"},
        {kForecastUploadPath, Fields(f).Set("TrainEndDate", "1900-01-01"), range, "TrainEndDate"},
        {kForecastUploadPath, Fields(f).Set("UpdateTime", "9999-12-31 23:59:59"), range, "UpdateTime"},
        {kForecastUploadPath, Fields(f).Set("UpdateTime", "2024-09-19"), "hh:mm:ss", "UpdateTime"},
        {kForecastUploadPath, Fields(f).Set("UpdateTime", "2024-09-19 24:00:00"), "hh:mm:ss", "UpdateTime"},
        {kForecastUploadPath, Fields(f).Set("UpdateTime", "2024-02-30 10:00:00"), "hh:mm:ss", "UpdateTime"},
        {kTestUploadPath, Fields(t).Set("UpdateTime", "0000-01-01 00:00:00"), range, "UpdateTime"},
        // Accuracies out of range, however they are spelled.
        {kForecastUploadPath, Fields(f).Set("ForecastAccuracy", "100.0000000000000001"), "0 到 100",
         "ForecastAccuracy"},
        {kForecastUploadPath, Fields(f).Set("ForecastAccuracy", "1e3"), "0 到 100", "ForecastAccuracy"},
        {kForecastUploadPath, Fields(f).Set("ForecastAccuracy", "-0.5"), "0 到 100", "ForecastAccuracy"},
        {kForecastUploadPath, Fields(f).Set("ForecastAccuracy", "1e-99999"), "0 到 100", "ForecastAccuracy"},
        {kForecastUploadPath, Fields(f).Set("ForecastAccuracy", "inf"), "0 到 100", "ForecastAccuracy"},
        {kForecastUploadPath, Fields(f).Set("ForecastAccuracy", "0x10"), "0 到 100", "ForecastAccuracy"},
        {kForecastUploadPath, Fields(f).Set("ForecastAccuracy", " 65"), "0 到 100", "ForecastAccuracy"},
        {kForecastUploadPath, Fields(f).Set("ForecastAccuracy", "6e"), "0 到 100", "ForecastAccuracy"},
        {kForecastUploadPath, Fields(f).Set("TrainBestTrendAccuracy", "101"), "0 到 100",
         "TrainBestTrendAccuracy"},
        {kTestUploadPath, Fields(t).Set("AccuracyAvg", "."), "0 到 100", "AccuracyAvg"},
        // Characters that reorder or hide text, C1 controls and DEL, in any text of an upload.
        {kForecastUploadPath, Fields(f).Set("StockName", "浦发\u202E行银"), "控制", "StockName"},
        {kForecastUploadPath, Fields(f).Set("StockName", "\u202A浦发银行"), "控制", "StockName"},
        {kForecastUploadPath, Fields(f).Set("StockName", "浦发银行\u2066"), "控制", "StockName"},
        {kForecastUploadPath, Fields(f).Set("StockName", "浦发银行\u2069"), "控制", "StockName"},
        {kForecastUploadPath, Fields(f).Set("StockCode", "sh600001\u200F"), "控制", "StockCode"},
        {kForecastUploadPath, Fields(f).Set("ForecastTrend", "\u200E上涨"), "控制", "ForecastTrend"},
        {kForecastUploadPath, Fields(f).Set("ForecastStrategy", "卖出\u061C"), "控制", "ForecastStrategy"},
        {kForecastUploadPath, Fields(f).Set("ForecastStatus", "未\u0085结束"), "控制", "ForecastStatus"},
        {kForecastUploadPath, Fields(f).Set("StockName", "\u009B31m红"), "控制", "StockName"},
        {kForecastUploadPath, Fields(f).Set("Date3", "08-13\x7F"), "控制", "Date3"},
        {kForecastUploadPath, Fields(f).Set("TrainBestFitness", "0.5\x01"), "控制", "TrainBestFitness"},
        {kTestUploadPath, Fields(t).Set("TestResult", "\u202E股良优"), "控制", "TestResult"},
        {kTestUploadPath, Fields(t).Set("StockName", "平安\x1B[2J银行"), "控制", "StockName"},
    };
    // SCOPED_TRACE puts the key and its value on any failure inside this iteration, so a failing
    // case can be told apart from the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.fields.Value(c.key));
        // Every case must get 400, with a reason that names both the key and the expected
        // fragment.
        const auto [status, reason] = Answer(Get(c.path, c.fields));
        EXPECT_EQ(status, 400) << reason;
        EXPECT_NE(reason.find(c.key), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.inReason), std::string::npos) << reason;
    }
    // Compared once after all cases: no refused upload may have added or changed a row.
    EXPECT_TRUE(m_store->Count() == before);
}

TEST_F(UploadRulesTest, AcceptsTheFirstMarketDayTomorrowAndWhatTheApplicationWrites) {
    // The edge values that must pass: 1990-12-19 on both dates, tomorrow with its last second, and
    // midnight of today.
    const Fields accepted[] = {
        ForecastUpload(kAliceId, "sh600001", "1990-12-19").Set("TrainEndDate", "1990-12-19"),
        ForecastUpload(kAliceId, "sh600002", "2024-09-20").Set("UpdateTime", "2024-09-20 23:59:59"),
        // The application's own spellings: a fitness with twelve decimals, accuracies without trailing zeros.
        ForecastUpload(kAliceId, "sh600003", "2024-09-19", "62.5")
            .Set("TrainBestFitness", "0.871313131313")
            .Set("TrainBestTrendAccuracy", "61")
            .Set("UpdateTime", "2024-09-19 00:00:00"),
        // Names with marks that are text, not controls.
        ForecastUpload(kAliceId, "sh600004").Set("StockName", "Ｇ＊ＳＴ浦发 ↑ é ‐ —"),
    };
    // Four distinct stock codes, so four records are expected below.
    for (const Fields& upload : accepted) Upload(kForecastUploadPath, upload);
    // An empty UpdateTime on a test upload is not a date out of range; it is accepted.
    Upload(kTestUploadPath, TestUpload(kAliceId).Set("UpdateTime", ""));
    EXPECT_EQ(m_store->Count().forecastUploads, 4);
}

TEST_F(UploadRulesTest, TheReportShowsEveryAccuracyInOneSpelling) {
    struct Case {
        const char* sent;
        const char* shown;
    };
    // For example, "065.50" loses its leading and trailing zeros to become "65.5", "1e-04" is
    // written out as "0.0001", and "-0" becomes "0".
    const Case cases[] = {
        {"65", "65"},       {"62.5", "62.5"},   {"66.66666666666667", "66.66666666666667"},
        {"1e2", "100"},     {"+5", "5"},        {"-0", "0"},
        {"065.50", "65.5"}, {"100.000", "100"}, {"1e-04", "0.0001"},
        {".5", "0.5"},      {"5.", "5"},        {"0.00E+00", "0"},
        {"2.5E1", "25"},
    };
    // Codes run sh600100, sh600101 and so on, one per case, so each record can be matched back to
    // its case. The counter is reset below to rebuild the same sequence.
    int code = 600100;
    for (const Case& c : cases)
        Upload(kForecastUploadPath,
               ForecastUpload(kAliceId, "sh" + std::to_string(code++), "2024-09-19", c.sent));
    const Reply report = Report();
    std::map<std::string, std::string> shown;
    // Keyed by StockCode, which ties each shown accuracy back to what was sent.
    for (const auto& record : report.records) shown[record.at("StockCode")] = record.at("ForecastAccuracy");
    code = 600100;
    for (const Case& c : cases) EXPECT_EQ(shown["sh" + std::to_string(code++)], c.shown) << c.sent;
    // Ranked by the number: 100 first, 0 last of those dated alike.
    ASSERT_EQ(report.records.size(), std::size(cases));
    // Every record has the same date, so the order comes from the accuracy alone. Ranked as text,
    // "66.66666666666667" would come first. "100" first shows the ranking is numeric; both "1e2"
    // and "100.000" show as "100".
    EXPECT_EQ(report.records.front().at("ForecastAccuracy"), "100");
    EXPECT_EQ(report.records.back().at("ForecastAccuracy"), "0");
}

// The cases show the check works on the decimal text itself, not on a double. As a double,
// 100.0000000000000001 rounds to 100, yet it is refused, and 99.99999999999999999999 keeps all its
// digits. A huge exponent on 1 is refused, while on 0 it still gives 0.
TEST(CanonicalAccuracyTest, IsExactAtTheEndsOfTheRange) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"100", "100"},
        {"100.0000000000000001", std::nullopt},
        {"99.99999999999999999999", "99.99999999999999999999"},
        {"0.0000000000000000001", "0.0000000000000000001"},
        {"-0.000", "0"},
        {"-0.0001", std::nullopt},
        {"1000e-1", "100"},
        {"10000e-1", std::nullopt},
        {"1e999999999999999999999", std::nullopt},
        {"0e999999999999999999999", "0"},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1e", std::nullopt},
        {"1.2.3", std::nullopt},
        {"１", std::nullopt},  // a full-width digit
    };
    for (const auto& [text, canonical] : cases) EXPECT_EQ(CanonicalAccuracy(text), canonical) << text;
}

TEST_F(UploadRulesTest, AnAccountRegistersAtMostItsQuotaOfIds) {
    // Logging in with an id the account does not yet own registers that id to the account, as the
    // counts below show.
    const auto login = [&](const std::string& user, const std::string& id) {
        return Answer(PostForm(kLoginPath, {{"UserID", user}, {"UserPWD", kPassword}, {"KorvaneID", id}}));
    };
    // alice has one id; two more reach her quota of three.
    EXPECT_EQ(login("alice", "alice-second-machine").first, 200);
    EXPECT_EQ(login("alice", "alice-third-machine-0").first, 200);
    // A snapshot at the full quota, which both refusals below must leave unchanged.
    const CloudStore::Counts full = m_store->Count();

    // The fourth id is refused with 403 and a reason naming the quota. OwnerOf then shows it was
    // never registered.
    const auto [status, reason] = login("alice", "alice-fourth-machine");
    EXPECT_EQ(status, 403);
    EXPECT_NE(reason.find("上限 3"), std::string::npos) << reason;
    EXPECT_FALSE(m_store->OwnerOf("alice-fourth-machine"));
    // Nor does bob's machine move to her, even with bob's consent.
    const auto moved = Answer(PostForm(kLoginPath, {{"UserID", "alice"},
                                                    {"UserPWD", kPassword},
                                                    {"KorvaneID", kBobId},
                                                    {"HolderID", "bob"},
                                                    {"HolderPWD", kPassword}}));
    EXPECT_EQ(moved.first, 403) << moved.second;
    EXPECT_EQ(m_store->OwnerOf(kBobId), "bob");
    EXPECT_TRUE(m_store->Count() == full);

    // The ids she has keep working; another account has its own quota.
    for (const char* id : {kAliceId, "alice-second-machine", "alice-third-machine-0"}) {
        EXPECT_EQ(login("alice", id).first, 200) << id;
        Upload(kTestUploadPath, TestUpload(id));
    }
    // Bob's new id counts against his own quota, so the id count rises by exactly one over the
    // snapshot.
    EXPECT_EQ(login("bob", "bob-second-machine-00").first, 200);
    EXPECT_EQ(m_store->Count().korvaneIds, full.korvaneIds + 1);
}

// A store written before these checks is brought under them when the service opens it.
TEST_F(CloudTest, OpeningAnOlderStoreDropsWhatUploadsAreRefusedForNowAndRespellsAccuracies) {
    // Eight uploads, sh600001 to sh600008: each later one gets a value planted by the SQL below,
    // and sh600001 is left intact as the control.
    for (int i = 1; i <= 8; ++i)
        Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh60000" + std::to_string(i)));
    Upload(kTestUploadPath, TestUpload(kAliceId));
    // Released in this order, the running server, then the server, then the store, so nothing of
    // the service uses the database while it is edited directly.
    m_running.reset();
    m_server.reset();
    m_store.reset();
    {
        storage::Connection db(m_folder / "cloud.db", false);
        // Far-future and ancient dates hold for any day the test runs on.
        db.Execute(
            "PRAGMA user_version = 2;"
            "UPDATE ForecastUpload SET ForecastDate = '9999-12-31' WHERE StockCode = 'sh600002';"
            "UPDATE ForecastUpload SET TrainEndDate = '0000-01-01' WHERE StockCode = 'sh600003';"
            "UPDATE ForecastUpload SET StockName = '浦发\xE2\x80\xAE"
            "行银' WHERE StockCode = 'sh600004';"
            "UPDATE ForecastUpload SET ForecastAccuracy = '1e2' WHERE StockCode = 'sh600005';"
            "UPDATE ForecastUpload SET ForecastAccuracy = '100.0000000000000001' WHERE StockCode = "
            "'sh600006';"
            "UPDATE ForecastUpload SET UpdateTime = '9999-12-31 00:00:00' WHERE StockCode = 'sh600007';"
            "UPDATE ForecastUpload SET AccuracyAvg = '+5', ForecastAccuracy = '' WHERE StockCode = "
            "'sh600008';"
            "UPDATE TestUpload SET TestResult = '\xC2\x9B"
            "2J';",
            "poison");
    }
    // Opening converts the file. sh600002, 3, 4, 6 and 7 are dropped. sh600005's "1e2" becomes
    // "100". sh600008 stays, with its empty accuracy. The test upload holding the control is
    // dropped, so no test uploads remain.
    m_store = std::make_unique<CloudStore>(m_folder / "cloud.db");
    const std::vector<std::vector<std::string>> records = m_store->Report(std::nullopt, std::nullopt);
    std::map<std::string, std::string> accuracies;  // StockCode -> ForecastAccuracy
    // In a report record, column 0 is the StockCode and column 4 the ForecastAccuracy.
    for (const auto& record : records) accuracies[record[0]] = record[4];
    EXPECT_EQ(accuracies, (std::map<std::string, std::string>{
                              {"sh600001", "65"}, {"sh600005", "100"}, {"sh600008", ""}}));
    EXPECT_EQ(m_store->Count().testUploads, 0);

    // Read straight from the file, to see the stored spelling of AccuracyAvg and the version the
    // conversion wrote.
    storage::Connection db(m_folder / "cloud.db", false);
    storage::Statement avg(db.Handle(),
                           "SELECT AccuracyAvg FROM ForecastUpload WHERE StockCode = 'sh600008'");
    ASSERT_TRUE(avg.Step());
    EXPECT_EQ(avg.ColumnText(0), "5");
    storage::Statement version(db.Handle(), "PRAGMA user_version");
    ASSERT_TRUE(version.Step());
    EXPECT_EQ(version.ColumnInteger(0), 3);
}

}  // namespace
}  // namespace korvane::services::cloud::testing
