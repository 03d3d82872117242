#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "services/common/ServerLimits.h"
#include "services/common/UniqueFd.h"

namespace korvane::services {

// An httplib::Server held to ServerLimits. cpp-httplib 0.11 serves each connection on one of a fixed
// pool of eight threads and times out single reads only, so eight clients that send a header line every
// few seconds would hold every other request up for as long as they like. This server instead
//  - lets connections wait for their request in one poll loop without a worker, and reads there the whole
//    request, head and body, before a worker sees it: silent and trickling clients cost a file descriptor
//    and a buffer, never a worker, however the request is spelled. A worker never reads from the socket;
//  - refuses in that loop, as soon as the bytes show it, what cannot become a request it serves: a line
//    that ends in a bare LF (400), a header name followed by white space or a line without a colon (400),
//    a Transfer-Encoding (411 for chunked, 501 for other codings, 400 beside a Content-Length), a
//    Content-Length that is repeated or no number (400) or over the body limit (413), a body on a GET (400),
//    a POST to a form route without a length (411), too large a head (431) and a late request (408);
//  - hands each complete request to a worker, started as needed up to ServerLimits::maxWorkers; at most
//    ServerLimits::maxQueued complete requests wait for one, more are answered 503 at once;
//  - caps open connections in all and per client address, closing the oldest waiting one at once;
//  - holds each request to its deadline from its first byte, and each answer to its own, however long the
//    connection waited; a connection silent for ServerLimits::idleTimeout is closed;
//  - answers a path without a route 404 and a method the path does not take 405 as soon as the head is
//    in, without waiting for a body;
//  - closes the connection after every answer of 400 or above, so that bytes of a refused request are
//    never read as the next one;
//  - binds without SO_REUSEPORT (a port already served cannot be bound twice) and with a long listen
//    queue, so that a burst of clients is not left waiting for SYN retries;
//  - closes the connections it serves when stopped: at once, or for an answer being sent to a client
//    that takes nothing, within ServerLimits::writeStall.
// Routes are set with Route (not Get or Post); error and exception handlers and the logger as on any
// httplib::Server; the refusals of the poll loop, which the library never sees, go to SetRefusalLogger.
// Bind and serve with Bind, Run and Stop.
class LimitedServer : public httplib::Server {
public:
    explicit LimitedServer(ServerLimits limits = {});
    ~LimitedServer() override;
    LimitedServer(const LimitedServer&) = delete;
    LimitedServer& operator=(const LimitedServer&) = delete;

    // Serves `method` ("GET" or "POST") at exactly `path`; a GET route answers HEAD too. Set routes before
    // Run.
    void Route(std::string_view method, std::string_view path, Handler handler);

    // Refuses (403) a request whose Host names anything but this server, as a request of a web page that
    // reached it through a name of its own site would, and a request whose Origin is not this server as
    // named by its Host, as a form posted by a page of another site would. The Host may be an IP address,
    // "localhost" or `boundName` (the name the server was bound to), with any port.
    void AcceptOnlyOwnHost(std::string boundName);

    // Writes this server's own refusals (400, 403) with their reason; by default as one line of text.
    using RefusalWriter = std::function<void(httplib::Response&, int status, const std::string& reason)>;
    void SetRefusalWriter(RefusalWriter writer);

    // Told of every request refused before it reached the library (408, 411, 413, 431, 400 for its
    // framing, 503): the client's address, the method, version and path (without the query) as far as
    // they arrived, "" for the rest, the status and the reason. Called on the server's own threads; set
    // before Run.
    using RefusalLogger =
        std::function<void(std::string_view address, std::string_view method, std::string_view version,
                           std::string_view path, int status, const std::string& reason)>;
    void SetRefusalLogger(RefusalLogger logger);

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

    class Hub;  // the waiting connections and the workers (LimitedServer.cpp)

private:
    bool process_and_close_socket(socket_t sock) override;
    std::optional<std::string> HostProblem(const httplib::Request& req) const;

    const ServerLimits m_limits;
    const UniqueFd m_wake;  // eventfd that becomes readable, for good, when the server stops
    std::atomic<bool> m_stopping{false};
    std::map<std::string, std::set<std::string>, std::less<>> m_routes;  // path -> methods
    bool m_ownHostOnly = false;
    std::string m_boundName;
    RefusalWriter m_refuse;
    RefusalLogger m_refusalLog;
    std::unique_ptr<Hub> m_hub;
};

// Raises this process's soft limit of open files to its hard limit, so that a service can hold as many
// connections as its limits allow. Returns the soft limit in force afterwards.
std::size_t RaiseOpenFileLimit();

}  // namespace korvane::services
