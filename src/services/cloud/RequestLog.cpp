#include "services/cloud/RequestLog.h"

#include <algorithm>
#include <iterator>

#include "common/CloudPaths.h"
#include "common/Utf8.h"

namespace korvane::services::cloud {

namespace {

// A peer address as the socket layer gives it: digits, hex digits, dots and colons (IPv6, perhaps with a
// zone). Anything else is not shown, so a line can always be read back.
bool IsAddress(std::string_view address) {
    return !address.empty() && address.size() <= 64 &&
           std::all_of(address.begin(), address.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '.' || c == ':' || c == '%';
           });
}

std::string ShownAddress(std::string_view address) {
    return IsAddress(address) ? std::string(address) : std::string("(未知地址)");
}

}  // namespace

RequestLog::RequestLog(Sink sink, Clock clock, std::chrono::steady_clock::duration window)
    : m_sink(std::move(sink)), m_clock(std::move(clock)), m_window(window) {
    if (!m_clock) m_clock = [] { return std::chrono::steady_clock::now(); };
}

RequestLog::~RequestLog() {
    const std::lock_guard lock(m_mutex);
    Flush(m_clock(), true);
}

std::string RequestLog::Line(std::string_view address, std::string_view method, std::string_view version,
                             std::string_view path, int status) {
    // Only a request line the library could read names its method and path; anything else, which may hold
    // a password or escape codes for the terminal, is shown as a fixed token.
    static constexpr std::string_view kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    const bool readable = std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods) &&
                          (version == "HTTP/1.1" || version == "HTTP/1.0") && path.starts_with('/');
    const std::string from = ShownAddress(address) + " ";
    if (!readable) return from + "(无法解析的请求) " + std::to_string(status);
    // Any other path is the client's own text, which may hold a KorvaneID or a password put in the wrong
    // place (an escaped '?' leaves the query in the path).
    static constexpr std::string_view kPaths[] = {kReportPath, kForecastUploadPath, kTestUploadPath,
                                                  kRegisterPath, kLoginPath};
    const bool served = std::find(std::begin(kPaths), std::end(kPaths), path) != std::end(kPaths);
    return from + std::string(method) + " " + (served ? std::string(path) : std::string("(其他路径)")) + " " +
           std::to_string(status);
}

std::string RequestLog::RepeatLine(const Key& key, std::int64_t repeats) {
    const int status = std::get<1>(key);
    return ShownAddress(std::get<0>(key)) +
           (status == 0 ? std::string(" 同样的错误") : " 同样的拒绝（" + std::to_string(status) + "）") +
           "又有 " + std::to_string(repeats) + " 次";
}

void RequestLog::Flush(std::chrono::steady_clock::time_point now, bool all) {
    for (auto it = m_counts.begin(); it != m_counts.end();) {
        if (!all && now - it->second.firstAt < m_window) {
            ++it;
            continue;
        }
        if (it->second.repeats > 0) m_sink(RepeatLine(it->first, it->second.repeats));
        it = m_counts.erase(it);
    }
}

void RequestLog::Answered(std::string_view address, std::string_view method, std::string_view version,
                          std::string_view path, int status, std::string_view reason) {
    const std::string line = Line(address, method, version, path, status);
    const std::lock_guard lock(m_mutex);
    if (status < 400) {
        Flush(m_clock(), false);
        m_sink(line);
        return;
    }
    Record({std::string(address), status, std::string(reason)}, line);
}

void RequestLog::Failed(std::string_view address, std::string_view what) {
    const std::string line = ShownAddress(address) + " 错误：" + QuoteForMessage(what, 400);
    const std::lock_guard lock(m_mutex);
    Record({std::string(address), 0, std::string(what)}, line);
}

void RequestLog::Record(Key key, const std::string& line) {
    const auto now = m_clock();
    Flush(now, false);
    if (const auto it = m_counts.find(key); it != m_counts.end()) {
        ++it->second.repeats;
        return;
    }
    // Many addresses at once would make the counts themselves the flood.
    if (m_counts.size() >= kMaxOpenCounts) Flush(now, true);
    m_counts.emplace(std::move(key), Count{now, 0});
    m_sink(line);
}

}  // namespace korvane::services::cloud
