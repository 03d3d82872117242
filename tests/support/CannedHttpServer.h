#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/ServerThread.h"

namespace korvane::testing {

// An HTTP server on a free loopback port that answers every GET with whatever the test prescribes, and
// remembers what it was asked. Lets a client be tested without the service it normally talks to.
class CannedHttpServer {
public:
    enum class Mode {
        Whole,              // the whole body
        BreakOffAfterHalf,  // half of the body, then the connection drops
        Stall,              // nothing until the server stops
    };

    CannedHttpServer() {
        m_http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            m_path = req.path;
            m_params = req.params;
            ++m_requests;
            m_arrived.notify_all();
            res.status = m_status;
            if (m_mode == Mode::Stall)
                m_released.wait_for(lock, std::chrono::seconds(10), [this] { return m_release; });
            if (m_mode == Mode::BreakOffAfterHalf) {
                res.set_content_provider(m_body.size(), m_contentType.c_str(),
                                         [half = m_body.substr(0, m_body.size() / 2)](
                                             std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             if (offset > 0) return false;  // drop the connection
                                             sink.write(half.data(), half.size());
                                             return true;
                                         });
                return;
            }
            res.set_content(m_body, m_contentType.c_str());
        });
        m_port = m_http.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) throw std::runtime_error("the canned server cannot bind a loopback port");
        m_running = std::make_unique<ServerThread>([this] { return m_http.listen_after_bind(); },
                                                   [this] { return m_http.is_running(); },
                                                   [this] {
                                                       {
                                                           std::lock_guard lock(m_mutex);
                                                           m_release = true;
                                                       }
                                                       m_released.notify_all();
                                                       m_http.stop();
                                                   });
    }

    // What every following request gets.
    void Answer(int status, std::string body, Mode mode = Mode::Whole,
                std::string contentType = "application/xml; charset=utf-8") {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
        m_mode = mode;
        m_contentType = std::move(contentType);
    }

    // How many requests have arrived.
    int Requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Path and query parameters of the last request.
    std::string ReceivedPath() {
        std::lock_guard lock(m_mutex);
        return m_path;
    }
    httplib::Params ReceivedParams() {
        std::lock_guard lock(m_mutex);
        return m_params;
    }

    // Waits until `count` requests have arrived since the server started; false if they have not after
    // ten seconds.
    bool WaitForRequests(int count) {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_requests >= count; });
    }

    int Port() const noexcept { return m_port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    httplib::Server m_http;
    int m_port = 0;
    int m_status = 200;
    std::string m_body;
    std::string m_contentType;
    Mode m_mode = Mode::Whole;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    std::condition_variable m_arrived;
    int m_requests = 0;
    std::string m_path;
    httplib::Params m_params;
    std::unique_ptr<ServerThread> m_running;  // last: stops before the rest goes
};

}  // namespace korvane::testing
