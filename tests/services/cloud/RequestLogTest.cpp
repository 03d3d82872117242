// The service's log: the client's address on every line, a flood of one refusal folded into a count, and
// no KorvaneID, password or query on any line.
#include <gtest/gtest.h>

#include <chrono>

#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudTestSupport.h"
#include "services/cloud/RequestLog.h"

namespace korvane::services::cloud::testing {
namespace {

using namespace std::chrono_literals;

// A log into a vector, on a clock the test moves.
struct LogBench {
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point now{};
    std::unique_ptr<RequestLog> log = std::make_unique<RequestLog>(
        [this](const std::string& line) { lines.push_back(line); }, [this] { return now; }, 60s);

    void Answered(const char* address, int status, const char* reason, const char* path = "/WSLogin.asp") {
        log->Answered(address, "POST", "HTTP/1.1", path, status, reason);
    }
};

TEST(RequestLogTest, FoldsARepeatedRefusalFromOneAddressIntoACountPerWindow) {
    LogBench bench;
    for (int i = 0; i < 1000; ++i) {
        bench.Answered("10.0.0.1", 429, "登录失败次数过多");
        bench.now += 10ms;
    }
    // The same address with another refusal, another address with the same, and answers that are no
    // refusal: each has its line.
    bench.Answered("10.0.0.1", 401, "用户名或密码错误");
    bench.Answered("10.0.0.2", 429, "登录失败次数过多");
    bench.Answered("10.0.0.1", 200, "");
    bench.Answered("10.0.0.1", 200, "");
    EXPECT_EQ(bench.lines, (std::vector<std::string>{
                               "10.0.0.1 POST /WSLogin.asp 429",
                               "10.0.0.1 POST /WSLogin.asp 401",
                               "10.0.0.2 POST /WSLogin.asp 429",
                               "10.0.0.1 POST /WSLogin.asp 200",
                               "10.0.0.1 POST /WSLogin.asp 200",
                           }));

    // Once the window has passed, the next request brings the counts out; the refusal starts afresh.
    bench.now += 51s;
    bench.Answered("10.0.0.1", 429, "登录失败次数过多");
    EXPECT_EQ(std::vector<std::string>(bench.lines.begin() + 5, bench.lines.end()),
              (std::vector<std::string>{
                  "10.0.0.1 同样的拒绝（429）又有 999 次",
                  "10.0.0.1 POST /WSLogin.asp 429",
              }));
    bench.Answered("10.0.0.1", 429, "登录失败次数过多");
    bench.Answered("10.0.0.1", 429, "登录失败次数过多");
    EXPECT_EQ(bench.lines.size(), 7u);
    // A count still open is written when the log ends.
    bench.log.reset();
    EXPECT_EQ(bench.lines.back(), "10.0.0.1 同样的拒绝（429）又有 2 次");
}

TEST(RequestLogTest, FoldsARepeatedFailureLikeARefusal) {
    LogBench bench;
    for (int i = 0; i < 3; ++i) bench.log->Failed("10.0.0.1", "数据文件被占用");
    bench.log->Failed("10.0.0.1", "磁盘已满");
    bench.log->Failed("10.0.0.1\n", "数据文件被占用\n伪造的一行");
    bench.log.reset();
    EXPECT_EQ(bench.lines, (std::vector<std::string>{
                               "10.0.0.1 错误：数据文件被占用",
                               "10.0.0.1 错误：磁盘已满",
                               "(未知地址) 错误：数据文件被占用\\x0A伪造的一行",
                               "10.0.0.1 同样的错误又有 2 次",
                           }));
}

TEST(RequestLogTest, ManyAddressesAtOnceDoNotKeepCountsWithoutBound) {
    LogBench bench;
    const std::size_t addresses = RequestLog::kMaxOpenCounts + 10;
    for (std::size_t i = 0; i < addresses; ++i) {
        const std::string address = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        bench.Answered(address.c_str(), 404, "没有这个地址");
        bench.Answered(address.c_str(), 404, "没有这个地址");
    }
    // When the counts were full they were written out early, not kept.
    EXPECT_EQ(bench.lines.size(), addresses + RequestLog::kMaxOpenCounts);
    EXPECT_EQ(bench.lines[RequestLog::kMaxOpenCounts], "10.1.0.0 同样的拒绝（404）又有 1 次");
    // Every repeat is counted once in the end.
    bench.log.reset();
    EXPECT_EQ(bench.lines.size(), 2 * addresses);
}

TEST(RequestLogTest, ShowsOnlyWhatCanBeReadBack) {
    const struct {
        const char* address;
        const char* method;
        const char* path;
        const char* line;
    } cases[] = {
        {"127.0.0.1", "GET", "/WSForecastReport.asp", "127.0.0.1 GET /WSForecastReport.asp 200"},
        {"::1", "GET", "/WSForecastReport.asp", "::1 GET /WSForecastReport.asp 200"},
        {"", "POST", "/WSLogin.asp", "(未知地址) POST /WSLogin.asp 200"},
        {"1.2.3.4\x1b[2J", "POST", "/WSLogin.asp", "(未知地址) POST /WSLogin.asp 200"},
        // A path the service does not serve is the client's text: it may hold anything.
        {"127.0.0.1", "GET", "/secret-id", "127.0.0.1 GET (其他路径) 200"},
        {"127.0.0.1", "GET", "/WSLogin.asp?KorvaneID=secret-id", "127.0.0.1 GET (其他路径) 200"},
        {"127.0.0.1", "BREW", "/WSLogin.asp", "127.0.0.1 (无法解析的请求) 200"},
        {"127.0.0.1", "GET", "WSLogin.asp", "127.0.0.1 (无法解析的请求) 200"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RequestLog::Line(c.address, c.method, "HTTP/1.1", c.path, 200), c.line) << c.line;
}

// Through the server: the address on every line, folding on the service's own refusals, and none of the
// secrets a request carries.
class ServerLogTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        CloudServerOptions options;
        options.openRegistration = true;
        options.logClock = [] { return std::chrono::steady_clock::time_point{}; };  // one window throughout
        Serve(std::move(options));
    }
};

TEST_F(ServerLogTest, EveryLineNamesTheClientAndNoneHoldsASecret) {
    const std::string password = "secret-password-42";
    const std::string newId = "secret-korvane-id-0042";
    Upload(kForecastUploadPath, ForecastUpload(kAliceId));
    ASSERT_EQ(
        PostForm(kRegisterPath, {{"UserID", "carol"}, {"UserPWD", password}, {"KorvaneID", newId}})->status,
        200);
    ASSERT_EQ(
        PostForm(kLoginPath, {{"UserID", "carol"}, {"UserPWD", password}, {"KorvaneID", newId}})->status,
        200);
    ASSERT_EQ(Get(kReportPath, {{"KorvaneID", newId},
                                {"UserID", "carol"},
                                {"UserPWD", password},
                                {"StockType", "全部"},
                                {"ForecastType", "全部"}})
                  ->status,
              200);
    // Secrets in places they do not belong: an unknown path, an escaped query, a query on a form POST.
    EXPECT_EQ(Client().Get("/" + newId + "%3FUserPWD=" + password)->status, 404);
    EXPECT_EQ(
        Client()
            .Post(std::string(kLoginPath) + "?UserPWD=" + password, "", "application/x-www-form-urlencoded")
            ->status,
        400);
    // Twenty uploads with an unregistered id: one line while the window lasts.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Get(kForecastUploadPath, ForecastUpload(newId + "x"))->status, 403);

    // The library logs a request after its answer is sent: stopping the server waits for every line, and
    // writes out the count still open.
    m_running.reset();
    m_server.reset();
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 8u);
    for (const std::string& line : log) {
        EXPECT_TRUE(line.starts_with("127.0.0.1 ")) << line;
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(line.find(kAliceId), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-korvane-id"), std::string::npos) << line;
        EXPECT_EQ(line.find('?'), std::string::npos) << line;
    }
    EXPECT_EQ(
        std::count(log.begin(), log.end(), "127.0.0.1 GET " + std::string(kForecastUploadPath) + " 403"), 1);
    EXPECT_EQ(log.back(), "127.0.0.1 同样的拒绝（403）又有 19 次");
}

}  // namespace
}  // namespace korvane::services::cloud::testing
