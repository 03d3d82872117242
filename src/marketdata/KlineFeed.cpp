#include "marketdata/KlineFeed.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "common/Utf8.h"
#include "marketdata/KlineReply.h"

namespace korvane::marketdata {

namespace {

// A reply this large is not a day list; stop reading rather than fill memory.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

void EnsureCurlInitialised() {
    // Global initialisation once, before any handle exists, whatever thread loads first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    bool overflow = false;
};

extern "C" std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink->body.size() + bytes > kMaxReplyBytes) {
        sink->overflow = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, bytes);
    return bytes;
}

std::string Seconds(std::chrono::milliseconds ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ms.count()) / 1000.0);
    return buf;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

LoadResult LoadDailySeries(const KlineService& service, std::string_view code, std::string_view endDate,
                           std::string_view beginDate, DailySeries& series) {
    series.Clear();
    // The setting as it may be shown in a message.
    const std::string base = QuoteForMessage(service.base, 100);
    if (!StartsWith(service.base, "http://") && !StartsWith(service.base, "https://"))
        return LoadResult::Failure(LoadStatus::InvalidSetting, "K 线服务地址（KlineBase）“" + base +
                                                                   "”无效，应以 http:// 或 https:// 开头");

    EnsureCurlInitialised();
    CurlHandle curl(curl_easy_init());
    if (!curl) return LoadResult::Failure(LoadStatus::ConnectionFailed, "无法初始化网络连接（libcurl）");

    const std::string url = BuildKlineUrl(service.base, code, endDate, beginDate);
    Sink sink;
    char curlError[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // one GET, answered where it was sent
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);        // loads run on worker threads
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(service.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(service.totalTimeout.count()));
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");  // the local service is never proxied
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Korvane");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long requestBytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
    const std::string detail = curlError[0] ? curlError : curl_easy_strerror(rc);

    // Once the request has gone out, an unsupported protocol is the reply's: its first line is not an
    // HTTP status line (curl takes such a reply for HTTP/0.9 and refuses it). The address was fine; what
    // answers there is not the K-line service, or not a working one.
    if ((rc == CURLE_UNSUPPORTED_PROTOCOL && requestBytes > 0) || rc == CURLE_WEIRD_SERVER_REPLY)
        return LoadResult::Failure(LoadStatus::NotHttp, "K 线服务地址 " + base +
                                                            " 上的程序的应答不是有效的 HTTP（" + detail +
                                                            "），那里运行的可能不是 K 线服务");

    if (rc == CURLE_OK) {
        if (LoadResult http = CheckHttpStatus(status, sink.body); !http) return http;
        return AppendKlineDays(sink.body, series);
    }

    // A reply that started well and then stopped still yields the days that arrived complete.
    const bool partialReply = status >= 200 && status < 300 && !sink.body.empty();
    if (partialReply) (void)AppendKlineDays(sink.body, series);
    const std::string kept = partialReply ? "，已读入前 " + std::to_string(series.Size()) + " 天" : "";

    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return LoadResult::Failure(
                LoadStatus::TimedOut,
                partialReply
                    ? "K 线服务 " + base + " 在 " + Seconds(service.totalTimeout) + " 秒内没有传完应答" + kept
                    : "K 线服务 " + base + " 没有在限定时间内应答（连接 " + Seconds(service.connectTimeout) +
                          " 秒，总计 " + Seconds(service.totalTimeout) + " 秒）");
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return LoadResult::Failure(LoadStatus::ConnectionFailed,
                                       "无法连接 K 线服务 " + base + "，请确认服务已启动（" + detail + "）");
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return LoadResult::Failure(LoadStatus::InvalidSetting,
                                       "K 线服务地址（KlineBase）“" + base + "”无效（" + detail + "）");
        case CURLE_WRITE_ERROR:
            if (sink.overflow)
                return LoadResult::Failure(LoadStatus::TransferBroken,
                                           "K 线服务的应答超过 " + std::to_string(kMaxReplyBytes >> 20) +
                                               " MB，不像是日线数据，已放弃" + kept);
            [[fallthrough]];
        default:
            return LoadResult::Failure(LoadStatus::TransferBroken,
                                       "K 线服务的应答中途中断（" + detail + "）" + kept);
    }
}

}  // namespace korvane::marketdata
