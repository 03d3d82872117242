#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::marketdata {

// How long one request may take, and when to give it up: the limits keep a dead or stalled service
// from holding a caller long; a stop request (a closing window) ends the transfer within a second.
struct HttpLimits {
    std::chrono::milliseconds connect{5000};  // to establish the connection
    std::chrono::milliseconds total{30000};   // for the whole request, reply included
    std::stop_token stop{};
};

// The largest reply a request reads; a larger one is abandoned (HttpFailure::TooLarge).
inline constexpr std::size_t kMaxHttpReplyBytes = 64u << 20;

// Why a request got no complete HTTP reply.
enum class HttpFailure {
    None,
    InvalidAddress,    // not an http:// or https:// address curl accepts
    ConnectionFailed,  // no connection (service down, wrong port)
    HostNotFound,      // the address names a host that cannot be found
    TimedOut,          // a time limit passed
    Stopped,           // a stop was requested
    TransferBroken,    // the connection broke off while the reply was arriving
    TooLarge,          // the reply passed the size limit and was abandoned
    NotHttp,           // the peer answered with something that is not HTTP
};

// One request's outcome, returned by value. `status` and `body` hold what arrived, also after a failure.
struct HttpOutcome {
    HttpFailure failure = HttpFailure::None;
    long status = 0;     // the HTTP status, 0 when none arrived
    std::string body;    // the reply body (what arrived)
    std::string detail;  // libcurl's own words on a failure; never contains the query
    bool ok() const noexcept { return failure == HttpFailure::None; }
};

// The class of failure of a libcurl result code (a CURLcode; CURLE_OK is None). `requestSent`: the request
// had gone out when curl gave up; `overflow`: the reply passed kMaxHttpReplyBytes (curl then reports a
// write error of ours).
HttpFailure HttpFailureOfCurlCode(int code, bool requestSent, bool overflow) noexcept;

// One GET, answered where it was sent (no redirects), with no proxy for loopback addresses.
HttpOutcome HttpGet(std::string_view url, const HttpLimits& limits = {});

// One POST of an application/x-www-form-urlencoded body.
HttpOutcome HttpPostForm(std::string_view url, std::string_view body, const HttpLimits& limits = {});

// "key=value&key=value", every key and value percent-encoded as UTF-8.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace korvane::marketdata
