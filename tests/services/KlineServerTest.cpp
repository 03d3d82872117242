// The service over real loopback sockets: routing, a burst of simultaneous clients, and the limits that keep
// slow clients from holding the others up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "marketdata/KlineFeed.h"
#include "services/kline/KlineServer.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"
#include "support/TricklingClient.h"

namespace korvane::services {
namespace {

using namespace std::chrono_literals;

class KlineServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string csv = "date,open,high,low,close,volume\n";
        // Fifteen years of weekdays, about the size of a full history request.
        using namespace std::chrono;
        for (sys_days d = 2010y / January / 4; d < sys_days{2024y / September / 20}; d += days(1)) {
            if (weekday(d) == Saturday || weekday(d) == Sunday) continue;
            const year_month_day ymd(d);
            char line[96];
            std::snprintf(line, sizeof line, "%04d-%02u-%02u,2701.5,2750.25,2690.75,2720.5,%u\n",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), 200000000u + m_days);
            csv += line;
            ++m_days;
        }
        m_folder.Write("sh000001.csv", csv);
        m_port = m_server.Bind("127.0.0.1", 0);
        ASSERT_GT(m_port, 0);
        m_running = std::make_unique<korvane::testing::ServerThread>([this] { return m_server.Run(); },
                                                                     [this] { return m_server.IsRunning(); },
                                                                     [this] { m_server.Stop(); });
    }

    korvane::testing::TempFolder m_folder;
    KlineStore m_store{m_folder.Path()};
    KlineServer m_server{m_store};
    std::unique_ptr<korvane::testing::ServerThread> m_running;
    int m_port = 0;
    unsigned m_days = 0;
};

// A K-line server of its own on a free loopback port, held to `limits`, serving until it goes.
struct LimitedKlineServer {
    LimitedKlineServer(const KlineStore& store, ServerLimits limits)
        : server(store, limits),
          port(server.Bind("127.0.0.1", 0)),
          running([this] { return server.Run(); }, [this] { return server.IsRunning(); },
                  [this] { server.Stop(); }) {}

    KlineServer server;
    int port;
    korvane::testing::ServerThread running;
};

const std::string kRequestLine =
    "GET /stock/flash_hq/kline_data.php?symbol=sh000001&end_date=20240919&begin_date=20240101 HTTP/1.1\r\n";

TEST_F(KlineServerTest, OnlyTheKlinePathIsServed) {
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    struct Case {
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"/stock/flash_hq/kline_data.php?symbol=sh000001&end_date=20240919&begin_date=20240919", 200},
        {"/stock/flash_hq/kline_data.php?symbol=sh000001&end_date=20240919", 400},
        {"/stock/flash_hq/kline_data.php?symbol=..%2Fsh000001&end_date=20240919&begin_date=20240919", 400},
        {"/stock/flash_hq/kline_dataXphp?symbol=sh000001&end_date=20240919&begin_date=20240919", 404},
        {"/stock/flash_hq/kline_data.php/x?symbol=sh000001&end_date=20240919&begin_date=20240919", 404},
        {"/", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const httplib::Result res = client.Get(c.target);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        if (c.status != 200) {
            EXPECT_FALSE(res->body.empty());
            EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << res->body;
        }
    }
}

TEST_F(KlineServerTest, ABusyPortIsRefused) {
    KlineServer second(m_store);
    EXPECT_EQ(second.Bind("127.0.0.1", m_port), -1);
}

// Two hundred clients ask at the same moment; every one gets the whole history. (How fast is a benchmark's
// business; the time limits here only keep a fault from hanging the suite.)
TEST_F(KlineServerTest, TwoHundredSimultaneousRequestsAllSucceed) {
    constexpr int kClients = 200;
    std::latch start(kClients);
    std::atomic<int> complete{0};
    std::vector<std::string> failures(kClients);
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                marketdata::DailySeries series;
                start.arrive_and_wait();
                const marketdata::LoadResult r =
                    marketdata::LoadDailySeries({"http://127.0.0.1:" + std::to_string(m_port), 10s, 30s},
                                                "sh000001", "20240919", "20100101", series);
                if (!r) {
                    failures[i] = r.message;
                } else if (series.Size() == m_days &&
                           series.volumes.back() == std::to_string(200000000u + m_days - 1)) {
                    ++complete;
                } else {
                    failures[i] = "incomplete: " + std::to_string(series.Size()) + " days";
                }
            });
        }
    }
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(complete.load(), kClients);
}

// Three times as many slow clients as the library's old pool of eight threads, each trickling a header line
// every 100 ms: a request made while they hold their connections is answered before their deadline, and
// each of them is then cut off with 408, however steadily its bytes came.
TEST_F(KlineServerTest, SlowClientsHoldNoOneElseUp) {
    ServerLimits limits;
    limits.requestDeadline = 4s;
    LimitedKlineServer limited(m_store, limits);
    ASSERT_GT(limited.port, 0);
    constexpr int kSlow = 24;
    std::vector<std::unique_ptr<korvane::testing::TricklingClient>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<korvane::testing::TricklingClient>(
            limited.port, kRequestLine + "Host: 127.0.0.1\r\n", 100ms, 60s));
    }
    for (auto& client : slow) ASSERT_TRUE(client->WaitStarted());

    // The load may take as long as the slow clients' deadline: an answer that only came once they had been
    // cut off would not count either.
    marketdata::DailySeries series;
    const marketdata::LoadResult r = marketdata::LoadDailySeries(
        {"http://127.0.0.1:" + std::to_string(limited.port), 2s, limits.requestDeadline}, "sh000001",
        "20240919", "20240101", series);
    ASSERT_TRUE(r) << r.message;
    EXPECT_GT(series.Size(), 0u);
    int cutOff = 0;
    for (auto& client : slow) cutOff += client->Ended() ? 1 : 0;
    EXPECT_EQ(cutOff, 0) << "the answer came only after slow clients had been cut off";

    for (auto& client : slow) {
        const std::string answer = client->Answer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
        EXPECT_NE(answer.find("请求没有在 4 秒内完整到达"), std::string::npos) << answer;
    }
}

// Requests that do not arrive in time or are too large get an answer that says so, then the connection
// closes.
TEST_F(KlineServerTest, RequestsBeyondTheLimitsAreAnsweredWithTheReason) {
    ServerLimits limits;
    limits.requestDeadline = 1s;
    limits.maxHeadBytes = 4096;
    limits.maxBodyBytes = 1024;
    LimitedKlineServer limited(m_store, limits);
    ASSERT_GT(limited.port, 0);
    struct Case {
        const char* why;
        std::string request;  // sent at once; nothing follows
        const char* statusLine;
        const char* reason;
    };
    const std::string longHeader = "X-Long: " + std::string(1000, 'a') + "\r\n";
    const Case cases[] = {
        {"request line never ends", "GET /stock/flash_hq/kline", "HTTP/1.1 408 ",
         "请求没有在 1 秒内完整到达"},
        {"headers never end", kRequestLine + "Host: 127.0.0.1\r\n", "HTTP/1.1 408 ",
         "请求没有在 1 秒内完整到达"},
        {"head too large",
         kRequestLine + longHeader + longHeader + longHeader + longHeader + longHeader + "\r\n",
         "HTTP/1.1 431 ", "请求头超过 4096 字节"},
        // (a body is read only for a POST route, which this service has none of; see the cloud's tests)
        {"a body on a request that takes none",
         kRequestLine + "Transfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'b') + "\r\n",
         "HTTP/1.1 400 ", "不带正文"},
    };
    std::vector<std::unique_ptr<korvane::testing::TricklingClient>> clients;
    for (const Case& c : cases)
        clients.push_back(
            std::make_unique<korvane::testing::TricklingClient>(limited.port, c.request, 60s, 30s));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        ASSERT_TRUE(clients[i]->WaitStarted());
        const std::string answer = clients[i]->Answer();
        EXPECT_EQ(answer.rfind(cases[i].statusLine, 0), 0u) << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        EXPECT_NE(answer.find(cases[i].reason), std::string::npos) << answer;
    }
}

// A client that asks and asks but stops reading holds its worker only until it has taken nothing for the
// write stall: with a single worker, a request made meanwhile is still answered, before the stuck
// answer's own deadline.
TEST_F(KlineServerTest, AClientThatStopsReadingIsLetGo) {
    ServerLimits limits;
    limits.maxWorkers = 1;
    limits.writeStall = 500ms;
    limits.responseDeadline = 10s;
    LimitedKlineServer limited(m_store, limits);
    ASSERT_GT(limited.port, 0);

    // Thirty full histories asked for at once, some 10 MB of answers, on a small receive buffer: far more
    // than the socket buffers on both sides take.
    const int stuck = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stuck, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{stuck};
    const int small = 4096;
    ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(limited.port));
    ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string requests;
    for (int i = 0; i < 30; ++i) {
        requests +=
            "GET /stock/flash_hq/kline_data.php?symbol=sh000001&end_date=20240919&begin_date=20100101 "
            "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    ASSERT_EQ(::send(stuck, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));

    marketdata::DailySeries series;
    const marketdata::LoadResult r = marketdata::LoadDailySeries(
        {"http://127.0.0.1:" + std::to_string(limited.port), 2s, limits.responseDeadline}, "sh000001",
        "20240919", "20240101", series);
    ASSERT_TRUE(r) << r.message;
    EXPECT_GT(series.Size(), 0u);
}

// Stopping the server closes the connections still arriving at once, long before their deadline.
TEST_F(KlineServerTest, StoppingClosesConnectionsStillArriving) {
    ServerLimits limits;
    limits.requestDeadline = 300s;
    auto limited = std::make_unique<LimitedKlineServer>(m_store, limits);
    ASSERT_GT(limited->port, 0);
    std::vector<std::unique_ptr<korvane::testing::TricklingClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<korvane::testing::TricklingClient>(
            limited->port, kRequestLine + "Host: 127.0.0.1\r\n", 100ms, 60s));
    }
    for (auto& client : clients) ASSERT_TRUE(client->WaitStarted());
    limited.reset();                                               // stops and waits for the serving thread
    for (auto& client : clients) EXPECT_EQ(client->Answer(), "");  // closed without a word, not given up on
}

}  // namespace
}  // namespace korvane::services
