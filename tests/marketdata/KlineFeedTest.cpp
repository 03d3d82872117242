// The feed against real sockets on loopback: a small server with canned replies stands in for the K-line
// service, so that every fault can be produced on purpose.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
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
    // The descriptor is owned, and -1 means "none", which the destructor skips. Deleting the copy
    // operations makes sure it is closed exactly once.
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
    // The zeroed address asks for port 0, so the kernel picks a free loopback port, and
    // getsockname reads it back into addr. Any failure throws before the serving thread exists.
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
        // The port comes back in network byte order.
        m_port = ntohs(addr.sin_port);
        // The thread starts only once the socket listens and m_port is set.
        m_thread = std::jthread([this] { Serve(); });
    }
    ~RawReplyServer() {
        // The flag is set before the shutdown, so that when accept fails the Serve loop sees it
        // and ends instead of accepting again.
        m_stopping = true;
        ::shutdown(m_listener.Get(), SHUT_RDWR);  // wakes the blocked accept
    }
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    void Serve() {
        // Each pass serves one connection. A failed accept loops back, so the stop flag is
        // rechecked.
        while (!m_stopping) {
            const Fd client(::accept(m_listener.Get(), nullptr, nullptr));
            if (client.Get() < 0) continue;
            const timeval wait{5, 0};  // a client that never finishes its request does not hold the thread
            ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::string head;
            char buffer[1024];
            // Reading stops at the blank line that ends a request head, or when recv reports a
            // closed peer, an error or the 5 s time-out. The head is never parsed, and the reply
            // is the same whatever arrived.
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

// Builds the address in the same form as the servers' Base, for a port whose server is already
// gone.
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
    // A placeholder row from 1999 that the load must replace, not extend.
    series.Append("1999-01-01", "x", "x", "x", "x", "x");
    // The end date comes before the begin date in the arguments; the received parameters show
    // "20240108" as end_date and "20240103" as begin_date.
    const LoadResult r =
        LoadDailySeries({server.Base(), 1000ms, 5000ms}, "sh600000", "20240108", "20240103", series);
    ASSERT_TRUE(r) << r.message;
    EXPECT_EQ(server.ReceivedPath(), kKlinePath);
    const httplib::Params params = server.ReceivedParams();
    // The parameters are compared as a whole, so an extra or missing parameter fails the test too.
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
    // An empty klines element is still a success, and it removes the placeholder row, leaving no
    // days.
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
    // The message must carry both the status code and the body's own text.
    EXPECT_NE(r.message.find("400"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("参数 symbol 应为"), std::string::npos) << r.message;
}

TEST(KlineFeed, ServiceDownFailsPromptlyWithAClearMessage) {
    // A port that was just free and is closed again: nothing listens there now.
    int port = 0;
    {
        // The server is destroyed at the end of this scope, leaving a port that was free a moment
        // ago and now has no listener.
        CannedHttpServer gone;
        port = gone.Port();
    }
    DailySeries series;
    series.Append("1999-01-01", "x", "x", "x", "x", "x");
    const LoadResult r =
        LoadDailySeries({Base(port), 2000ms, 5000ms}, "sh600000", "20240108", "20100101", series);
    EXPECT_EQ(r.status, LoadStatus::ConnectionFailed);
    // Said in Chinese; the library's own words come only after it, in brackets.
    const std::string said = "无法连接 K 线服务 " + Base(port) + "，请确认服务已启动（";
    EXPECT_TRUE(r.message.starts_with(said)) << r.message;
    EXPECT_TRUE(r.message.ends_with("）")) << r.message;
    EXPECT_GT(r.message.size(), said.size() + std::string("）").size()) << r.message;
    EXPECT_EQ(series.Size(), 0u);

    // An address without a scheme is rejected as a setting error rather than tried as a
    // connection.
    EXPECT_EQ(
        LoadDailySeries({"127.0.0.1:1", 1000ms, 1000ms}, "sh600000", "20240108", "20100101", series).status,
        LoadStatus::InvalidSetting);
}

// The class depends on more than the code. CURLE_UNSUPPORTED_PROTOCOL is a bad address before a
// request is sent but a non-HTTP reply after, and CURLE_WRITE_ERROR means too large only when the
// body overflowed.
TEST(KlineFeed, CurlResultsFallIntoTheClassesTheMessagesName) {
    struct Case {
        CURLcode code;
        bool requestSent, overflow;
        HttpFailure failure;
    };
    const Case cases[] = {
        {CURLE_OK, true, false, HttpFailure::None},
        {CURLE_COULDNT_CONNECT, false, false, HttpFailure::ConnectionFailed},
        {CURLE_COULDNT_RESOLVE_HOST, false, false, HttpFailure::HostNotFound},
        {CURLE_COULDNT_RESOLVE_PROXY, false, false, HttpFailure::HostNotFound},
        {CURLE_OPERATION_TIMEDOUT, true, false, HttpFailure::TimedOut},
        {CURLE_ABORTED_BY_CALLBACK, true, false, HttpFailure::Stopped},
        {CURLE_URL_MALFORMAT, false, false, HttpFailure::InvalidAddress},
        {CURLE_UNSUPPORTED_PROTOCOL, false, false, HttpFailure::InvalidAddress},
        {CURLE_UNSUPPORTED_PROTOCOL, true, false, HttpFailure::NotHttp},  // an HTTP/0.9 "reply"
        {CURLE_WEIRD_SERVER_REPLY, true, false, HttpFailure::NotHttp},
        {CURLE_WRITE_ERROR, true, true, HttpFailure::TooLarge},
        {CURLE_WRITE_ERROR, true, false, HttpFailure::TransferBroken},
        {CURLE_GOT_NOTHING, true, false, HttpFailure::TransferBroken},
        {CURLE_RECV_ERROR, true, false, HttpFailure::TransferBroken},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpFailureOfCurlCode(c.code, c.requestSent, c.overflow), c.failure)
            << curl_easy_strerror(c.code) << (c.requestSent ? ", request sent" : "");
}

// FailedReplyResult is tested directly, without a network. `kept`, when set, adds the number of
// days already read; an empty detail drops the bracketed library text; the 5000 ms and 30000 ms
// limits appear as 5 and 30 seconds.
TEST(KlineFeed, AFailedDownloadIsSaidInChineseWithTheLibrarysWordsOnlyAsADetail) {
    struct Case {
        const char* why;
        HttpFailure failure;
        std::string detail;  // the library's words
        std::optional<std::size_t> kept;
        LoadStatus status;
        std::string message;
    };
    // The address only appears in the messages; nothing connects to it.
    const KlineService service{"http://127.0.0.1:18930", 5000ms, 30000ms};
    const Case cases[] = {
        {"service down", HttpFailure::ConnectionFailed, "Couldn't connect to server", std::nullopt,
         LoadStatus::ConnectionFailed,
         "无法连接 K 线服务 http://127.0.0.1:18930，请确认服务已启动（Couldn't connect to server）"},
        {"host not found", HttpFailure::HostNotFound, "Could not resolve host: kline.example", std::nullopt,
         LoadStatus::ConnectionFailed,
         "无法连接 K 线服务 http://127.0.0.1:18930：找不到这个主机，请检查 K 线服务地址（KlineBase）"
         "（Could not resolve host: kline.example）"},
        {"no answer in time", HttpFailure::TimedOut, "Timeout was reached", std::nullopt,
         LoadStatus::TimedOut,
         "K 线服务 http://127.0.0.1:18930 没有在限定时间内应答（连接 5 秒，总计 30 秒）（Timeout was "
         "reached）"},
        {"an answer that stalled", HttpFailure::TimedOut, "Timeout was reached", 12, LoadStatus::TimedOut,
         "K 线服务 http://127.0.0.1:18930 在 30 秒内没有传完应答，已读入前 12 天（Timeout was reached）"},
        {"a reply that is no HTTP", HttpFailure::NotHttp, "Unsupported protocol", std::nullopt,
         LoadStatus::NotHttp,
         "K 线服务地址 http://127.0.0.1:18930 上的程序的应答不是有效的 HTTP（Unsupported protocol），"
         "那里运行的可能不是 K 线服务"},
        {"a reply cut off", HttpFailure::TransferBroken, "Failure when receiving data from the peer", 3,
         LoadStatus::TransferBroken,
         "K 线服务的应答中途中断（Failure when receiving data from the peer），已读入前 3 天"},
        {"no words from the library", HttpFailure::TransferBroken, "", std::nullopt,
         LoadStatus::TransferBroken, "K 线服务的应答中途中断"},
        {"a bad address", HttpFailure::InvalidAddress, "URL using bad/illegal format or missing URL",
         std::nullopt, LoadStatus::InvalidSetting,
         "K 线服务地址（KlineBase）“http://127.0.0.1:18930”无效（URL using bad/illegal format or missing "
         "URL）"},
        {"a reply too large", HttpFailure::TooLarge, "Failed writing received data to disk/application", 0,
         LoadStatus::TransferBroken, "K 线服务的应答超过 64 MB，不像是日线数据，已放弃，已读入前 0 天"},
        {"stopped", HttpFailure::Stopped, "Callback aborted", std::nullopt, LoadStatus::Stopped,
         "K 线数据的下载已取消"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HttpOutcome reply;
        reply.failure = c.failure;
        reply.detail = c.detail;
        const LoadResult r = FailedReplyResult(service, reply, c.kept);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
    }
}

// Builds the head of a reply holding `count` days, 2024-02-01 onward, each with volume k * 1000,
// without the closing tag, so callers can finish it or cut it. For example, Days(2) ends with the
// day 2024-02-02 and v="2000".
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
    // Dropping the last 20 characters lands inside day 20's line, so only the 19 whole days before
    // it can be read.
    const std::string truncated = Days(20).substr(0, Days(20).size() - 20);  // ends inside day 20
    // The fourth day lacks l; the complete reply after it must not be reached, so only the three
    // days before the fault are kept.
    const std::string missing =
        Days(3) + "<k d=\"2024-02-04\" o=\"1\" c=\"2\" h=\"3\" v=\"9\"/>\n" + complete;
    // The kept counts show that days parsed before a fault stay in the series: 19 before a cut, 9
    // when the connection drops half-way, 3 before the faulty day, and none on a 500 or a stall.
    const Case cases[] = {
        {"complete", 200, complete, Mode::Whole, LoadStatus::Ok, 20},
        {"reply breaks off inside a day", 200, truncated, Mode::Whole, LoadStatus::MalformedXml, 19},
        {"connection drops half-way", 200, complete, Mode::BreakOffAfterHalf, LoadStatus::TransferBroken, 9},
        {"a day missing l", 200, missing, Mode::Whole, LoadStatus::MissingAttribute, 3},
        {"server error", 500, "internal trouble", Mode::Whole, LoadStatus::HttpError, 0},
        {"stalled service", 200, complete, Mode::Stall, LoadStatus::TimedOut, 0},
    };
    // One server serves every case; Answer replaces the canned reply before each load.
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
        // ok() must hold exactly when the message is empty, on success and on failure alike.
        EXPECT_EQ(r.ok(), r.message.empty());
    }
}

// A window that closes, or a Ctrl-C, stops a download from a service that has gone silent: the load ends
// as stopped, not when the time limit runs out. A stop that came before the load ends it too.
TEST(KlineFeed, AStopEndsTheDownloadFromASilentService) {
    CannedHttpServer silent;
    // In Stall mode the reply does not finish within the 60 s total limit, so only the stop can
    // end the load quickly.
    silent.Answer(200, Days(3) + "</klines>\n", CannedHttpServer::Mode::Stall);
    std::stop_source stop;
    DailySeries series;
    LoadResult r;
    {
        // The jthread joins when this scope closes, so `r` and `series` are read only after the
        // load has returned.
        std::jthread load([&] {
            r = LoadDailySeries({silent.Base(), 5000ms, 60000ms, stop.get_token()}, "sh600000", "20240301",
                                "20100101", series);
        });
        // Stopping only after the request reaches the server makes the stop interrupt a transfer
        // in progress, not a load that never connected.
        ASSERT_TRUE(silent.WaitForRequests(1));
        stop.request_stop();
    }
    EXPECT_EQ(r.status, LoadStatus::Stopped) << r.message;
    EXPECT_NE(r.message.find("已取消"), std::string::npos) << r.message;
    EXPECT_EQ(series.Size(), 0u);

    // The stop source is already stopped, so even a reply that would succeed must give Stopped,
    // which shows the token is checked before any download.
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
        // A fresh server for each case, destroyed at the end of the pass.
        const RawReplyServer server(c.reply);
        DailySeries series;
        series.Append("1999-01-01", "x", "x", "x", "x", "x");
        const LoadResult r =
            LoadDailySeries({server.Base(), 1000ms, 5000ms}, "sh600000", "20240301", "20100101", series);
        EXPECT_EQ(r.status, LoadStatus::NotHttp) << r.message;
        EXPECT_NE(r.message.find("不是有效的 HTTP"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(server.Base()), std::string::npos) << r.message;
        // The address was reachable, so the message must not send the user to the KlineBase
        // setting.
        EXPECT_EQ(r.message.find("KlineBase"), std::string::npos) << r.message;
        EXPECT_EQ(series.Size(), 0u);
    }
}

// Whatever the code holds, it arrives as the one value of symbol and cannot add parameters.
TEST(KlineFeed, QueryValuesArriveExactlyAsGiven) {
    CannedHttpServer server;
    server.Answer(200, "<klines/>");
    DailySeries series;
    // The code holds non-ASCII text, a space, "&end_date=1" and "#x". Sent unencoded, these would
    // add a parameter or cut the query at a fragment.
    const std::string code = "上证 a&end_date=1#x";
    ASSERT_TRUE(LoadDailySeries({server.Base(), 1000ms, 2000ms}, code, "20240301", "20100101", series));
    const httplib::Params params = server.ReceivedParams();
    EXPECT_EQ(params.count("symbol"), 1u);
    EXPECT_EQ(params.find("symbol")->second, code);
    // end_date still arrives once, with its given value, so the "&end_date=1" inside the code
    // added nothing.
    EXPECT_EQ(params.count("end_date"), 1u);
    EXPECT_EQ(params.find("end_date")->second, "20240301");
}

}  // namespace
}  // namespace korvane::marketdata
