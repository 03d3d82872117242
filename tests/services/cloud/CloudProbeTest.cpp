// Requests as an attacker or a confused client sends them, byte for byte: each gets its status at once, the
// connection closes after a refusal, the log shows nothing it cannot read, and nothing is stored.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudTestSupport.h"
#include "storage/Connection.h"

namespace korvane::services::cloud::testing {
namespace {

// Sends `request` at once on a new connection and returns everything the service sends until it closes the
// connection, or "(still open)" appended when it has not closed it within 20 s.
std::string Exchange(int port, const std::string& request) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(sock);
        return "(no connection)";
    }
    (void)::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd fd{sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            answer += "(still open)";
            break;
        }
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(sock);
    return answer;
}

int StatusOf(const std::string& answer) {
    return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

std::size_t Count(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class CloudProbeTest : public CloudTest {
protected:
    void SetUp() override { Start(true); }

    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n"; }
};

TEST_F(CloudProbeTest, EachProbeGetsItsStatusAtOnceAndTheConnectionCloses) {
    const std::string report =
        std::string(kReportPath) + "?" +
        Fields{{"UserID", "alice"}, {"UserPWD", kPassword}, {"StockType", "全部"}, {"ForecastType", "全部"}}
            .Encoded();
    const std::string form = "UserID=mallory&UserPWD=long+enough&KorvaneID=mallory-korvane-id-01";
    const std::string post =
        "POST " + std::string(kRegisterPath) +
        " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(form.size()) + "\r\n";
    const std::string upload = std::string(kForecastUploadPath) + "?" + ForecastUpload(kAliceId).Encoded();
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"a report as the dashboard asks",
         "GET " + report + " HTTP/1.1\r\nConnection: close\r\n" + Host() + "\r\n", 200},
        {"addressed as localhost",
         "GET " + report + " HTTP/1.1\r\nConnection: close\r\nHost: localhost:1\r\n\r\n", 200},
        {"no method", report + " HTTP/1.1\r\n" + Host() + "\r\n", 400},
        {"no method, a valid request behind it",
         report + " HTTP/1.1\r\n" + Host() + "\r\nGET " + report + " HTTP/1.1\r\n" + Host() + "\r\n", 400},
        {"two different lengths", post + "Content-Length: 5\r\n" + Host() + "\r\n" + form, 400},
        {"a length that is no number",
         "POST " + std::string(kRegisterPath) + " HTTP/1.1\r\nContent-Length: 1e3\r\n" + Host() + "\r\n",
         400},
        {"a GET with a body", "GET " + report + " HTTP/1.1\r\nContent-Length: 5\r\n" + Host() + "\r\nhello",
         400},
        {"a POST to a GET path, its body never sent",
         "POST " + upload + " HTTP/1.1\r\nContent-Length: 100\r\n" + Host() + "\r\n", 405},
        {"a POST to no path, its body never sent",
         "POST /WSOther.asp HTTP/1.1\r\nContent-Length: 100\r\n" + Host() + "\r\n", 404},
        {"a form from another site", post + Host() + "Origin: http://evil.example\r\n\r\n" + form, 403},
        {"a form from the service's own port but another scheme",
         post + Host() + "Origin: https://127.0.0.1:" + std::to_string(m_port) + "\r\n\r\n" + form, 403},
        {"a name of another site (DNS rebinding)",
         post + "Host: evil.example:" + std::to_string(m_port) + "\r\n\r\n" + form, 403},
        {"two hosts", "GET " + report + " HTTP/1.1\r\n" + Host() + "Host: evil.example\r\n\r\n", 403},
        {"a form too large",
         "POST " + std::string(kRegisterPath) +
             " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 131072\r\n" +
             Host() + "\r\n" + std::string(0x20000, 'x'),
         413},
        {"a chunked form",
         "POST " + std::string(kRegisterPath) +
             " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
             "chunked\r\n" +
             Host() + "\r\n" + std::to_string(form.size()) + "\r\n" + form + "\r\n0\r\n\r\n",
         411},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = Exchange(m_port, c.request);
        EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 400);
        EXPECT_EQ(answer.find("(still open)"), std::string::npos) << "the connection stays open";
        EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1u) << answer.substr(0, 400);
        if (c.status >= 400) {
            EXPECT_NE(answer.find("Connection: close"), std::string::npos);
        }
    }
    EXPECT_FALSE(m_store->PasswordHashOf("mallory")) << "an account was registered";
    EXPECT_EQ(m_store->Count().accounts, 2);
}

TEST_F(CloudProbeTest, TheLogShowsATokenForWhatCannotBeReadAndNoPassword) {
    const std::string secret = "my-secret-password";
    Exchange(m_port, std::string(kReportPath) + "?UserID=alice&UserPWD=" + secret + " HTTP/1.1\r\n" + Host() +
                         "\r\n");
    Exchange(m_port, "\x1b[2J\x1b]0;owned\x07 /x HTTP/1.1\r\n" + Host() + "\r\n");
    Exchange(m_port, "GET /\x1b[31mred HTTP/1.1\r\n" + Host() + "\r\n");
    Exchange(m_port, "GET " + std::string(kReportPath) + "?UserID=alice&UserPWD=" + secret + " HTTP/1.1\r\n" +
                         Host() + "\r\n");
    const std::vector<std::string> log = Log();
    // The second unreadable request repeats the first refusal and is only counted.
    ASSERT_EQ(log.size(), 3u);
    // The library learns the peer only after it has read a request line.
    EXPECT_EQ(log[0], "(未知地址) (无法解析的请求) 400");
    EXPECT_EQ(log[1], "127.0.0.1 GET (其他路径) 404");
    EXPECT_EQ(log[2], "127.0.0.1 GET " + std::string(kReportPath) + " 401");
    for (const std::string& line : log) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

TEST_F(CloudProbeTest, ABusyStoreGetsAGenericAnswer) {
    storage::Connection other(m_folder / "cloud.db", false);
    other.Execute("BEGIN EXCLUSIVE", "lock");
    const httplib::Result res = Get(kForecastUploadPath, ForecastUpload(kAliceId));
    other.Execute("ROLLBACK", "unlock");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(ReadReply(res->body).reason, "服务繁忙，暂时无法处理请求，请稍后再试");
    const std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("占用"), std::string::npos) << "the cause goes to the service's log";
}

TEST_F(CloudProbeTest, TheStoreIsReadableByItsOwnerOnly) {
    struct stat info {};
    ASSERT_EQ(::stat((m_folder / "cloud.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Repeated failures for one name from one machine are held back without checking the password, whatever it
// is, and the refusal does not say for how long; a login the service verified before still passes, and
// another name from the same machine is not held back by them.
TEST_F(CloudTest, RepeatedFailedLoginsAreHeldBack) {
    CloudServerOptions options;
    options.loginLimits.freeFailures = 2;
    options.loginLimits.firstDelay = options.loginLimits.maxDelay = std::chrono::hours(1);
    Serve(std::move(options));
    const auto report = [&](const std::string& user, const std::string& password) {
        return Get(
            kReportPath,
            {{"UserID", user}, {"UserPWD", password}, {"StockType", "全部"}, {"ForecastType", "全部"}});
    };
    ASSERT_EQ(report("bob", kPassword)->status, 200);  // verified and remembered
    EXPECT_EQ(report("alice", "wrong 1")->status, 401);
    EXPECT_EQ(report("alice", "wrong 2")->status, 401);
    const httplib::Result held = report("alice", kPassword);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 429);
    const std::string reason = ReadReply(held->body).reason;
    EXPECT_FALSE(reason.empty()) << held->body;
    EXPECT_EQ(reason.find_first_of("0123456789"), std::string::npos) << "the wait is not told: " << reason;
    EXPECT_EQ(report("bob", kPassword)->status, 200);
}

}  // namespace
}  // namespace korvane::services::cloud::testing
