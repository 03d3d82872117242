// The feed against real sockets on loopback: a small server with canned replies stands in for the K-line
// service, so that every fault can be produced on purpose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "marketdata/KlineFeed.h"
#include "support/CannedHttpServer.h"

namespace korvane::marketdata {
namespace {

using namespace std::chrono_literals;
using korvane::testing::CannedHttpServer;

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const noexcept { return m_fd; }

private:
    int m_fd;
};

// A bare TCP server on a loopback port: reads the head of whatever request comes and answers with fixed
// bytes, HTTP or not, then closes the connection. Serves one connection after another until destroyed.
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply)
        : m_reply(std::move(reply)), m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (m_listener.Get() < 0 ||
            ::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener.Get(), 8) != 0 ||
            ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            throw std::runtime_error("the raw server cannot listen on loopback");
        m_port = ntohs(addr.sin_port);
        m_thread = std::jthread([this] { Serve(); });
    }
    ~RawReplyServer() {
        m_stopping = true;
        ::shutdown(m_listener.Get(), SHUT_RDWR);  // wakes the blocked accept
    }
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    void Serve() {
        while (!m_stopping) {
            const Fd client(::accept(m_listener.Get(), nullptr, nullptr));
            if (client.Get() < 0) continue;
            const timeval wait{5, 0};  // a client that never finishes its request does not hold the thread
            ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::string head;
            char buffer[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client.Get(), buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            (void)::send(client.Get(), m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        }
    }

    std::string m_reply;
    Fd m_listener;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::jthread m_thread;  // last: joined before the rest goes
};

std::string Base(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

TEST(KlineFeed, AsksForTheRangeAndReplacesOldContentWithTheDaysDelivered) {
    CannedHttpServer server;
    server.Answer(200,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<klines symbol=\"sh600000\">\n"
                  "<k d=\"2024-01-03\" o=\"9.2\" c=\"9.3\" h=\"9.4\" l=\"9.1\" v=\"123456789\"/>\n"
                  "<k d=\"2024-01-04\" o=\"9.3\" c=\"9.4\" h=\"10.5\" l=\"9.2\" v=\"1200\"/>\n"
                  "</klines>\n");
    DailySeries series;
    series.Append("1999-01-01", "x", "x", "x", "x", "x");
    const LoadResult r =
        LoadDailySeries({server.Base(), 1000ms, 5000ms}, "sh600000", "20240108", "20240103", series);
    ASSERT_TRUE(r) << r.message;
    EXPECT_EQ(server.ReceivedPath(), kKlinePath);
    const httplib::Params params = server.ReceivedParams();
    EXPECT_EQ(params, (httplib::Params{
                          {"begin_date", "20240103"}, {"end_date", "20240108"}, {"symbol", "sh600000"}}));
    EXPECT_EQ(series.dates, (std::vector<std::string>{"2024-01-03", "2024-01-04"}));
    EXPECT_EQ(series.opens, (std::vector<std::string>{"9.2", "9.3"}));
    EXPECT_EQ(series.closes, (std::vector<std::string>{"9.3", "9.4"}));
    EXPECT_EQ(series.highs, (std::vector<std::string>{"9.4", "10.5"}));
    EXPECT_EQ(series.lows, (std::vector<std::string>{"9.1", "9.2"}));
    EXPECT_EQ(series.volumes, (std::vector<std::string>{"123456789", "1200"}));
}

TEST(KlineFeed, AReplyWithoutDaysIsAnEmptySuccessfulLoad) {
    CannedHttpServer server;
    server.Answer(200,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<klines symbol=\"sz300999\">\n</klines>\n");
    DailySeries series;
    series.Append("1999-01-01", "x", "x", "x", "x", "x");
    EXPECT_TRUE(LoadDailySeries({server.Base(), 1000ms, 5000ms}, "sz300999", "20240108", "20100101", series));
    EXPECT_EQ(series.Size(), 0u);
}

TEST(KlineFeed, ServiceRefusalsBecomeHttpErrorsWithTheirReason) {
    CannedHttpServer server;
    server.Answer(400, "参数 symbol 应为 sh 或 sz 加 6 位数字，例如 sh000001\n",
                  CannedHttpServer::Mode::Whole, "text/plain; charset=utf-8");
    DailySeries series;
    const LoadResult r =
        LoadDailySeries({server.Base(), 1000ms, 5000ms}, "sh12", "20240108", "20100101", series);
    EXPECT_EQ(r.status, LoadStatus::HttpError);
    EXPECT_NE(r.message.find("400"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("参数 symbol 应为"), std::string::npos) << r.message;
}

TEST(KlineFeed, ServiceDownFailsPromptlyWithAClearMessage) {
    // A port that was just free and is closed again: nothing listens there now.
    int port = 0;
    {
        CannedHttpServer gone;
        port = gone.Port();
    }
    DailySeries series;
    series.Append("1999-01-01", "x", "x", "x", "x", "x");
    const LoadResult r =
        LoadDailySeries({Base(port), 2000ms, 5000ms}, "sh600000", "20240108", "20100101", series);
    EXPECT_EQ(r.status, LoadStatus::ConnectionFailed);
    EXPECT_NE(r.message.find("无法连接"), std::string::npos);
    EXPECT_EQ(series.Size(), 0u);

    EXPECT_EQ(
        LoadDailySeries({"127.0.0.1:1", 1000ms, 1000ms}, "sh600000", "20240108", "20100101", series).status,
        LoadStatus::InvalidSetting);
}

std::string Days(int count) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<klines>\n";
    for (int k = 1; k <= count; ++k) {
        char day[128];
        std::snprintf(day, sizeof day, "<k d=\"2024-02-%02d\" o=\"1\" c=\"2\" h=\"3\" l=\"0.5\" v=\"%d\"/>\n",
                      k, k * 1000);
        xml += day;
    }
    return xml;
}

TEST(KlineFeed, FaultyRepliesFailAndKeepTheDaysBeforeTheFault) {
    using Mode = CannedHttpServer::Mode;
    struct Case {
        const char* why;
        int status;
        std::string body;
        Mode mode;
        LoadStatus expected;
        std::size_t kept;
    };
    const std::string complete = Days(20) + "</klines>\n";
    const std::string truncated = Days(20).substr(0, Days(20).size() - 20);  // ends inside day 20
    const std::string missing =
        Days(3) + "<k d=\"2024-02-04\" o=\"1\" c=\"2\" h=\"3\" v=\"9\"/>\n" + complete;
    const Case cases[] = {
        {"complete", 200, complete, Mode::Whole, LoadStatus::Ok, 20},
        {"reply breaks off inside a day", 200, truncated, Mode::Whole, LoadStatus::MalformedXml, 19},
        {"connection drops half-way", 200, complete, Mode::BreakOffAfterHalf, LoadStatus::TransferBroken, 9},
        {"a day missing l", 200, missing, Mode::Whole, LoadStatus::MissingAttribute, 3},
        {"server error", 500, "internal trouble", Mode::Whole, LoadStatus::HttpError, 0},
        {"stalled service", 200, complete, Mode::Stall, LoadStatus::TimedOut, 0},
    };
    CannedHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.Answer(c.status, c.body, c.mode);
        DailySeries series;
        // Only the stalled service is meant to run out of time; the others get time to spare, so that a
        // slow machine (or a sanitizer) cannot turn their answer into a time-out.
        const auto total = c.mode == Mode::Stall ? 300ms : 10000ms;
        const LoadResult r =
            LoadDailySeries({server.Base(), 5000ms, total}, "sh600000", "20240301", "20100101", series);
        EXPECT_EQ(r.status, c.expected) << r.message;
        EXPECT_EQ(series.Size(), c.kept);
        EXPECT_EQ(r.ok(), r.message.empty());
    }
}

// A window that closes, or a Ctrl-C, stops a download from a service that has gone silent: the load ends
// as stopped, not when the time limit runs out. A stop that came before the load ends it too.
TEST(KlineFeed, AStopEndsTheDownloadFromASilentService) {
    CannedHttpServer silent;
    silent.Answer(200, Days(3) + "</klines>\n", CannedHttpServer::Mode::Stall);
    std::stop_source stop;
    DailySeries series;
    LoadResult r;
    {
        std::jthread load([&] {
            r = LoadDailySeries({silent.Base(), 5000ms, 60000ms, stop.get_token()}, "sh600000", "20240301",
                                "20100101", series);
        });
        ASSERT_TRUE(silent.WaitForRequests(1));
        stop.request_stop();
    }
    EXPECT_EQ(r.status, LoadStatus::Stopped) << r.message;
    EXPECT_NE(r.message.find("已取消"), std::string::npos) << r.message;
    EXPECT_EQ(series.Size(), 0u);

    silent.Answer(200, Days(3) + "</klines>\n");
    EXPECT_EQ(LoadDailySeries({silent.Base(), 5000ms, 5000ms, stop.get_token()}, "sh600000", "20240301",
                              "20100101", series)
                  .status,
              LoadStatus::Stopped);
    EXPECT_EQ(series.Size(), 0u);
}

// Something that is not the K-line service answers at the configured address: the load says so instead of
// blaming the address setting.
TEST(KlineFeed, AReplyThatIsNotHttpIsReportedAsSuch) {
    struct Case {
        const char* why;
        std::string reply;
    };
    const Case cases[] = {
        {"no status line", "garbage here\r\n\r\n"},
        {"another program's greeting", "SSH-2.0-OpenSSH_9.2\r\n"},
        {"binary bytes", std::string("\0\x01\x02\xff\r\n\r\n", 8)},
        {"status code not a number", "HTTP/1.1 2x0 OK\r\n\r\n"},
        {"unknown HTTP version", "HTTP/9.9 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
        {"header line without a colon", "HTTP/1.1 200 OK\r\nbroken header\r\nContent-Length: 2\r\n\r\nhi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const RawReplyServer server(c.reply);
        DailySeries series;
        series.Append("1999-01-01", "x", "x", "x", "x", "x");
        const LoadResult r =
            LoadDailySeries({server.Base(), 1000ms, 5000ms}, "sh600000", "20240301", "20100101", series);
        EXPECT_EQ(r.status, LoadStatus::NotHttp) << r.message;
        EXPECT_NE(r.message.find("不是有效的 HTTP"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(server.Base()), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("KlineBase"), std::string::npos) << r.message;
        EXPECT_EQ(series.Size(), 0u);
    }
}

// Whatever the code holds, it arrives as the one value of symbol and cannot add parameters.
TEST(KlineFeed, QueryValuesArriveExactlyAsGiven) {
    CannedHttpServer server;
    server.Answer(200, "<klines/>");
    DailySeries series;
    const std::string code = "上证 a&end_date=1#x";
    ASSERT_TRUE(LoadDailySeries({server.Base(), 1000ms, 2000ms}, code, "20240301", "20100101", series));
    const httplib::Params params = server.ReceivedParams();
    EXPECT_EQ(params.count("symbol"), 1u);
    EXPECT_EQ(params.find("symbol")->second, code);
    EXPECT_EQ(params.count("end_date"), 1u);
    EXPECT_EQ(params.find("end_date")->second, "20240301");
}

}  // namespace
}  // namespace korvane::marketdata
