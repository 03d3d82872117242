#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace korvane::testing {

// A slow client on a thread of its own: connects to a loopback port, sends the start of a request and
// then one more header line every `interval`, never ending the request, until the server answers or
// closes the connection, or `giveUp` has passed since the start. Only loopback traffic, bounded in time.
class TricklingClient {
public:
    TricklingClient(int port, std::string start, std::chrono::milliseconds interval,
                    std::chrono::milliseconds giveUp)
        : m_thread([this, port, start = std::move(start), interval, giveUp] {
              Run(port, start, interval, giveUp);
          }) {}
    TricklingClient(const TricklingClient&) = delete;
    TricklingClient& operator=(const TricklingClient&) = delete;

    // Waits until the client has connected and sent the start of its request; false when it could not.
    bool WaitStarted() { return m_started.get_future().get(); }

    // Whether the server has answered or closed the connection by now.
    bool Ended() const noexcept { return m_ended; }

    // Waits for the end (giveUp at the latest) and returns what the server sent: empty when it closed the
    // connection without a word, "(gave up)" when the connection was still open at giveUp.
    std::string Answer() {
        if (m_thread.joinable()) m_thread.join();
        return m_answer;
    }

private:
    void Run(int port, const std::string& start, std::chrono::milliseconds interval,
             std::chrono::milliseconds giveUp) {
        const auto until = std::chrono::steady_clock::now() + giveUp;
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        struct Closer {
            int fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        } closer{sock};
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool connected =
            sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(sock, start.data(), start.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(start.size());
        m_started.set_value(connected);
        if (!connected) {
            m_answer = "(could not connect)";
            return;
        }
        for (int line = 0;; ++line) {
            pollfd fd{sock, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(interval.count())) > 0) break;  // an answer or the end
            if (std::chrono::steady_clock::now() >= until) {
                m_answer = "(gave up)";
                return;
            }
            const std::string header = "X-Trickle-" + std::to_string(line) + ": still coming\r\n";
            if (::send(sock, header.data(), header.size(), MSG_NOSIGNAL) < 0) break;
        }
        m_ended = true;
        // Read what the server says until it closes, within the same bound.
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd fd{sock, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            m_answer.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::promise<bool> m_started;
    std::atomic<bool> m_ended{false};
    std::string m_answer;   // written by the thread, read after joining it
    std::jthread m_thread;  // last: started once the rest exists; ends by giveUp at the latest
};

}  // namespace korvane::testing
