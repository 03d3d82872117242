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
    // How long a connection may wait for its first request, or a kept-alive one for its next, counted from
    // when it was accepted (or its last answer was sent); a silent connection is then closed.
    std::chrono::milliseconds idleTimeout{5'000};
    // A whole answer must have been taken by the client this long after it starts...
    std::chrono::milliseconds responseDeadline{30'000};
    // ...and the client may not stop taking it for longer than this at a time.
    std::chrono::milliseconds writeStall{5'000};
    // Requests served on one kept-alive connection before it is closed.
    std::size_t maxRequestsPerConnection = 100;
    // Requests served at once, each by a worker thread of its own, started as requests come.
    std::size_t maxWorkers = 128;
    // Requests that have arrived whole and wait for a worker; one more is answered 503 at once.
    std::size_t maxQueued = 256;
    // Connections open at once, and from one client address. Connections that have not yet sent a whole
    // request wait without a worker; one over either cap closes the oldest of them (of that address for the
    // second cap) at once, or is itself closed at once when every open connection is being served.
    std::size_t maxConnections = 1024;
    std::size_t maxConnectionsPerAddress = 256;
    // Largest head (request line and headers) and body of a request in bytes; a larger head is answered
    // 431, a larger body 413.
    std::size_t maxHeadBytes = 64 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
};

}  // namespace korvane::services
