// The cloud client against korvane-cloud on a loopback port, and against replies made by hand.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "common/CloudPaths.h"
#include "storage/Settings.h"
#include "support/LocalCloud.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"
#include "tasks/CloudAccount.h"
#include "tasks/CloudClient.h"

namespace korvane::tasks {
namespace {

using korvane::testing::LocalCloud;
using korvane::testing::UploadFields;
using korvane::testing::UploadRecord;

// Tests the cloud client against a LocalCloud service on a loopback port and against httplib
// servers that send fixed replies. They cover how texts are encoded, how a refusal is told apart
// from an unreachable service, and how RunWebService reads a reply. They also cover the
// AccountKeeper, which registers an installation once, shares that registration between concurrent
// callers, and keeps a user's later choice over an automatic one. Finally they cover the wording
// of cloud errors, the checks on the account form, and the percent-encoding of request addresses.
constexpr const char* kAliceId = "alice-installation-01";

// Runs a request that is expected to fail and returns the kind of the CloudError it throws. Along
// the way it checks that the error text never contains the query name UserPWD. If the request
// returns normally, the test is marked failed and Unreachable is returned only so the caller has a
// value to compare.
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

// The name, trend and strategy mix URL separators (&, =, +, %), runs of blanks and Chinese
// characters, so any encoding loss in either the upload or the report request would show up as a
// mismatch.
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
    // The upload's texts must come back byte for byte under the report's attribute names.
    const std::vector<ReportRecord> report = FetchReport(alice, "上证A股", "最高价");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].at("StockName"), record.name);
    EXPECT_EQ(report[0].at("ForecastTrend"), record.trend);
    EXPECT_EQ(report[0].at("ForecastStrategy"), record.strategy);
    // The index sums to 17 + 21 + 21 + 21 = 80; the value of that upload field must be what the
    // report returns as Forecast21.
    EXPECT_EQ(report[0].at("Forecast21"), UploadFields(record)[17 + 21 + 21 + 21].second);
}

// The bad password must be reported as Refused for both the report and the login, not as a network
// failure.
TEST(CloudClient, RefusalsAndDeadServicesAreToldApart) {
    LocalCloud cloud;
    CloudAccount alice = cloud.AddAccount("alice", "secret-pass", kAliceId);
    CloudAccount wrong = alice;
    wrong.password = "not-the-password";
    EXPECT_EQ(KindOf([&] { FetchReport(wrong, "全部", "全部"); }), CloudError::Kind::Refused);
    EXPECT_EQ(KindOf([&] { LogIn(wrong); }), CloudError::Kind::Refused);
    // The default LocalCloud refuses registration; the AccountKeeper tests build it with true and
    // do register.
    EXPECT_EQ(KindOf([&] {
                  RegisterAccount({cloud.Base(), "another-installation", "bob", "password-8"});
              }),
              CloudError::Kind::Refused)
        << "registration is closed";

    // Takes the base address of a LocalCloud that is destroyed at the end of the inner block, so
    // nothing is listening on that port any more and the connection fails as Unreachable.
    CloudAccount nowhere = alice;
    {
        LocalCloud gone;
        nowhere.serviceBase = gone.Base();
    }  // the port is closed again
    EXPECT_EQ(KindOf([&] { FetchReport(nowhere, "全部", "全部"); }), CloudError::Kind::Unreachable);
    // A scheme other than http or https is also reported as Unreachable, not Refused.
    nowhere.serviceBase = "ftp://example";
    EXPECT_EQ(KindOf([&] { FetchReport(nowhere, "全部", "全部"); }), CloudError::Kind::Unreachable);
}

// Only a 200 reply whose first child element carries a Result attribute yields a value; the second
// item's Result is ignored. A missing child, a missing attribute, a non-XML body, and a 500 status
// even with well-formed XML must all throw CloudError.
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
    // Binds to a free loopback port so that tests running side by side do not collide.
    const int port = server.bind_to_any_port("127.0.0.1");
    // Declared after server, so it is destroyed first and its stop callable runs while the server
    // object still exists.
    korvane::testing::ServerThread running([&] { return server.listen_after_bind(); },
                                           [&] { return server.is_running(); }, [&] { server.stop(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(RunWebService(base + "/ok"), "whatever");
    for (const char* path : {"/no-child", "/no-attribute", "/not-xml", "/server-error"})
        EXPECT_THROW(RunWebService(base + path), CloudError) << path;
}

// Settings of a fresh installation that talks to `base`.
CloudAccount FreshInstallation(const std::filesystem::path& home, const std::string& base) {
    // Writes only the service base into the settings of an empty folder; LoadAccountIdentity then
    // supplies the rest of the identity.
    storage::Settings::Update(home,
                              [&](storage::Settings& s) { s.Set(storage::setting::ServiceBase, base); });
    return LoadAccountIdentity(home);
}

TEST(AccountKeeper, AFirstStartRegistersItselfAndKeepsThePasswordOutOfTheAddressAndTheSettings) {
    // true makes this LocalCloud accept registrations.
    LocalCloud cloud(true);
    korvane::testing::TempFolder home;
    const CloudAccount identity = FreshInstallation(home.Path(), cloud.Base());
    // The first load creates a 32-character installation id, and a second load must return the
    // same one rather than a new one.
    EXPECT_EQ(identity.korvaneId.size(), 32u);
    EXPECT_EQ(LoadAccountIdentity(home.Path()).korvaneId, identity.korvaneId) << "made once, then kept";
    // No user id exists until the keeper registers.
    EXPECT_TRUE(identity.userId.empty());

    SettingsSecretStore secrets(home.Path());
    AccountKeeper keeper(identity, secrets, home.Path());
    // Ready registers the installation because the identity has no user yet; the new user id then
    // appears in the settings.
    const CloudAccount account = keeper.Ready();
    EXPECT_FALSE(account.userId.empty());
    EXPECT_GE(account.password.size(), 8u);
    EXPECT_EQ(storage::Settings::Load(home.Path()).Value(storage::setting::UserID), account.userId);
    // An empty report shows the new credentials are accepted rather than refused.
    EXPECT_TRUE(FetchReport(account, "全部", "全部").empty()) << "the new account may ask for the report";

    // Next start: the identity from the settings, the password from the store.
    AccountKeeper next(LoadAccountIdentity(home.Path()), secrets, home.Path());
    // A keeper built from stored settings starts with no password, and Ready fills it in from the
    // secret store instead of registering again.
    EXPECT_TRUE(next.Current().password.empty());
    EXPECT_EQ(next.Ready().password, account.password);
}

TEST(AccountKeeper, AnAccountAnotherProgramRegisteredMeanwhileIsTakenOnNotRegisteredAgain) {
    LocalCloud cloud(true);
    korvane::testing::TempFolder home;
    SettingsSecretStore secrets(home.Path());
    // The window started before the account existed; korvane-cli registered it since.
    const CloudAccount identity = FreshInstallation(home.Path(), cloud.Base());
    // Both keepers share one settings folder and one secret store. The window keeper is created
    // before the command keeper registers, so its own identity still has no user.
    AccountKeeper window(identity, secrets, home.Path());
    AccountKeeper command(LoadAccountIdentity(home.Path()), secrets, home.Path());
    const CloudAccount registered = command.Ready();

    // Ready must notice the account saved in the meantime and return it, with the same user id and
    // password.
    const CloudAccount account = window.Ready();
    EXPECT_EQ(account.userId, registered.userId);
    EXPECT_EQ(account.password, registered.password);
    EXPECT_TRUE(FetchReport(account, "全部", "全部").empty());
}

// Four threads call Ready on one keeper at the same moment; all must get the one account, and none
// may see a registration error.
TEST(AccountKeeper, RequestsThatNeedAnAccountAtOnceShareOneRegistration) {
    LocalCloud cloud(true);
    korvane::testing::TempFolder home;
    SettingsSecretStore secrets(home.Path());
    AccountKeeper keeper(FreshInstallation(home.Path(), cloud.Base()), secrets, home.Path());
    std::vector<CloudAccount> ready(4);
    std::vector<std::string> errors(4);
    {
        // The jthreads join when this block ends, so every result has been written before the
        // checks below read them.
        std::vector<std::jthread> requests;
        for (std::size_t i = 0; i < ready.size(); ++i)
            requests.emplace_back([&, i] {
                try {
                    ready[i] = keeper.Ready();
                } catch (const CloudError& e) {
                    errors[i] = e.what();  // a second registration under the same name is refused
                }
            });
    }
    for (std::size_t i = 0; i < ready.size(); ++i) {
        EXPECT_EQ(errors[i], "") << i;
        EXPECT_EQ(ready[i].userId, ready[0].userId) << i;
        EXPECT_EQ(ready[i].password, ready[0].password) << i;
    }
    EXPECT_TRUE(FetchReport(ready[0], "全部", "全部").empty());
}

TEST(AccountKeeper, ARegistrationThatReturnsLateNeverReplacesTheAccountTheUserChose) {
    // A service whose registration answers only when the test lets it.
    std::promise<void> release;
    // The shared future lets the handler block on the release without consuming the promise.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> arrivedPromise;
    std::future<void> arrived = arrivedPromise.get_future();
    httplib::Server server;
    server.Post("/WSRegister.asp", [&](const httplib::Request&, httplib::Response& res) {
        // Tells the test that the registration request has reached the service; the handler then
        // holds its reply until released.
        arrivedPromise.set_value();
        released.wait();
        res.set_content(R"(<?xml version="1.0"?><Reply><Item Result="OK"/></Reply>)", "application/xml");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    korvane::testing::ServerThread running([&] { return server.listen_after_bind(); },
                                           [&] { return server.is_running(); }, [&] { server.stop(); });

    korvane::testing::TempFolder home;
    SettingsSecretStore secrets(home.Path());
    AccountKeeper keeper(FreshInstallation(home.Path(), "http://127.0.0.1:" + std::to_string(port)), secrets,
                         home.Path());
    // Runs Ready on another thread, where it blocks inside the registration request until the
    // handler is released.
    std::future<CloudAccount> automatic = std::async(std::launch::async, [&] { return keeper.Ready(); });
    // Waiting here ensures the user's replacement happens while the automatic registration is
    // still in flight.
    arrived.wait();

    CloudAccount chosen = keeper.Current();
    chosen.userId = "alice";
    chosen.password = "alice-password";
    // The chosen password goes into the store before Replace, so the keeper can find it under the
    // new user id.
    secrets.WritePassword(chosen.userId, chosen.password);
    keeper.Replace(chosen);
    // Only now does the handler answer OK, after the keeper already holds the chosen account.
    release.set_value();

    // The pending Ready returns the replaced account, and neither the settings nor the store are
    // overwritten by the late registration.
    EXPECT_EQ(automatic.get().userId, "alice") << "the request goes on with the newer account";
    EXPECT_EQ(keeper.Current().userId, "alice");
    EXPECT_EQ(storage::Settings::Load(home.Path()).Value(storage::setting::UserID), "alice");
    EXPECT_EQ(secrets.ReadPassword("alice"), "alice-password") << "the late password is not stored";
}

TEST(CloudMessages, UnreachableIsTheFixedNoticeAndARefusalGivesTheServicesReason) {
    // An Unreachable error shows the fixed notice in every context, whatever text it carries.
    const CloudError unreachable(CloudError::Kind::Unreachable, "连接被拒绝");
    const CloudError refused(CloudError::Kind::Refused, "密码错误");
    for (CloudContext context : {CloudContext::Dashboard, CloudContext::Account, CloudContext::Upload})
        EXPECT_EQ(CloudErrorMessage(unreachable, context), kCloudUnreachableMessage);
    // A refusal shows the service's reason as it is in the account form, and adds a pointer to the
    // account settings on the dashboard.
    EXPECT_EQ(CloudErrorMessage(refused, CloudContext::Account), "密码错误");
    EXPECT_EQ(CloudErrorMessage(refused, CloudContext::Dashboard),
              "密码错误（可在“系统设置 → 云账户”中登录）");
    // An upload the service refused: the forecast's own notice, with the service's words after it.
    const CloudError refusedUpload(CloudError::Kind::Refused, "云服务拒绝了请求：尚未注册", "尚未注册");
    EXPECT_EQ(CloudErrorMessage(refusedUpload, CloudContext::Upload),
              "连接服务器失败,请您检查网络是否正常!（尚未注册）");
    // Without a separate reason, the error's own text goes inside the parentheses.
    EXPECT_EQ(CloudErrorMessage(refused, CloudContext::Upload),
              "连接服务器失败,请您检查网络是否正常!（密码错误）")
        << "a refusal without the service's reason";
}

// CheckAccountForm returns no message when the form is acceptable, and otherwise the first
// complaint as text.
TEST(CloudMessages, TheAccountFormIsCheckedBeforeAnythingIsSent) {
    const std::string longest(kMaxUserIdChars, 'a');
    const std::string eightChinese = "密码密码密码密码";
    struct Case {
        const char* why;
        std::string base, user, password;
        std::optional<std::string> message;
    } cases[] = {
        {"fine", "http://127.0.0.1:1", "alice", "12345678", std::nullopt},
        {"https and blanks around the address", "  https://cloud  ", "alice", "12345678", std::nullopt},
        {"no scheme", "127.0.0.1:1", "alice", "12345678", "云服务地址应以 http:// 或 https:// 开头"},
        {"ftp", "ftp://cloud", "alice", "12345678", "云服务地址应以 http:// 或 https:// 开头"},
        {"blank name", "http://c", "   ", "12345678", "请填写用户名"},
        {"longest name", "http://c", longest, "12345678", std::nullopt},
        {"name too long", "http://c", longest + "a", "12345678", "用户名最多 50 个字符"},
        {"password one short", "http://c", "alice", "1234567", "密码至少需要 8 个字符"},
        {"eight Chinese characters", "http://c", "alice", eightChinese, std::nullopt},
        {"password too long", "http://c", "alice", std::string(kMaxPasswordChars + 1, 'p'),
         "密码最多 200 个字符"},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckAccountForm(c.base, c.user, c.password), c.message) << c.why;
}

// The trailing slash of the base and the leading slash of the path become a single slash. Each
// value is percent-encoded byte by byte, with a space as %20 rather than +, and &, = and + encoded
// too, so a password cannot break the query apart.
TEST(CloudClient, AddressesCarryEveryValuePercentEncoded) {
    EXPECT_EQ(CloudAddress("http://h:1/", "/WSForecastReport.asp",
                           {{"StockType", "全部"}, {"UserPWD", "a&b=c d+"}}),
              "http://h:1/WSForecastReport.asp?StockType=%E5%85%A8%E9%83%A8&UserPWD=a%26b%3Dc%20d%2B");
}

}  // namespace
}  // namespace korvane::tasks
