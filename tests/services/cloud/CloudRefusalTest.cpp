// Requests the service refuses: without a valid login or a registered id, malformed, or for accounts that
// cannot be made; each refusal carries a Chinese reason and changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "common/Utf8.h"
#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudTestSupport.h"

namespace korvane::services::cloud::testing {
namespace {

bool HasChinese(const std::string& text) {
    return IsValidUtf8(text) && std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// Checks that a reply is a refusal with `status` and a Chinese reason; returns the reason.
std::string ExpectRefusal(const httplib::Result& res, int status) {
    EXPECT_TRUE(res) << httplib::to_string(res.error());
    if (!res) return {};
    EXPECT_EQ(res->status, status) << res->body;
    const Reply reply = ReadReply(res->body);
    EXPECT_TRUE(reply.parsed) << res->body;
    EXPECT_EQ(reply.result, "Error") << res->body;
    EXPECT_TRUE(HasChinese(reply.reason)) << res->body;
    EXPECT_EQ(res->body.find(kPassword), std::string::npos) << "a reply shows the password";
    return reply.reason;
}

bool operator==(const CloudStore::Counts& a, const CloudStore::Counts& b) {
    return a.accounts == b.accounts && a.korvaneIds == b.korvaneIds &&
           a.forecastUploads == b.forecastUploads && a.testUploads == b.testUploads;
}

Fields ReportQuery(const std::string& user, const std::string& password) {
    return {{"KorvaneID", "alice-korvane-id-0001"},
            {"UserID", user},
            {"UserPWD", password},
            {"StockType", "全部"},
            {"ForecastType", "全部"}};
}

TEST_F(CloudTest, RefusesReportsWithoutALoginAndUploadsWithoutARegisteredId) {
    Upload(kForecastUploadPath, ForecastUpload(kAliceId));
    Upload(kTestUploadPath, TestUpload(kBobId));
    const CloudStore::Counts before = m_store->Count();
    EXPECT_EQ(before.testUploads, 1);

    struct Case {
        const char* what;
        std::string_view path;
        Fields fields;
        int status;
    };
    const Case cases[] = {
        {"no login", kReportPath, ReportQuery("alice", kPassword).Remove("UserID").Remove("UserPWD"), 401},
        {"no password", kReportPath, ReportQuery("alice", kPassword).Remove("UserPWD"), 401},
        {"wrong password", kReportPath, ReportQuery("alice", "correct horse 9"), 401},
        {"empty password", kReportPath, ReportQuery("alice", ""), 401},
        {"unknown user", kReportPath, ReportQuery("mallory", kPassword), 401},
        {"another user's password is no password", kReportPath, ReportQuery("Alice", kPassword), 401},
        {"unregistered id", kForecastUploadPath, ForecastUpload("mallory-korvane-id-01"), 403},
        {"no id", kForecastUploadPath, ForecastUpload(kAliceId).Remove("KorvaneID"), 403},
        {"evaluation, unregistered id", kTestUploadPath, TestUpload("mallory-korvane-id-01"), 403},
        {"a login is no id", kTestUploadPath, TestUpload("alice"), 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefusal(Get(c.path, c.fields), c.status);
    }
    EXPECT_TRUE(m_store->Count() == before);
}

TEST_F(CloudTest, RefusesMalformedRequestsWithAReasonNamingTheKey) {
    Upload(kForecastUploadPath, ForecastUpload(kAliceId));
    const CloudStore::Counts before = m_store->Count();

    struct Case {
        const char* key;  // named in the reason
        std::string_view path;
        Fields fields;
    };
    const Case cases[] = {
        {"Real7", kForecastUploadPath, ForecastUpload(kAliceId).Remove("Real7")},
        {"UpdateTime", kForecastUploadPath, ForecastUpload(kAliceId).Remove("UpdateTime")},
        {"ForecastAccuracy", kForecastUploadPath, ForecastUpload(kAliceId).Set("ForecastAccuracy", "65%")},
        {"AccuracyAvg", kForecastUploadPath, ForecastUpload(kAliceId).Set("AccuracyAvg", "66,5")},
        {"Forecast21", kForecastUploadPath, ForecastUpload(kAliceId).Set("Forecast21", "")},
        {"Real0", kForecastUploadPath, ForecastUpload(kAliceId).Set("Real0", "nan")},
        {"StockName", kForecastUploadPath, ForecastUpload(kAliceId).Set("StockName", "\xFF\xFE")},
        {"StockName", kForecastUploadPath,
         ForecastUpload(kAliceId).Set("StockName", "\xE6\xB5")},  // cut short
        {"ForecastTrend", kForecastUploadPath, ForecastUpload(kAliceId).Set("ForecastTrend", "上涨\n下跌")},
        {"ForecastStrategy", kForecastUploadPath,
         ForecastUpload(kAliceId).Set("ForecastStrategy", std::string(201, 'x'))},
        {"StockCode", kForecastUploadPath, ForecastUpload(kAliceId).Set("StockCode", "")},
        {"Date3", kForecastUploadPath, ForecastUpload(kAliceId).Add("Date3", "2024-01-01")},
        {"KorvaneID", kForecastUploadPath, ForecastUpload(kAliceId).Add("KorvaneID", kBobId)},
        {"AccuracyMax", kTestUploadPath, TestUpload(kAliceId).Set("AccuracyMax", "高")},
        {"StockType", kTestUploadPath, TestUpload(kAliceId).Remove("StockType")},
        {"ForecastType", kReportPath, ReportQuery("alice", kPassword).Remove("ForecastType")},
        {"StockType", kReportPath, ReportQuery("alice", kPassword).Set("StockType", "\xC0\xAF")},
        {"UserID", kReportPath, ReportQuery("alice", kPassword).Add("UserID", "bob")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.key);
        const std::string reason = ExpectRefusal(Get(c.path, c.fields), 400);
        EXPECT_NE(reason.find(c.key), std::string::npos) << reason;
    }
    // 200 characters is the most a value may hold; Chinese characters count as one each.
    Upload(kForecastUploadPath, ForecastUpload(kAliceId, "sh600099").Set("StockName", [] {
        std::string name;
        for (int i = 0; i < 200; ++i) name += "股";
        return name;
    }()));
    EXPECT_EQ(m_store->Count().forecastUploads, before.forecastUploads + 1);
    EXPECT_EQ(m_store->Count().testUploads, before.testUploads);
}

TEST_F(CloudTest, RefusesRegistrationWhenClosed) {
    const CloudStore::Counts before = m_store->Count();
    ExpectRefusal(
        PostForm(kRegisterPath,
                 {{"UserID", "carol"}, {"UserPWD", "long enough"}, {"KorvaneID", "carol-korvane-id-0003"}}),
        403);
    EXPECT_TRUE(m_store->Count() == before);
}

TEST_F(CloudTest, UnknownAddressesAndWrongMethodsGetAReason) {
    ExpectRefusal(Client().Get("/WSForecastReport.aspx?UserID=alice"), 404);
    ExpectRefusal(Client().Get("/"), 404);
    const httplib::Result res =
        Client().Get(std::string(kLoginPath) + "?" + ReportQuery("alice", kPassword).Encoded());
    ExpectRefusal(res, 405);
    EXPECT_EQ(res->get_header_value("Allow"), "POST");
}

// Once alice's login is cached, only her exact password passes; and an upload's KorvaneID must equal a
// registered one exactly (no other case, no pattern characters).
TEST_F(CloudTest, ACachedLoginAndARegisteredIdMatchOnlyExactly) {
    ASSERT_EQ(Get(kReportPath, ReportQuery("alice", kPassword))->status, 200);
    ASSERT_EQ(m_store->AddAccount("carol", HashPassword("another password"), "carol_korvane%id-0003"),
              CloudStore::Added::Yes);
    const CloudStore::Counts before = m_store->Count();
    struct Case {
        const char* what;
        std::string_view path;
        Fields fields;
        int status;
    };
    const Case cases[] = {
        {"wrong password", kReportPath, ReportQuery("alice", "correct horse 9"), 401},
        {"empty password", kReportPath, ReportQuery("alice", ""), 401},
        {"password with one more character", kReportPath, ReportQuery("alice", std::string(kPassword) + " "),
         401},
        {"id in other case", kForecastUploadPath, ForecastUpload("ALICE-KORVANE-ID-0001"), 403},
        {"id with %", kForecastUploadPath, ForecastUpload("alice-korvane-id-000%"), 403},
        {"id with _", kForecastUploadPath, ForecastUpload("alice-korvane-id-_001"), 403},
        {"id with % matching a registered one with _", kTestUploadPath, TestUpload("carol%korvane%id-0003"),
         403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefusal(Get(c.path, c.fields), c.status);
    }
    EXPECT_TRUE(m_store->Count() == before);
    EXPECT_EQ(Get(kReportPath, ReportQuery("alice", kPassword))->status, 200);
}

TEST_F(CloudTest, AChangedPasswordDoesNotPassFromTheLoginCache) {
    ASSERT_EQ(Get(kReportPath, ReportQuery("alice", kPassword))->status, 200);
    ASSERT_EQ(Get(kReportPath, ReportQuery("alice", kPassword))->status, 200);
    ASSERT_TRUE(m_store->SetPasswordHash("alice", HashPassword("a new password")));
    ExpectRefusal(Get(kReportPath, ReportQuery("alice", kPassword)), 401);
    EXPECT_EQ(Get(kReportPath, ReportQuery("alice", "a new password"))->status, 200);
    // bob shared the old password; his entry is his own.
    EXPECT_EQ(Get(kReportPath, ReportQuery("bob", kPassword))->status, 200);
}

// Uploads and reports from several clients at once all succeed and all uploads are kept.
TEST_F(CloudTest, SimultaneousClientsAreAllServed) {
    constexpr int kClients = 6;
    constexpr int kUploadsEach = 8;
    std::latch start(kClients);
    std::vector<std::string> failures(kClients);
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int k = 0; k < kUploadsEach && failures[i].empty(); ++k) {
                    const std::string code = "sh60" + std::to_string(1000 + i * 100 + k);
                    const auto up = Get(kForecastUploadPath, ForecastUpload(i % 2 ? kAliceId : kBobId, code));
                    const auto report = Get(kReportPath, ReportQuery(i % 2 ? "alice" : "bob", kPassword));
                    if (!up || up->status != 200) failures[i] = "upload " + code;
                    if (!report || report->status != 200) failures[i] = "report";
                }
            });
        }
    }
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(m_store->Count().forecastUploads, kClients * kUploadsEach);
    EXPECT_EQ(Report().records.size(), static_cast<std::size_t>(kReportRecords));
}

class OpenCloudTest : public CloudTest {
protected:
    void SetUp() override { Start(true); }
};

TEST_F(OpenCloudTest, RegistersAccountsAndTheirIds) {
    const Fields carol = {
        {"UserID", "卡罗尔 carol"}, {"UserPWD", "密码 & = + % 很长"}, {"KorvaneID", "carol-korvane-id-0003"}};
    const httplib::Result res = PostForm(kRegisterPath, carol);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Reply><Item Result=\"OK\"/></Reply>");
    EXPECT_EQ(m_store->OwnerOf("carol-korvane-id-0003"), "卡罗尔 carol");
    Upload(kForecastUploadPath, ForecastUpload("carol-korvane-id-0003"));
    EXPECT_EQ(Get(kReportPath, ReportQuery("卡罗尔 carol", "密码 & = + % 很长"))->status, 200);

    // The name is taken: nothing changes, not even the id of the refused request.
    const CloudStore::Counts before = m_store->Count();
    const std::optional<std::string> aliceHash = m_store->PasswordHashOf("alice");
    const std::string reason = ExpectRefusal(PostForm(kRegisterPath, {{"UserID", "alice"},
                                                                      {"UserPWD", "another password"},
                                                                      {"KorvaneID", "new-korvane-id-00004"}}),
                                             409);
    EXPECT_NE(reason.find("alice"), std::string::npos) << reason;
    EXPECT_TRUE(m_store->Count() == before);
    EXPECT_EQ(m_store->PasswordHashOf("alice"), aliceHash);
    EXPECT_FALSE(m_store->OwnerOf("new-korvane-id-00004"));
}

TEST_F(OpenCloudTest, RefusesMalformedRegistrations) {
    const CloudStore::Counts before = m_store->Count();
    const Fields good = {
        {"UserID", "dave"}, {"UserPWD", "long enough"}, {"KorvaneID", "dave-korvane-id-00005"}};
    struct Case {
        const char* what;
        Fields fields;
        const char* inReason;
    };
    const Case cases[] = {
        {"short password", Fields(good).Set("UserPWD", "七个字符的密码"), "8"},
        {"no password", Fields(good).Remove("UserPWD"), "UserPWD"},
        {"empty name", Fields(good).Set("UserID", ""), "用户名"},
        {"long name", Fields(good).Set("UserID", std::string(51, 'd')), "50"},
        {"blank at the end of the name", Fields(good).Set("UserID", "dave "), "空格"},
        {"short id", Fields(good).Set("KorvaneID", "dave-15-chars-x"), "KorvaneID"},
        {"id with a blank", Fields(good).Set("KorvaneID", "dave korvane id 00005"), "KorvaneID"},
        {"name twice", Fields(good).Add("UserID", "eve"), "UserID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reason = ExpectRefusal(PostForm(kRegisterPath, c.fields), 400);
        EXPECT_NE(reason.find(c.inReason), std::string::npos) << reason;
    }
    // Fields belong in the body: neither in the address nor in another kind of body.
    ExpectRefusal(Client().Post(std::string(kRegisterPath) + "?UserID=dave", good.Encoded(),
                                "application/x-www-form-urlencoded"),
                  400);
    ExpectRefusal(Client().Post(std::string(kRegisterPath), good.Encoded(), "text/plain"), 400);
    EXPECT_TRUE(m_store->Count() == before);
}

TEST_F(OpenCloudTest, LoginRegistersAFreeIdButNeverAnotherAccountsId) {
    const Fields aliceLogin = {
        {"UserID", "alice"}, {"UserPWD", kPassword}, {"KorvaneID", "alice-second-machine"}};
    ExpectRefusal(PostForm(kLoginPath, Fields(aliceLogin).Set("UserPWD", "wrong password")), 401);
    ExpectRefusal(PostForm(kLoginPath, Fields(aliceLogin).Set("UserID", "nobody")), 401);
    EXPECT_FALSE(m_store->OwnerOf("alice-second-machine"));

    ASSERT_EQ(PostForm(kLoginPath, aliceLogin)->status, 200);
    EXPECT_EQ(m_store->OwnerOf("alice-second-machine"), "alice");
    Upload(kTestUploadPath, TestUpload("alice-second-machine"));

    // Neither alice's login nor a fresh registration takes the id of bob's machine.
    ExpectRefusal(PostForm(kLoginPath, Fields(aliceLogin).Set("KorvaneID", kBobId)), 409);
    ExpectRefusal(
        PostForm(kRegisterPath, {{"UserID", "mallory"}, {"UserPWD", "long enough"}, {"KorvaneID", kBobId}}),
        409);
    EXPECT_EQ(m_store->OwnerOf(kBobId), "bob");
    EXPECT_FALSE(m_store->PasswordHashOf("mallory"));
    // bob's own login keeps it.
    ASSERT_EQ(
        PostForm(kLoginPath, {{"UserID", "bob"}, {"UserPWD", kPassword}, {"KorvaneID", kBobId}})->status,
        200);
    EXPECT_EQ(m_store->OwnerOf(kBobId), "bob");
    EXPECT_EQ(m_store->Count().accounts, 2);
}

TEST_F(OpenCloudTest, AMachineMovesToAnotherAccountOnlyWithItsHoldersLogin) {
    const Fields move = {{"UserID", "alice"},
                         {"UserPWD", kPassword},
                         {"KorvaneID", kBobId},
                         {"HolderID", "bob"},
                         {"HolderPWD", kPassword}};
    ExpectRefusal(PostForm(kLoginPath, Fields(move).Set("HolderPWD", "wrong password")), 401);
    ExpectRefusal(PostForm(kLoginPath, Fields(move).Set("HolderID", "alice")),
                  409);  // alice does not hold it
    ExpectRefusal(PostForm(kLoginPath, Fields(move).Set("HolderID", "nobody")), 409);
    ExpectRefusal(PostForm(kLoginPath, Fields(move).Set("UserPWD", "wrong password")), 401);
    EXPECT_EQ(m_store->OwnerOf(kBobId), "bob");

    ASSERT_EQ(PostForm(kLoginPath, move)->status, 200);
    EXPECT_EQ(m_store->OwnerOf(kBobId), "alice");
    // And back only with alice's login now.
    ExpectRefusal(PostForm(kLoginPath, {{"UserID", "bob"}, {"UserPWD", kPassword}, {"KorvaneID", kBobId}}),
                  409);
}

}  // namespace
}  // namespace korvane::services::cloud::testing
