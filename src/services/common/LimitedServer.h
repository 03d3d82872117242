#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

#include "services/common/ServerLimits.h"
#include "services/common/UniqueFd.h"

namespace korvane::services {

// An httplib::Server held to ServerLimits. cpp-httplib 0.11 serves each connection on one of a fixed
// pool of eight threads and times out single reads only, so eight clients that send a header line every
// few seconds would hold every other request up for as long as they like. This server instead
//  - serves each connection on a worker of its own, started as needed up to ServerLimits::maxWorkers;
//  - holds each request to its deadline from its first byte, and each answer to its own;
//  - answers a late request 408, one with too large a head 431 and too large a body 413 itself, and then
//    closes the connection;
//  - binds without SO_REUSEPORT (a port already served cannot be bound twice) and with a long listen
//    queue, so that a burst of clients is not left waiting for SYN retries;
//  - closes the connections it serves when stopped: at once, or for an answer being sent to a client
//    that takes nothing, within ServerLimits::writeStall.
// Routes and handlers are set on it as on any httplib::Server; bind and serve with Bind, Run and Stop.
class LimitedServer : public httplib::Server {
public:
    explicit LimitedServer(ServerLimits limits = {});
    ~LimitedServer() override;
    LimitedServer(const LimitedServer&) = delete;
    LimitedServer& operator=(const LimitedServer&) = delete;

    // Binds and starts listening on `host`; port 0 picks a free port. Returns the port, or -1 when the
    // address cannot be bound. Connections made after this call wait until Run accepts them.
    int Bind(const std::string& host, int port);

    // Serves until Stop. Returns false when it could not start (not bound, or already stopped).
    bool Run();

    // Makes Run return and closes every connection in progress (see above). Any thread; a stopped server
    // does not serve again.
    void Stop();

    const ServerLimits& Limits() const noexcept { return m_limits; }

    // The route pattern (a regular expression) that matches exactly `path`, such as
    // "/stock/flash_hq/kline_data.php".
    static std::string ExactPath(std::string_view path);

private:
    bool process_and_close_socket(socket_t sock) override;

    const ServerLimits m_limits;
    const UniqueFd m_wake;  // eventfd that becomes readable, for good, when the server stops
    std::atomic<bool> m_stopping{false};
};

}  // namespace korvane::services
