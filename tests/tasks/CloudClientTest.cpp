// The cloud client against korvane-cloud on a loopback port, and against replies made by hand.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "storage/Settings.h"
#include "support/LocalCloud.h"
#include "support/ServerThread.h"
#include "tasks/CloudAccount.h"
#include "tasks/CloudClient.h"

namespace korvane::tasks {
namespace {

using korvane::testing::LocalCloud;
using korvane::testing::UploadFields;
using korvane::testing::UploadRecord;

constexpr const char* kAliceId = "alice-installation-01";

CloudError::Kind KindOf(const std::function<void()>& request) {
    try {
        request();
    } catch (const CloudError& e) {
        EXPECT_EQ(std::string(e.what()).find("UserPWD"), std::string::npos) << "no address in messages";
        return e.GetKind();
    }
    ADD_FAILURE() << "the request succeeded";
    return CloudError::Kind::Unreachable;
}

TEST(CloudClient, TextsWithSeparatorsBlanksAndChineseArriveExactlyAsSent) {
    LocalCloud cloud;
    const CloudAccount alice = cloud.AddAccount("alice", "secret-pass", kAliceId);
    UploadRecord record;
    record.name = "A&B=C 股份+%";
    record.trend = "上涨↑  ＞8.51";
    record.strategy = "卖出, 卖出价：8.51(及以上)";
    cloud.Upload(alice, UploadFields(record));

    // A selector text with the same characters reaches the service intact too: it finds no record
    // of that type, rather than a mangled or missing value.
    EXPECT_TRUE(FetchReport(alice, "上证A股&x=1", "全部").empty());
    const std::vector<ReportRecord> report = FetchReport(alice, "上证A股", "最高价");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].at("StockName"), record.name);
    EXPECT_EQ(report[0].at("ForecastTrend"), record.trend);
    EXPECT_EQ(report[0].at("ForecastStrategy"), record.strategy);
    EXPECT_EQ(report[0].at("Forecast21"), UploadFields(record)[17 + 21 + 21 + 21].second);
}

TEST(CloudClient, RefusalsAndDeadServicesAreToldApart) {
    LocalCloud cloud;
    CloudAccount alice = cloud.AddAccount("alice", "secret-pass", kAliceId);
    CloudAccount wrong = alice;
    wrong.password = "not-the-password";
    EXPECT_EQ(KindOf([&] { FetchReport(wrong, "全部", "全部"); }), CloudError::Kind::Refused);
    EXPECT_EQ(KindOf([&] { LogIn(wrong); }), CloudError::Kind::Refused);
    EXPECT_EQ(KindOf([&] {
                  RegisterAccount({cloud.Base(), "another-installation", "bob", "password-8"});
              }),
              CloudError::Kind::Refused)
        << "registration is closed";

    CloudAccount nowhere = alice;
    {
        LocalCloud gone;
        nowhere.serviceBase = gone.Base();
    }  // the port is closed again
    EXPECT_EQ(KindOf([&] { FetchReport(nowhere, "全部", "全部"); }), CloudError::Kind::Unreachable);
    nowhere.serviceBase = "ftp://example";
    EXPECT_EQ(KindOf([&] { FetchReport(nowhere, "全部", "全部"); }), CloudError::Kind::Unreachable);
}

TEST(CloudClient, RunWebServiceReturnsTheFirstChildsResultAndFailsOnEverythingElse) {
    httplib::Server server;
    std::map<std::string, std::pair<int, std::string>> replies = {
        {"/ok",
         {200, R"(<?xml version="1.0"?><Reply><Item Result="whatever"/><Item Result="second"/></Reply>)"}},
        {"/no-child", {200, R"(<Reply></Reply>)"}},
        {"/no-attribute", {200, R"(<Reply><Item Other="1"/></Reply>)"}},
        {"/not-xml", {200, "Result=OK"}},
        {"/server-error", {500, R"(<Reply><Item Result="OK"/></Reply>)"}},
    };
    for (const auto& [path, reply] : replies)
        server.Get(path, [reply = reply](const httplib::Request&, httplib::Response& res) {
            res.status = reply.first;
            res.set_content(reply.second, "application/xml");
        });
    const int port = server.bind_to_any_port("127.0.0.1");
    korvane::testing::ServerThread running([&] { return server.listen_after_bind(); },
                                           [&] { return server.is_running(); }, [&] { server.stop(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(RunWebService(base + "/ok"), "whatever");
    for (const char* path : {"/no-child", "/no-attribute", "/not-xml", "/server-error"})
        EXPECT_THROW(RunWebService(base + path), CloudError) << path;
}

TEST(CloudClient, AFirstStartRegistersItselfAndKeepsThePasswordOutOfTheAddressAndTheSettings) {
    LocalCloud cloud(true);
    korvane::testing::TempFolder home;
    storage::Settings::Update(
        home.Path(), [&](storage::Settings& s) { s.Set(storage::setting::ServiceBase, cloud.Base()); });
    CloudAccount account = LoadAccountIdentity(home.Path());
    EXPECT_EQ(account.korvaneId.size(), 32u);
    EXPECT_EQ(LoadAccountIdentity(home.Path()).korvaneId, account.korvaneId) << "made once, then kept";
    EXPECT_TRUE(account.userId.empty());

    SettingsSecretStore secrets(home.Path());
    ASSERT_TRUE(CompleteAccount(account, secrets));
    EXPECT_FALSE(account.userId.empty());
    EXPECT_GE(account.password.size(), 8u);
    EXPECT_TRUE(FetchReport(account, "全部", "全部").empty()) << "the new account may ask for the report";

    // Next start: the identity from the settings, the password from the store.
    storage::Settings::Update(home.Path(),
                              [&](storage::Settings& s) { s.Set(storage::setting::UserID, account.userId); });
    CloudAccount next = LoadAccountIdentity(home.Path());
    EXPECT_FALSE(CompleteAccount(next, secrets));
    EXPECT_EQ(next.password, account.password);
}

TEST(CloudClient, AddressesCarryEveryValuePercentEncoded) {
    EXPECT_EQ(CloudAddress("http://h:1/", "/WSForecastReport.asp",
                           {{"StockType", "全部"}, {"UserPWD", "a&b=c d+"}}),
              "http://h:1/WSForecastReport.asp?StockType=%E5%85%A8%E9%83%A8&UserPWD=a%26b%3Dc%20d%2B");
}

}  // namespace
}  // namespace korvane::tasks
