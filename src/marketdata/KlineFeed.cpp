/*
 * Turns one K-line request into a LoadResult and a filled DailySeries. LoadDailySeries checks the
 * base scheme and fetches the address from BuildKlineUrl through HttpGet, using the service's time
 * limits and stop token. On a whole reply it checks the status and parses the body; on a transport
 * failure it hands the outcome to FailedReplyResult. When a failed transfer still brought a 2xx
 * status and some body, the complete days in it are parsed first, and their count goes into the
 * message.
 */
#include "marketdata/KlineFeed.h"

#include <cstdio>

#include "common/Utf8.h"
#include "marketdata/HttpClient.h"
#include "marketdata/KlineReply.h"

namespace korvane::marketdata {

namespace {

std::string Seconds(std::chrono::milliseconds ms) {
    char buf[32];
    // "%g" drops a zero fraction: 5000 ms prints "5" and 1500 ms prints "1.5".
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ms.count()) / 1000.0);
    return buf;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so text shorter than the prefix compares unequal instead
    // of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// The library's words after ours, when it had any.
std::string Detail(const std::string& detail) {
    // An empty detail gives an empty string, so no empty brackets appear in the message.
    return detail.empty() ? std::string() : "（" + detail + "）";
}

}  // namespace

LoadResult FailedReplyResult(const KlineService& service, const HttpOutcome& reply,
                             std::optional<std::size_t> daysKept) {
    const std::string base = QuoteForMessage(service.base, 100);
    // Suffix naming how many days were read, e.g. 3 gives "，已读入前 3 天"; it is empty when no count
    // was passed.
    const std::string kept = daysKept ? "，已读入前 " + std::to_string(*daysKept) + " 天" : "";
    const std::string detail = Detail(reply.detail);
    switch (reply.failure) {
        case HttpFailure::NotHttp:
            // The address was fine; what answers there is not the K-line service, or not a working one.
            return LoadResult::Failure(LoadStatus::NotHttp, "K 线服务地址 " + base +
                                                                " 上的程序的应答不是有效的 HTTP" + detail +
                                                                "，那里运行的可能不是 K 线服务");
        case HttpFailure::TimedOut:
            // With a count, the reply had begun and the total limit is what ran out, so only that
            // limit is named; without one, both the connect and total limits are shown.
            return LoadResult::Failure(
                LoadStatus::TimedOut, daysKept ? "K 线服务 " + base + " 在 " + Seconds(service.totalTimeout) +
                                                     " 秒内没有传完应答" + kept + detail
                                               : "K 线服务 " + base + " 没有在限定时间内应答（连接 " +
                                                     Seconds(service.connectTimeout) + " 秒，总计 " +
                                                     Seconds(service.totalTimeout) + " 秒）" + detail);
        case HttpFailure::ConnectionFailed:
            return LoadResult::Failure(LoadStatus::ConnectionFailed,
                                       "无法连接 K 线服务 " + base + "，请确认服务已启动" + detail);
        // Gets the same status as a refused connection; only the message differs.
        case HttpFailure::HostNotFound:
            // A service that is down is not the trouble here: the address names no host this machine knows.
            return LoadResult::Failure(
                LoadStatus::ConnectionFailed,
                "无法连接 K 线服务 " + base + "：找不到这个主机，请检查 K 线服务地址（KlineBase）" + detail);
        case HttpFailure::InvalidAddress:
            return LoadResult::Failure(LoadStatus::InvalidSetting,
                                       "K 线服务地址（KlineBase）“" + base + "”无效" + detail);
        case HttpFailure::TooLarge:
            // The limit is shown in whole mebibytes by shifting out 20 bits, e.g. 16777216 bytes
            // prints 16; any remainder is dropped.
            return LoadResult::Failure(LoadStatus::TransferBroken,
                                       "K 线服务的应答超过 " + std::to_string(kMaxHttpReplyBytes >> 20) +
                                           " MB，不像是日线数据，已放弃" + kept);
        case HttpFailure::Stopped:
            return LoadResult::Failure(LoadStatus::Stopped, "K 线数据的下载已取消" + kept);
        case HttpFailure::TransferBroken:
        // TransferBroken and None share the cut-off message after the switch.
        case HttpFailure::None:
            break;
    }
    return LoadResult::Failure(LoadStatus::TransferBroken, "K 线服务的应答中途中断" + detail + kept);
}

LoadResult LoadDailySeries(const KlineService& service, std::string_view code, std::string_view endDate,
                           std::string_view beginDate, DailySeries& series) {
    // Clearing first means every return, including the early address check, leaves only this
    // call's days in `series`.
    series.Clear();
    if (!StartsWith(service.base, "http://") && !StartsWith(service.base, "https://"))
        return LoadResult::Failure(LoadStatus::InvalidSetting, "K 线服务地址（KlineBase）“" +
                                                                   QuoteForMessage(service.base, 100) +
                                                                   "”无效，应以 http:// 或 https:// 开头");

    const HttpOutcome reply = HttpGet(BuildKlineUrl(service.base, code, endDate, beginDate),
                                      {service.connectTimeout, service.totalTimeout, service.stop});
    if (reply.ok()) {
        // A non-2xx reply's body is not parsed as days; CheckHttpStatus reports it instead.
        if (LoadResult http = CheckHttpStatus(reply.status, reply.body); !http) return http;
        return AppendKlineDays(reply.body, series);
    }

    // A reply that started well and then stopped still yields the days that arrived complete.
    const bool partialReply = reply.status >= 200 && reply.status < 300 && !reply.body.empty();
    // The parse result is discarded because the transport failure is what gets reported; only the
    // count of appended days is kept.
    if (partialReply) (void)AppendKlineDays(reply.body, series);
    return FailedReplyResult(service, reply, partialReply ? std::optional(series.Size()) : std::nullopt);
}

}  // namespace korvane::marketdata
