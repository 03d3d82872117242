#pragma once

#include <chrono>
#include <cstddef>

namespace korvane::services {

// Bounds that keep slow, silent or greedy clients from holding a service's other clients up. Every
// service of Korvane serves with the same defaults (see LimitedServer).
struct ServerLimits {
    // A whole request (request line, headers and body) must have arrived this long after its first byte,
    // however slowly its bytes trickle in; a late one is answered 408 and its connection closed.
    std::chrono::milliseconds requestDeadline{10'000};
    // How long a connection may wait for its first request, or a kept-alive one for its next.
    std::chrono::milliseconds idleTimeout{5'000};
    // A whole answer must have been taken by the client this long after it starts...
    std::chrono::milliseconds responseDeadline{30'000};
    // ...and the client may not stop taking it for longer than this at a time.
    std::chrono::milliseconds writeStall{5'000};
    // Requests served on one kept-alive connection before it is closed.
    std::size_t maxRequestsPerConnection = 100;
    // Connections served at once, each by a worker thread of its own, started as connections come; more
    // wait until a worker is free.
    std::size_t maxWorkers = 128;
    // Largest head (request line and headers) and body of a request in bytes; a larger head is answered
    // 431, a larger body 413.
    std::size_t maxHeadBytes = 64 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
};

}  // namespace korvane::services
