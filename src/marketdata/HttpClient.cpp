/*
 * Runs single HTTP GET and form POST requests through libcurl's easy interface. HttpGet() and
 * HttpPostForm() both go to Perform(), which rejects non-http addresses and already stopped
 * requests, then sets up a fresh handle with timeouts, no redirects and a size-capped body sink,
 * and polls the caller's stop token from curl's progress callback. Whatever arrived is kept in the
 * outcome; on failure HttpFailureOfCurlCode() turns curl's result code into a failure class.
 * FormEncode() builds the POST bodies.
 */
#include "marketdata/HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "marketdata/KlineRequest.h"

namespace korvane::marketdata {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// call_once runs the initialisation exactly once, even when several worker threads make their
// first request together.
void EnsureCurlInitialised() {
    // Global initialisation once, before any handle exists, whatever thread comes first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    bool overflow = false;
};

// A nonzero return aborts the transfer; curl reports that as CURLE_ABORTED_BY_CALLBACK, which maps
// to Stopped.
extern "C" int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

extern "C" std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // Checked before appending, so the body never grows past kMaxHttpReplyBytes; the overflow flag
    // tells this write error apart from others.
    if (sink->body.size() + bytes > kMaxHttpReplyBytes) {
        sink->overflow = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, bytes);
    return bytes;
}

HttpOutcome Perform(std::string_view url, const std::string* postBody, const HttpLimits& limits) {
    HttpOutcome outcome;
    // substr clamps to the string's length, so a shorter address simply fails the comparison.
    if (url.substr(0, 7) != "http://" && url.substr(0, 8) != "https://") {
        outcome.failure = HttpFailure::InvalidAddress;
        outcome.detail = "地址应以 http:// 或 https:// 开头";
        return outcome;
    }
    // A stop requested before the call returns at once, without touching curl.
    if (limits.stop.stop_requested()) {
        outcome.failure = HttpFailure::Stopped;
        outcome.detail = "请求已取消";
        return outcome;
    }
    EnsureCurlInitialised();
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        outcome.failure = HttpFailure::ConnectionFailed;
        outcome.detail = "无法初始化网络连接（libcurl）";
        return outcome;
    }
    // curl needs a null-terminated URL and a string_view need not be one; the copy lives until the
    // transfer ends.
    const std::string address(url);
    Sink sink;
    // Zeroed, so an empty first byte means curl wrote no message.
    char curlError[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    if (postBody) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // curl reads the body from this pointer during the transfer without copying it, so
        // *postBody must outlive curl_easy_perform.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // answered where it was sent
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);        // requests run on worker threads
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");  // local services are never proxied
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Korvane");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // A default stop_token has no stop state; in that case no progress callback is set.
    if (limits.stop.stop_possible()) {
        // curl asks at least about once a second, also while the peer is silent.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckStop);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &limits.stop);
    }

    const CURLcode rc = curl_easy_perform(h);
    // Read even after a failure; the status stays 0 when no reply line arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
    long requestBytes = 0;
    // A request size above zero means the request went out, which splits
    // CURLE_UNSUPPORTED_PROTOCOL into NotHttp or InvalidAddress.
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
    outcome.body = std::move(sink.body);
    if (rc == CURLE_OK) return outcome;
    // The library's own words, for whoever reads the message closely; the message leads with ours.
    outcome.detail = curlError[0] ? curlError : curl_easy_strerror(rc);
    outcome.failure = HttpFailureOfCurlCode(rc, requestBytes > 0, sink.overflow);
    return outcome;
}

}  // namespace

HttpFailure HttpFailureOfCurlCode(int code, bool requestSent, bool overflow) noexcept {
    switch (static_cast<CURLcode>(code)) {
        case CURLE_OK:
            return HttpFailure::None;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::TimedOut;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpFailure::Stopped;
        case CURLE_COULDNT_CONNECT:
            return HttpFailure::ConnectionFailed;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailure::HostNotFound;
        case CURLE_URL_MALFORMAT:
            return HttpFailure::InvalidAddress;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Once the request has gone out, an unsupported protocol is the reply's: its first line is no
            // HTTP status line (curl takes such a reply for HTTP/0.9 and refuses it).
            return requestSent ? HttpFailure::NotHttp : HttpFailure::InvalidAddress;
        case CURLE_WEIRD_SERVER_REPLY:
            return HttpFailure::NotHttp;
        case CURLE_WRITE_ERROR:
            return overflow ? HttpFailure::TooLarge : HttpFailure::TransferBroken;
        default:
            return HttpFailure::TransferBroken;
    }
}

HttpOutcome HttpGet(std::string_view url, const HttpLimits& limits) {
    return Perform(url, nullptr, limits);
}

HttpOutcome HttpPostForm(std::string_view url, std::string_view body, const HttpLimits& limits) {
    // An owned copy for Perform to hand to curl; it lives until Perform returns.
    const std::string copy(body);
    return Perform(url, &copy, limits);
}

// Pairs keep their order and are joined with '&'; an empty list gives an empty string.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!out.empty()) out += '&';
        out += PercentEncode(key);
        out += '=';
        out += PercentEncode(value);
    }
    return out;
}

}  // namespace korvane::marketdata
