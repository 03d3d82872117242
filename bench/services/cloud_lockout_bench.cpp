// The cloud report service under an attempt to lock a user out, on loopback: one address sends 5 wrong
// passwords a second for the victim's name, and 64 other addresses (127.0.0.2 to 127.0.0.65) flood wrong
// passwords, half of them for the victim's name; meanwhile the victim logs in with the right password every
// 2 s from its own address (each login checked afresh: its stored hash is renewed before each one, so the
// service's cache of logins does not help), and first-time logins of other accounts come from a clean
// address. Goals: every victim login answered 200 within 2 s, every first-time login within 5 s. Then, for
// as long again and without the flood, two guessers of the victim's name compare how many passwords they
// get checked: one guessing one after another, and 64 guessing in parallel from one address; the parallel
// one must get no more. Bounded in
// time; exit status 1 when a goal is missed. Usage:
//   cloud_lockout_bench [--seconds S] [--flood N] [--flood-rate R] [--first-logins N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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

using namespace korvane;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPassword = "victim's right password";
constexpr const char* kPasswordEncoded = "victim%27s%20right%20password";

// One report request on a fresh connection from `source`; the status, or 0 when no answer came in 30 s.
int Ask(int port, const std::string& user, const std::string& password, const std::string& source) {
    return bench::Ask(port,
                      std::string(kReportPath) + "?UserID=" + user + "&UserPWD=" + password +
                          "&StockType=%E5%85%A8%E9%83%A8&ForecastType=%E5%85%A8%E9%83%A8",
                      source);
}

struct Timed {
    double millis = 0;
    int status = 0;
};

Timed TimedAsk(int port, const std::string& user, const std::string& password, const std::string& source) {
    const auto start = Clock::now();
    const int status = Ask(port, user, password, source);
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), status};
}

// " 12×HTTP 200 3×HTTP 429" and so on.
std::string AnswersText(const std::map<int, int>& counts) {
    std::string text;
    for (const auto& [status, count] : counts)
        text.append(" ").append(std::to_string(count)).append("×HTTP ").append(std::to_string(status));
    return text.empty() ? " none" : text;
}

// Answers counted by status, from several threads.
class Tally {
public:
    void Add(int status) {
        const std::lock_guard lock(m_mutex);
        ++m_counts[status];
    }
    int Count(int status) {
        const std::lock_guard lock(m_mutex);
        const auto it = m_counts.find(status);
        return it == m_counts.end() ? 0 : it->second;
    }
    std::string Text() {
        const std::lock_guard lock(m_mutex);
        return AnswersText(m_counts);
    }

private:
    std::mutex m_mutex;
    std::map<int, int> m_counts;
};

// Prints the figures of one kind of login; true when all were 200 within `goal`.
bool Summarize(const char* what, std::vector<Timed> results, double goalMillis) {
    if (results.empty()) {
        std::printf("%-34s none\n", what);
        return false;
    }
    std::sort(results.begin(), results.end(),
              [](const Timed& a, const Timed& b) { return a.millis < b.millis; });
    const auto ok = std::count_if(results.begin(), results.end(),
                                  [&](const Timed& t) { return t.status == 200 && t.millis <= goalMillis; });
    std::map<int, int> statuses;
    for (const Timed& t : results) ++statuses[t.status];
    const std::string answers = AnswersText(statuses);
    std::printf("%-34s %zu logins, %ld within %.0f ms with 200; median %.1f ms, slowest %.1f ms;%s\n", what,
                results.size(), static_cast<long>(ok), goalMillis, results[results.size() / 2].millis,
                results.back().millis, answers.c_str());
    return ok == static_cast<long>(results.size());
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60, flood = 64, floodRate = 10, firstLogins = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::max(0, std::atoi(argv[i + 1]));
        if (option == "--seconds") seconds = std::clamp(value, 4, 120);
        if (option == "--flood") flood = std::min(value, 64);
        if (option == "--flood-rate") floodRate = std::clamp(value, 1, 100);
        if (option == "--first-logins") firstLogins = std::clamp(value, 1, 60);
    }
    const std::size_t files = services::RaiseOpenFileLimit();
    std::printf("open-file limit %zu; %u cores; %d s; flood of %d addresses, %d requests/s each\n", files,
                std::thread::hardware_concurrency(), seconds, flood, floodRate);

    korvane::testing::TempFolder folder;
    services::cloud::CloudStore store(folder / "cloud.db");
    // The victim's stored hash is renewed before each of its logins (same password, new salt), so that each
    // is checked afresh; the hashes are made beforehand, so that making them costs no time during the run.
    const int victimLogins = seconds / 2;
    std::vector<std::string> victimHashes;
    for (int i = 0; i <= victimLogins; ++i) victimHashes.push_back(services::cloud::HashPassword(kPassword));
    store.AddAccount("victim", victimHashes[0], "victim-korvane-id-0001");
    for (int i = 0; i < firstLogins; ++i)
        store.AddAccount("newcomer" + std::to_string(i), victimHashes[0],
                         "newcomer-korvane-id-" + std::to_string(1000 + i));
    services::cloud::CloudServer server(store, {});
    const int port = server.Bind("127.0.0.1", 0);
    if (port < 0) {
        std::fprintf(stderr, "cannot bind a loopback port\n");
        return 2;
    }
    korvane::testing::ServerThread running([&] { return server.Run(); }, [&] { return server.IsRunning(); },
                                           [&] { server.Stop(); });

    std::atomic<bool> done{false};
    Tally attackerAnswers, floodAnswers, sequentialAnswers, parallelAnswers;
    std::vector<std::jthread> attackers;
    // The attacker of the victim's name: 5 wrong passwords a second from its own address.
    attackers.emplace_back([&] {
        auto next = Clock::now();
        for (int k = 0; !done && k < 10 * seconds; ++k) {
            attackerAnswers.Add(Ask(port, "victim", "wrong" + std::to_string(k), "127.0.0.200"));
            next += 200ms;
            std::this_thread::sleep_until(next);
        }
    });
    // The flood: wrong passwords from 64 addresses, every other one for the victim's name.
    for (int i = 0; i < flood; ++i) {
        attackers.emplace_back([&, i] {
            const std::string source = "127.0.0." + std::to_string(2 + i);
            const auto pause = std::chrono::milliseconds(1000 / floodRate);
            auto next = Clock::now() + std::chrono::milliseconds(i * 1000 / std::max(1, flood) / floodRate);
            for (int k = 0; !done && k < floodRate * seconds; ++k) {
                std::this_thread::sleep_until(next);
                next += pause;
                const std::string user = k % 2 ? "victim" : "user" + std::to_string(i * 100'000 + k);
                floodAnswers.Add(Ask(port, user, "wrong" + std::to_string(k), source));
            }
        });
    }

    // The victim, every 2 s from its own address; and a first-time login now and then from a clean one.
    std::vector<Timed> victim, newcomers;
    std::jthread newcomerThread([&] {
        const auto spacing = std::chrono::milliseconds(seconds * 1000 / (firstLogins + 1));
        auto next = Clock::now() + spacing;
        for (int i = 0; i < firstLogins && !done; ++i) {
            std::this_thread::sleep_until(next);
            next += spacing;
            newcomers.push_back(
                TimedAsk(port, "newcomer" + std::to_string(i), kPasswordEncoded, "127.0.0.1"));
        }
    });
    const auto start = Clock::now();
    for (int i = 1; i <= victimLogins; ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(2 * i) - 1s);
        store.SetPasswordHash("victim", victimHashes[static_cast<std::size_t>(i)]);
        victim.push_back(TimedAsk(port, "victim", kPasswordEncoded, "127.0.0.70"));
    }
    newcomerThread.join();
    done = true;
    attackers.clear();

    done = false;
    // The guessers, alone: one after another as fast as answers come (at most 10 a second), and 64 in
    // parallel from one address, each at most 10 a second.
    attackers.emplace_back([&] {
        for (int k = 0; !done && k < 10 * seconds; ++k) {
            const auto next = Clock::now() + 100ms;
            sequentialAnswers.Add(Ask(port, "victim", "sequential" + std::to_string(k), "127.0.0.210"));
            std::this_thread::sleep_until(next);
        }
    });
    for (int i = 0; i < 64; ++i) {
        attackers.emplace_back([&, i] {
            for (int k = 0; !done && k < 10 * seconds; ++k) {
                const auto next = Clock::now() + 100ms;
                parallelAnswers.Add(
                    Ask(port, "victim", "parallel" + std::to_string(i * 1000 + k), "127.0.0.211"));
                std::this_thread::sleep_until(next);
            }
        });
    }

    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    done = true;
    attackers.clear();

    bool ok = Summarize("victim (right password, every 2 s)", victim, 2000);
    ok = Summarize("first-time logins", newcomers, 5000) && ok;
    std::printf("answers to the victim's attacker:  %s\n", attackerAnswers.Text().c_str());
    std::printf("answers to the flood:              %s\n", floodAnswers.Text().c_str());
    const int sequentialChecked = sequentialAnswers.Count(401), parallelChecked = parallelAnswers.Count(401);
    std::printf("one guesser, one after another:    %s (%d passwords checked)\n",
                sequentialAnswers.Text().c_str(), sequentialChecked);
    std::printf("64 guessers in parallel, 1 address:%s (%d passwords checked)\n",
                parallelAnswers.Text().c_str(), parallelChecked);
    ok = parallelChecked <= sequentialChecked && ok;
    std::printf("%s\n", ok ? "goals met" : "GOALS MISSED");
    return ok ? 0 : 1;
}
