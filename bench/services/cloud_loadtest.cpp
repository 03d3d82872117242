// The cloud report service under the loads that used to starve it, on loopback: how long a dashboard's
// report request (a cached login) takes while 1,000 idle connections are open, while 300 clients trickle
// their requests, and while 64 clients from 64 loopback addresses send wrong passwords; with the largest
// resident memory of this process (service and clients) during the flood; and how long reports take, from
// the attackers' own address and from another, while 300 clients send the heads of requests whose bodies
// never come (chunked, other codings, a space before the colon, huge lengths, a percent-encoded path, bare
// LF line ends) and then a byte a second, reconnecting once answered. Every phase is bounded in time and the
// program ends by itself; exit status 1 when a report request failed. Usage:
//   cloud_loadtest [--idle N] [--slow N] [--bodies N] [--flood N] [--seconds S]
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "common/CloudPaths.h"
#include "services/cloud/CloudServer.h"
#include "services/cloud/CloudStore.h"
#include "services/cloud/Passwords.h"
#include "services/common/LimitedServer.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"

namespace {

using korvane::bench::Ask;
using korvane::bench::Connect;

using namespace korvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPassword = "a correct password";

std::string ReportTarget(const std::string& user, const std::string& password) {
    // The values are plain ASCII apart from the selectors, sent percent-encoded as the application does.
    return std::string(kReportPath) + "?KorvaneID=bench-korvane-id-00001&UserID=" + user +
           "&UserPWD=" + password + "&StockType=%E5%85%A8%E9%83%A8&ForecastType=%E5%85%A8%E9%83%A8";
}

struct Latency {
    double millis = 0;
    int status = 0;
};

Latency TimedReport(int port, const char* source = "127.0.0.1") {
    const auto start = Clock::now();
    const int status = Ask(port, ReportTarget("bench", "a%20correct%20password"), source);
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

// The status of an answer that has come on `sock`, -1 while none has (and the connection is open), 0 when it
// closed without one.
int AnswerOn(int sock) {
    pollfd fd{sock, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return -1;
    char buffer[512];
    const ssize_t n = ::recv(sock, buffer, sizeof buffer - 1, MSG_DONTWAIT);
    if (n <= 0) return 0;
    buffer[n] = '\0';
    return std::strncmp(buffer, "HTTP/1.1 ", 9) == 0 ? std::atoi(buffer + 9) : 0;
}

void PrintLatencies(const std::string& phase, std::vector<Latency> latencies) {
    std::sort(latencies.begin(), latencies.end(),
              [](const Latency& a, const Latency& b) { return a.millis < b.millis; });
    const auto served =
        std::count_if(latencies.begin(), latencies.end(), [](const Latency& l) { return l.status == 200; });
    std::printf("%-44s %8.1f ms median, %.1f ms slowest (%zd of %zu answered 200)\n", phase.c_str(),
                latencies.empty() ? 0.0 : latencies[latencies.size() / 2].millis,
                latencies.empty() ? 0.0 : latencies.back().millis, served, latencies.size());
}

// `clients` connections from 127.0.0.1 send the head of a login whose body is framed in one of the ways
// below and then a byte a second; one that is answered reconnects with the same head at the next second.
// Meanwhile reports are asked for every 100 ms, in turn from 127.0.0.1 and from 127.0.0.2, for `seconds`.
bool SlowBodies(int port, int clients, int seconds) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1\r\n";
    const std::string login = std::string(kLoginPath);
    const std::vector<std::pair<const char*, std::string>> shapes = {
        {"chunked", "POST " + login + " HTTP/1.1\r\n" + form + "Transfer-Encoding: chunked\r\n\r\n"},
        {"xchunked", "POST " + login + " HTTP/1.1\r\n" + form + "Transfer-Encoding: xchunked\r\n\r\n"},
        {"gzip, chunked",
         "POST " + login + " HTTP/1.1\r\n" + form + "Transfer-Encoding: gzip, chunked\r\n\r\n"},
        {"space before colon", "POST " + login + " HTTP/1.1\r\n" + form + "Content-Length : 60\r\n\r\n"},
        {"huge length",
         "POST " + login + " HTTP/1.1\r\n" + form + "Content-Length: 999999999999999999\r\n\r\n"},
        {"percent-encoded path", "POST /WS%4Cogin.asp HTTP/1.1\r\n" + form + "Content-Length: 60\r\n\r\n"},
        {"length, body late", "POST " + login + " HTTP/1.1\r\n" + form + "Content-Length: 60\r\n\r\n"},
        {"bare LF", "POST " + login + " HTTP/1.1\nHost: 127.0.0.1\nContent-Length: 60\n\n"},
    };
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::map<std::string, std::map<int, int>> outcomes;  // shape -> status -> count (thread below)
    std::jthread attacker([&] {
        struct Slot {
            std::size_t shape;
            int sock;
        };
        std::vector<Slot> slots;
        const auto open = [&](std::size_t shape) {
            const int sock = Connect(port);
            if (sock >= 0)
                (void)::send(sock, shapes[shape].second.data(), shapes[shape].second.size(), MSG_NOSIGNAL);
            return sock;
        };
        for (int i = 0; i < clients; ++i) {
            const std::size_t shape = static_cast<std::size_t>(i) % shapes.size();
            slots.push_back({shape, open(shape)});
        }
        started = clients;
        for (int tick = 0; !done && tick < 2 * seconds + 30; ++tick) {
            const auto next = Clock::now() + 1s;
            while (!done && Clock::now() < next) std::this_thread::sleep_for(20ms);
            for (Slot& slot : slots) {
                const int status = slot.sock < 0 ? 0 : AnswerOn(slot.sock);
                if (status < 0) {
                    (void)::send(slot.sock, "x", 1, MSG_NOSIGNAL);
                    continue;
                }
                ++outcomes[shapes[slot.shape].first][status];
                if (slot.sock >= 0) ::close(slot.sock);
                slot.sock = open(slot.shape);
            }
        }
        for (const Slot& slot : slots) {
            if (slot.sock < 0) continue;
            ++outcomes[shapes[slot.shape].first][-1];
            ::close(slot.sock);
        }
    });
    while (started == 0) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);
    std::vector<Latency> same, other;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; Clock::now() < until; ++i) {
        if (i % 2 == 0) {
            same.push_back(TimedReport(port, "127.0.0.1"));
        } else {
            other.push_back(TimedReport(port, "127.0.0.2"));
        }
        std::this_thread::sleep_for(100ms);
    }
    done = true;
    attacker.join();
    PrintLatencies("report, " + std::to_string(clients) + " slow bodies, same address", same);
    PrintLatencies("report, " + std::to_string(clients) + " slow bodies, other address", other);
    std::printf("  slow bodies' outcomes (-1: still open at the end, 0: closed without an answer):\n");
    for (const auto& [shape, statuses] : outcomes) {
        std::printf("    %-22s", shape.c_str());
        for (const auto& [status, count] : statuses) std::printf(" %d×%d", count, status);
        std::printf("\n");
    }
    const auto allServed = [](const std::vector<Latency>& l) {
        return std::all_of(l.begin(), l.end(), [](const Latency& x) { return x.status == 200; });
    };
    return allServed(same) && allServed(other);
}

}  // namespace

int main(int argc, char** argv) {
    int idle = 1000, slow = 300, bodies = 300, flood = 64, seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::max(0, std::atoi(argv[i + 1]));
        if (option == "--idle") idle = value;
        if (option == "--slow") slow = value;
        if (option == "--bodies") bodies = std::min(value, 2000);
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

    ok = SlowBodies(port, bodies, seconds) && ok;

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
