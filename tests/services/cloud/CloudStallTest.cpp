// Clients that send the head of a request and then stall, or trickle a byte now and then, in every shape
// that once made a worker wait for a body until the request's deadline: each is refused at once with its
// status and reason, logged without its query, and while many of them are held a normal report is still
// answered at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudTestSupport.h"
#include "support/TricklingClient.h"

namespace korvane::services::cloud::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far below the request deadline of 10 s: an answer this soon was not waited for.
constexpr auto kAtOnce = 3s;
// A stalling client sends nothing after its start within the test; a trickling one a line each second.
constexpr auto kStall = 60s;
constexpr auto kTrickle = 1s;
constexpr auto kGiveUp = 20s;

int StatusOf(const std::string& answer) {
    return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

class CloudStallTest : public CloudTest {
protected:
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n"; }

    // The head of a login form whose body is announced by `framing` (header lines ending in CRLF).
    std::string Login(const std::string& path, const std::string& framing) const {
        return "POST " + path + " HTTP/1.1\r\n" + Host() +
               "Content-Type: application/x-www-form-urlencoded\r\n" + framing + "\r\n";
    }
};

TEST_F(CloudStallTest, AHeadThatCannotFrameItsBodyIsRefusedAtOnceAndLogged) {
    const std::string login(kLoginPath);
    const std::string encoded = "/WS%4Cogin.asp";  // the login path, one letter percent-encoded
    const std::string secret = "UserPWD=s3cret-in-the-query";
    struct Case {
        const char* what;
        std::string head;  // sent at once; then the client stalls or trickles
        int status;
        std::string logged;  // the start of the log line
    };
    const Case cases[] = {
        {"chunked", Login(login, "Transfer-Encoding: chunked\r\n"), 411, "POST " + login + " 411"},
        {"an unknown coding", Login(login, "Transfer-Encoding: xchunked\r\n"), 501, "POST " + login + " 501"},
        {"gzip, then chunked", Login(login, "Transfer-Encoding: gzip, chunked\r\n"), 501,
         "POST " + login + " 501"},
        {"chunked beside a length", Login(login, "Transfer-Encoding: chunked\r\nContent-Length: 60\r\n"), 400,
         "POST " + login + " 400"},
        {"chunked on a percent-encoded path", Login(encoded, "Transfer-Encoding: chunked\r\n"), 411,
         "POST " + encoded + " 411"},
        {"a space before the colon", Login(login, "Content-Length : 60\r\n"), 400, "POST " + login + " 400"},
        {"a space before the colon, percent-encoded path", Login(encoded, "Content-Length : 60\r\n"), 400,
         "POST " + encoded + " 400"},
        {"a length far over the limit", Login(login, "Content-Length: 999999999999999999\r\n"), 413,
         "POST " + login + " 413"},
        {"a length of thirty digits", Login(login, "Content-Length: " + std::string(30, '9') + "\r\n"), 413,
         "POST " + login + " 413"},
        {"a length over the limit, percent-encoded path", Login(encoded, "Content-Length: 65537\r\n"), 413,
         "POST " + encoded + " 413"},
        {"a length twice", Login(login, "Content-Length: 60\r\nContent-Length: 60\r\n"), 400,
         "POST " + login + " 400"},
        {"a length as a list", Login(login, "Content-Length: 60, 60\r\n"), 400, "POST " + login + " 400"},
        {"a length that is no number", Login(login, "Content-Length: 6O\r\n"), 400, "POST " + login + " 400"},
        {"a form without a length", Login(login, ""), 411, "POST " + login + " 411"},
        // Header names are compared without regard to case: spelled otherwise, each shape above is refused
        // for the same reason, and none of them waits for a body.
        {"an unknown coding, the name in lower case", Login(login, "transfer-encoding: xchunked\r\n"), 501,
         "POST " + login + " 501"},
        {"chunked beside a length, both names in lower case",
         Login(login, "transfer-encoding: chunked\r\ncontent-length: 60\r\n"), 400, "POST " + login + " 400"},
        {"chunked in upper case beside a length",
         Login(login, "TRANSFER-ENCODING: chunked\r\nContent-Length: 60\r\n"), 400, "POST " + login + " 400"},
        {"chunked beside a length in mixed case",
         Login(login, "Transfer-Encoding: chunked\r\ncOnTeNt-LeNgTh: 60\r\n"), 400, "POST " + login + " 400"},
        {"a length twice, once in lower case", Login(login, "Content-Length: 60\r\ncontent-length: 60\r\n"),
         400, "POST " + login + " 400"},
        {"a length over the limit, the name in upper case", Login(login, "CONTENT-LENGTH: 65537\r\n"), 413,
         "POST " + login + " 413"},
        {"a chunked report with a password in its query",
         "GET " + std::string(kReportPath) + "?" + secret + " HTTP/1.1\r\n" + Host() +
             "Transfer-Encoding: chunked\r\n\r\n",
         400, "GET " + std::string(kReportPath) + " 400"},
        {"bare LF line ends, the head unfinished",
         "POST " + login + " HTTP/1.1\n" + "Content-Type: application/x-www-form-urlencoded\n", 400,
         "POST " + login + " 400"},
        {"a head too large, unfinished",
         "POST " + login + " HTTP/1.1\r\n" + Host() + "X-Filler: " + std::string(70 * 1024, 'a') + "\r\n",
         431, "POST " + login + " 431"},
    };
    struct Sent {
        const Case* c;
        bool trickles;
        std::unique_ptr<korvane::testing::TricklingClient> client;
    };
    std::vector<Sent> sent;
    const auto start = Clock::now();
    for (const Case& c : cases) {
        for (const bool trickles : {false, true}) {
            sent.push_back({&c, trickles,
                            std::make_unique<korvane::testing::TricklingClient>(
                                m_port, c.head, trickles ? kTrickle : kStall, kGiveUp)});
        }
    }
    for (Sent& s : sent) {
        SCOPED_TRACE(std::string(s.c->what) + (s.trickles ? ", trickling" : ", stalled"));
        ASSERT_TRUE(s.client->WaitStarted());
        const std::string answer = s.client->Answer();
        EXPECT_EQ(StatusOf(answer), s.c->status) << answer.substr(0, 400);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer.substr(0, 400);
        EXPECT_TRUE(ReadReply(answer.substr(answer.find("\r\n\r\n") + 4)).parsed) << "the reason is XML";
    }
    EXPECT_LT(Clock::now() - start, kAtOnce) << "every refusal came at once, not at the request deadline";

    const std::vector<std::string> log = Log();
    // Each refusal is logged with its client; the stalled and the trickling client of a shape are refused
    // for the same reason from the same address, so the second is only counted.
    EXPECT_LT(log.size(), sent.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string method = c.logged.substr(0, c.logged.find(' '));
        const std::string status = " " + std::to_string(c.status);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.starts_with("127.0.0.1 " + method + " ") && line.ends_with(status);
        }));
    }
    for (const std::string& line : log) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_LT(line.size(), 200u) << line;
    }
}

// Bodies that never arrive wait in the front's poll loop, not on a worker: with two workers and many more
// such clients, stalled and trickling, a report from another connection is answered at once, and so is a
// login form sent whole meanwhile.
TEST_F(CloudStallTest, StalledBodiesHoldNoWorker) {
    constexpr std::size_t kWorkers = 2;
    CloudServerOptions options;
    options.maxWorkers = kWorkers;
    Serve(std::move(options));
    const std::string form = "UserID=alice&UserPWD=" + Fields::Encode(kPassword);
    // Far more than a trickling client sends before it gives up.
    const std::string length = "Content-Length: 4000\r\n";
    const std::string heads[] = {
        Login(std::string(kLoginPath), length),
        Login("/WS%4Cogin.asp", length),
        Login(std::string(kRegisterPath), length),
        Login(std::string(kLoginPath), "Transfer-Encoding: chunked\r\n"),
        Login(std::string(kLoginPath), "Content-Length : 60\r\n"),
        Login(std::string(kLoginPath), "Content-Length: 999999999999999999\r\n"),
    };
    std::vector<std::unique_ptr<korvane::testing::TricklingClient>> held;
    for (int round = 0; round < 2; ++round) {
        for (const std::string& head : heads) {
            for (const auto interval : {kStall, kTrickle}) {
                held.push_back(std::make_unique<korvane::testing::TricklingClient>(
                    m_port, round == 0 ? head : head + form.substr(0, 5), interval, kGiveUp));
            }
        }
    }
    for (auto& client : held) ASSERT_TRUE(client->WaitStarted());
    ASSERT_GT(held.size(), 4 * kWorkers);

    for (int i = 0; i < 3; ++i) {
        const auto asked = Clock::now();
        const Reply reply = Report();
        EXPECT_TRUE(reply.parsed);
        EXPECT_LT(Clock::now() - asked, kAtOnce) << "a report waited behind the stalled bodies";
    }
    const httplib::Result login =
        PostForm(kLoginPath, {{"UserID", "alice"}, {"UserPWD", kPassword}, {"KorvaneID", kAliceId}});
    ASSERT_TRUE(login) << httplib::to_string(login.error());
    EXPECT_EQ(login->status, 200) << login->body;
    // Stopping the service closes the held connections at once.
    m_running.reset();
    for (auto& client : held) EXPECT_NE(client->Answer(), "(gave up)");
}

// A kept-alive connection whose second request is only half there when the first is answered: the worker
// hands the connection back to wait for the rest, and the second request is served once it is whole.
TEST_F(CloudStallTest, APipelinedRequestThatIsNotYetWholeWaitsWithoutAWorker) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{sock};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(m_port));
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string report = "GET " + std::string(kReportPath) + "?" +
                               Fields{{"KorvaneID", kAliceId},
                                      {"UserID", "alice"},
                                      {"UserPWD", kPassword},
                                      {"StockType", "全部"},
                                      {"ForecastType", "全部"}}
                                   .Encoded() +
                               " HTTP/1.1\r\n" + Host() + "\r\n";
    const std::string form =
        Fields{{"UserID", "alice"}, {"UserPWD", kPassword}, {"KorvaneID", kAliceId}}.Encoded();
    const std::string login =
        Login(std::string(kLoginPath), "Content-Length: " + std::to_string(form.size()) + "\r\n") + form;
    const std::size_t half = login.size() - form.size() / 2;
    // Reads until `answers` whole answers have come (each framed by its Content-Length), or 10 s have passed.
    std::string received;
    const auto readAnswers = [&](std::size_t answers) {
        const auto until = Clock::now() + 10s;
        char buffer[4096];
        const auto replies = [&] {
            std::size_t n = 0;
            for (std::size_t at = 0;; ++n) {
                const std::size_t end = received.find("\r\n\r\n", at);
                const std::size_t length = received.find("Content-Length: ", at);
                if (end == std::string::npos || length == std::string::npos || length > end) return n;
                at = end + 4 + static_cast<std::size_t>(std::atoi(received.c_str() + length + 16));
                if (at > received.size()) return n;
            }
        };
        while (replies() < answers) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd fd{sock, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return;
            const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    };
    const std::string first = report + login.substr(0, half);
    ASSERT_EQ(::send(sock, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    readAnswers(1);
    ASSERT_EQ(StatusOf(received), 200) << received.substr(0, 400);
    const std::string rest = login.substr(half);
    ASSERT_EQ(::send(sock, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    readAnswers(2);
    const std::size_t second = received.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << received.substr(0, 800);
    EXPECT_EQ(StatusOf(received.substr(second)), 200) << received.substr(second, 400);
}

}  // namespace
}  // namespace korvane::services::cloud::testing
