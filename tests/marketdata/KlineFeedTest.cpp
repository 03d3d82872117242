// The feed against real sockets on loopback: the K-line service itself for the normal paths, and a small
// server with canned replies for the faults the real service never produces.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>

#include "marketdata/KlineFeed.h"
#include "services/ServerThread.h"
#include "services/kline/KlineServer.h"
#include "services/kline/KlineStore.h"
#include "support/TempFolder.h"

namespace korvane::marketdata {
namespace {

using namespace std::chrono_literals;

std::string Base(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

class KlineFeedService : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.Write("sh600000.csv",
                       "date,open,high,low,close,volume\n"
                       "2024-01-02,9.1,9.3,9.0,9.2,1000\n"
                       "2024-01-03,9.2,9.4,9.1,9.3,123456789\n"
                       "2024-01-04,9.3,10.5,9.2,9.4,1200\n"
                       "2024-01-05,9.4,9.6,9.3,9.5,1300\n"
                       "2024-01-08,9.5,9.7,9.4,9.6,1400\n");
        m_port = m_server.Bind("127.0.0.1", 0);
        ASSERT_GT(m_port, 0);
        m_running = std::make_unique<korvane::testing::ServerThread>([this] { return m_server.Run(); },
                                                                     [this] { return m_server.IsRunning(); },
                                                                     [this] { m_server.Stop(); });
        m_service.base = Base(m_port);
    }

    korvane::testing::TempFolder m_folder;
    services::KlineStore m_store{m_folder.Path()};
    services::KlineServer m_server{m_store};
    std::unique_ptr<korvane::testing::ServerThread> m_running;
    int m_port = 0;
    KlineService m_service;
};

TEST_F(KlineFeedService, LoadsTheRangeInclusiveAndReplacesOldContent) {
    DailySeries series;
    series.Append("1999-01-01", "x", "x", "x", "x", "x");
    const LoadResult r = LoadDailySeries(m_service, "sh600000", "20240108", "20240103", series);
    ASSERT_TRUE(r) << r.message;
    EXPECT_EQ(series.dates,
              (std::vector<std::string>{"2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08"}));
    EXPECT_EQ(series.volumes[0], "123456789");
    EXPECT_EQ(series.highs[1], "10.5");
    EXPECT_EQ(series.closes[3], "9.6");
}

TEST_F(KlineFeedService, UnknownSymbolIsAnEmptySuccessfulLoad) {
    DailySeries series;
    series.Append("1999-01-01", "x", "x", "x", "x", "x");
    EXPECT_TRUE(LoadDailySeries(m_service, "sz300999", "20240108", "20100101", series));
    EXPECT_EQ(series.Size(), 0u);
}

TEST_F(KlineFeedService, ServiceRefusalsBecomeHttpErrorsWithTheirReason) {
    DailySeries series;
    LoadResult r = LoadDailySeries(m_service, "sh12", "20240108", "20100101", series);
    EXPECT_EQ(r.status, LoadStatus::HttpError);
    EXPECT_NE(r.message.find("400"), std::string::npos);
    EXPECT_NE(r.message.find("symbol"), std::string::npos) << r.message;

    KlineService wrongPath = m_service;
    wrongPath.base += "/elsewhere";
    r = LoadDailySeries(wrongPath, "sh600000", "20240108", "20100101", series);
    EXPECT_EQ(r.status, LoadStatus::HttpError);
    EXPECT_NE(r.message.find("404"), std::string::npos);
}

TEST(KlineFeed, ServiceDownFailsPromptlyWithAClearMessage) {
    int port = 0;
    {
        // A port that was just free and is closed again: nothing listens there now.
        korvane::testing::TempFolder folder;
        services::KlineStore store(folder.Path());
        services::KlineServer server(store);
        port = server.Bind("127.0.0.1", 0);
        ASSERT_GT(port, 0);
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

// A server that answers with whatever a case prescribes.
class CannedServer {
public:
    enum class Mode { Whole, BreakOffAfterHalf, Stall };

    CannedServer() {
        m_http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            m_params = req.params;
            res.status = m_status;
            if (m_mode == Mode::Stall) m_released.wait_for(lock, 10s, [this] { return m_release; });
            if (m_mode == Mode::BreakOffAfterHalf) {
                res.set_content_provider(m_body.size(), "application/xml",
                                         [half = m_body.substr(0, m_body.size() / 2)](
                                             std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             if (offset > 0) return false;  // drop the connection
                                             sink.write(half.data(), half.size());
                                             return true;
                                         });
                return;
            }
            res.set_content(m_body, "application/xml");
        });
        m_port = m_http.bind_to_any_port("127.0.0.1");
        m_running = std::make_unique<korvane::testing::ServerThread>(
            [this] { return m_http.listen_after_bind(); }, [this] { return m_http.is_running(); },
            [this] {
                {
                    std::lock_guard lock(m_mutex);
                    m_release = true;
                }
                m_released.notify_all();
                m_http.stop();
            });
    }

    void Answer(int status, std::string body, Mode mode = Mode::Whole) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
        m_mode = mode;
    }
    httplib::Params Received() {
        std::lock_guard lock(m_mutex);
        return m_params;
    }
    std::string Base() const { return marketdata::Base(m_port); }

private:
    httplib::Server m_http;
    int m_port = 0;
    int m_status = 200;
    std::string m_body;
    Mode m_mode = Mode::Whole;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    httplib::Params m_params;
    std::unique_ptr<korvane::testing::ServerThread> m_running;  // last: stops before the rest goes
};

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
    using Mode = CannedServer::Mode;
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
    CannedServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.Answer(c.status, c.body, c.mode);
        DailySeries series;
        const LoadResult r =
            LoadDailySeries({server.Base(), 1000ms, 300ms}, "sh600000", "20240301", "20100101", series);
        EXPECT_EQ(r.status, c.expected) << r.message;
        EXPECT_EQ(series.Size(), c.kept);
        EXPECT_EQ(r.ok(), r.message.empty());
    }
}

// Whatever the code holds, it arrives as the one value of symbol and cannot add parameters.
TEST(KlineFeed, QueryValuesArriveExactlyAsGiven) {
    CannedServer server;
    server.Answer(200, "<klines/>");
    DailySeries series;
    const std::string code = "上证 a&end_date=1#x";
    ASSERT_TRUE(LoadDailySeries({server.Base(), 1000ms, 2000ms}, code, "20240301", "20100101", series));
    const httplib::Params params = server.Received();
    EXPECT_EQ(params.count("symbol"), 1u);
    EXPECT_EQ(params.find("symbol")->second, code);
    EXPECT_EQ(params.count("end_date"), 1u);
    EXPECT_EQ(params.find("end_date")->second, "20240301");
}

}  // namespace
}  // namespace korvane::marketdata
