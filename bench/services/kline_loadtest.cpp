// A burst of simultaneous full-history requests against the K-line service on loopback. Prints how long
// the burst took and the slowest single load; exits non-zero if any request failed. Usage:
//   kline_loadtest [CLIENTS]   (default 200)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "marketdata/KlineFeed.h"
#include "services/kline/KlineServer.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"

// Runs one burst of simultaneous full-history loads against a K-line server on a loopback port. It
// copies the bundled CSV into a temporary folder, serves it from a background thread, and starts
// one thread per client. The threads wait together on a latch, then each times its own load and
// records how many days it got. Once all threads have joined, it prints the burst time, the median
// and the slowest load. It exits 2 when no port can be bound, and 1 when any load failed or the
// clients' day counts differ.
int main(int argc, char** argv) {
    using namespace korvane;
    using Clock = std::chrono::steady_clock;
    // A count below 1, or a non-numeric argument (atoi gives 0), becomes 1 client.
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    korvane::testing::TempFolder folder;
    std::filesystem::copy_file(std::filesystem::path(KORVANE_DATA_DIR) / "kline" / "sh000001.csv",
                               folder.Path() / "sh000001.csv");
    services::KlineStore store(folder.Path());
    services::KlineServer server(store);
    const int port = server.Bind("127.0.0.1", 0);
    if (port < 0) {
        std::fprintf(stderr, "cannot bind a loopback port\n");
        return 2;
    }
    korvane::testing::ServerThread running([&] { return server.Run(); }, [&] { return server.IsRunning(); },
                                           [&] { server.Stop(); });

    // Bounded: no single load may take longer than this, so a stuck server ends the test as a failure.
    const marketdata::KlineService service{"http://127.0.0.1:" + std::to_string(port),
                                           std::chrono::milliseconds(5000), std::chrono::milliseconds(30000)};
    // No thread loads until all of them have been created and are waiting, so the loads really
    // start together.
    std::latch start(clients);
    std::atomic<int> failures{0};
    // Thread i writes only slot i of these two vectors.
    std::vector<double> millis(static_cast<std::size_t>(clients));
    std::vector<std::size_t> days(static_cast<std::size_t>(clients));
    // Taken before the threads are created, so the burst time includes thread start-up.
    const auto begin = Clock::now();
    {
        // Leaving this block joins every jthread, so the total is measured after the last load
        // finished.
        std::vector<std::jthread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                marketdata::DailySeries series;
                start.arrive_and_wait();
                const auto t0 = Clock::now();
                const marketdata::LoadResult r =
                    marketdata::LoadDailySeries(service, "sh000001", "20240919", "20100101", series);
                millis[static_cast<std::size_t>(i)] =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                days[static_cast<std::size_t>(i)] = series.Size();
                if (!r) {
                    ++failures;
                    std::fprintf(stderr, "client %d: %s\n", i, r.message.c_str());
                }
            });
        }
    }
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    // With 200 clients, the median is element 100 of the sorted times.
    std::sort(millis.begin(), millis.end());
    // The days vector is never sorted, so each count is compared with client 0's count.
    const bool sameDays = std::all_of(days.begin(), days.end(), [&](std::size_t d) { return d == days[0]; });
    std::printf(
        "%d simultaneous loads of %zu days: %d failed; burst %.1f ms, median %.1f ms, slowest %.1f ms\n",
        clients, days[0], failures.load(), total, millis[millis.size() / 2], millis.back());
    return failures == 0 && sameDays ? 0 : 1;
}
