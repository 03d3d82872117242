#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace korvane::testing {

// Runs a bound server's accept loop on a thread for the lifetime of the object and stops it on
// destruction. Start returns once the loop runs, polling with a bounded wait instead of sleeping blindly.
class ServerThread {
public:
    ServerThread(std::function<bool()> run, std::function<bool()> isRunning, std::function<void()> stop)
        : m_stop(std::move(stop)), m_thread([run = std::move(run)] { run(); }) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!isRunning()) {
            if (std::chrono::steady_clock::now() > deadline) {
                m_stop();
                throw std::runtime_error("test server did not start within 10 s");
            }
            std::this_thread::yield();
        }
    }
    ~ServerThread() { m_stop(); }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

private:
    std::function<void()> m_stop;
    std::jthread m_thread;  // declared last: joined before m_stop goes away
};

}  // namespace korvane::testing
