// The cloud report service under the loads that used to starve it, on loopback: how long a dashboard's
// report request (a cached login) takes while 1,000 idle connections are open, while 300 clients trickle
// their requests, and while 64 clients from 64 loopback addresses send wrong passwords; with the largest
// resident memory of this process (service and clients) during the flood. Every phase is bounded in time
// and the program ends by itself; exit status 1 when a report request failed. Usage:
//   cloud_loadtest [--idle N] [--slow N] [--flood N] [--seconds S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/CloudPaths.h"
#include "services/cloud/CloudServer.h"
#include "services/cloud/CloudStore.h"
#include "services/cloud/Passwords.h"
#include "services/common/LimitedServer.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPassword = "a correct password";

// A socket connected from `source` (a loopback address) to the service; -1 when it cannot be made.
int Connect(int port, const char* source = "127.0.0.1") {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// One request on a fresh connection; the status, or 0 when no answer came within 30 s.
int Ask(int port, const std::string& target, const char* source = "127.0.0.1") {
    const int sock = Connect(port, source);
    if (sock < 0) return 0;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    const auto until = Clock::now() + 30s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd fd{sock, POLLIN, 0};
        if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(sock);
    return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

std::string ReportTarget(const std::string& user, const std::string& password) {
    // The values are plain ASCII apart from the selectors, sent percent-encoded as the application does.
    return std::string(kReportPath) + "?KorvaneID=bench-korvane-id-00001&UserID=" + user +
           "&UserPWD=" + password + "&StockType=%E5%85%A8%E9%83%A8&ForecastType=%E5%85%A8%E9%83%A8";
}

struct Latency {
    double millis = 0;
    int status = 0;
};

Latency TimedReport(int port) {
    const auto start = Clock::now();
    const int status = Ask(port, ReportTarget("bench", "a%20correct%20password"));
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), status};
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

bool Report(const char* phase, const Latency& latency) {
    std::printf("%-44s %8.1f ms  (HTTP %d)\n", phase, latency.millis, latency.status);
    return latency.status == 200;
}

}  // namespace

int main(int argc, char** argv) {
    int idle = 1000, slow = 300, flood = 64, seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::max(0, std::atoi(argv[i + 1]));
        if (option == "--idle") idle = value;
        if (option == "--slow") slow = value;
        if (option == "--flood") flood = std::min(value, 200);
        if (option == "--seconds") seconds = std::clamp(value, 1, 60);
    }
    const std::size_t files = services::RaiseOpenFileLimit();
    std::printf("open-file limit %zu; %u cores\n", files, std::thread::hardware_concurrency());

    korvane::testing::TempFolder folder;
    services::cloud::CloudStore store(folder / "cloud.db");
    store.AddAccount("bench", services::cloud::HashPassword(kPassword), "bench-korvane-id-00001");
    services::cloud::CloudServer server(store, {});
    const int port = server.Bind("127.0.0.1", 0);
    if (port < 0) {
        std::fprintf(stderr, "cannot bind a loopback port\n");
        return 2;
    }
    korvane::testing::ServerThread running([&] { return server.Run(); }, [&] { return server.IsRunning(); },
                                           [&] { server.Stop(); });
    bool ok = Report("first report (the login is hashed)", TimedReport(port));
    ok = Report("report, login cached", TimedReport(port)) && ok;

    {
        std::vector<int> idlers;
        for (int i = 0; i < idle; ++i)
            if (const int sock = Connect(port); sock >= 0) idlers.push_back(sock);
        std::this_thread::sleep_for(200ms);  // let the service take them all in
        char phase[96];
        std::snprintf(phase, sizeof phase, "report with %zu idle connections", idlers.size());
        ok = Report(phase, TimedReport(port)) && ok;
        int closed = 0;
        for (const int sock : idlers) {
            pollfd fd{sock, POLLIN, 0};
            if (::poll(&fd, 1, 0) > 0) ++closed;
            ::close(sock);
        }
        std::printf("  (the service had closed %d of them at once)\n", closed);
    }

    {
        std::atomic<bool> done{false};
        std::atomic<int> started{0};
        std::jthread trickler([&] {
            std::vector<int> socks;
            const std::string start =
                std::string("GET ") + std::string(kReportPath) + "?UserID=x HTTP/1.1\r\n";
            for (int i = 0; i < slow; ++i) {
                const int sock = Connect(port);
                if (sock < 0) continue;
                (void)::send(sock, start.data(), start.size(), MSG_NOSIGNAL);
                socks.push_back(sock);
            }
            started = static_cast<int>(socks.size());
            for (int line = 0; !done && line < 600; ++line) {  // at most a minute
                const std::string header = "X-Trickle-" + std::to_string(line) + ": still coming\r\n";
                for (const int sock : socks) (void)::send(sock, header.data(), header.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(100ms);
            }
            for (const int sock : socks) ::close(sock);
        });
        while (started == 0) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(1s);
        char phase[96];
        std::snprintf(phase, sizeof phase, "report with %d slow clients", started.load());
        ok = Report(phase, TimedReport(port)) && ok;
        done = true;
    }

    {
        std::atomic<bool> done{false};
        std::map<int, int> statuses;
        std::mutex statusMutex;
        long highest = ResidentKiB();
        std::vector<std::jthread> attackers;
        for (int i = 0; i < flood; ++i) {
            attackers.emplace_back([&, i] {
                const std::string source = "127.0.0." + std::to_string(10 + i);
                for (int k = 0; !done && k < 10'000; ++k) {
                    const int status = Ask(
                        port, ReportTarget("user" + std::to_string(i * 10'000 + k), "wrong"), source.c_str());
                    const std::lock_guard lock(statusMutex);
                    ++statuses[status];
                }
            });
        }
        std::vector<Latency> during;
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            during.push_back(TimedReport(port));
            highest = std::max(highest, ResidentKiB());
            std::this_thread::sleep_for(100ms);
        }
        done = true;
        attackers.clear();
        std::sort(during.begin(), during.end(),
                  [](const Latency& a, const Latency& b) { return a.millis < b.millis; });
        const bool allServed =
            std::all_of(during.begin(), during.end(), [](const Latency& l) { return l.status == 200; });
        std::printf("%-44s %8.1f ms median, %.1f ms slowest (%zu requests, %s)\n",
                    ("report during a wrong-password flood of " + std::to_string(flood) + " clients").c_str(),
                    during[during.size() / 2].millis, during.back().millis, during.size(),
                    allServed ? "all 200" : "SOME FAILED");
        ok = allServed && ok;
        std::printf("  largest resident memory during the flood: %.1f MiB\n",
                    static_cast<double>(highest) / 1024);
        std::printf("  flood answers:");
        for (const auto& [status, count] : statuses) std::printf(" %d×HTTP %d", count, status);
        std::printf("\n");
    }
    return ok ? 0 : 1;
}
