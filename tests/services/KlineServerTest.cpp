// The service over real loopback sockets: routing, and a burst of simultaneous clients.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <latch>
#include <thread>

#include "marketdata/KlineFeed.h"
#include "services/kline/KlineServer.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"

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

}  // namespace
}  // namespace korvane::services
