#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace korvane::services::cloud {

// The service's log of answered requests: one line per request, starting with the client's address, then
// method, path and status. Never the query, a form field or a header, which carry KorvaneIDs and passwords.
// A refusal repeated from one address (same status and reason) within `window` after its first line is
// only counted, and the count written as one line once the window has passed (seen at the next request,
// or when the log is destroyed), so that a flood of refusals costs a line per window instead of one per
// request. Safe to call from several threads.
class RequestLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(const std::string&)>;

    // `clock` empty: the steady clock.
    RequestLog(Sink sink, Clock clock = {},
               std::chrono::steady_clock::duration window = std::chrono::minutes(1));
    ~RequestLog();  // writes the counts still open
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // One answered request. `reason` tells refusals apart (empty for an answer that is no refusal);
    // it is compared, never written.
    void Answered(std::string_view address, std::string_view method, std::string_view version,
                  std::string_view path, int status, std::string_view reason);

    // A failure behind a request's answer (`what`, a message of the service's own, cut to a line); folded
    // like a refusal, so a broken store does not fill the disk either.
    void Failed(std::string_view address, std::string_view what);

    // The line of one request: the address (or a fixed token when it is none), the method and path when the
    // request line could be read (else a fixed token), and the status. Only the service's own paths are
    // shown; any other is a fixed token.
    static std::string Line(std::string_view address, std::string_view method, std::string_view version,
                            std::string_view path, int status);

    // The most distinct refusals counted at once; beyond them every count is written out early.
    static constexpr std::size_t kMaxOpenCounts = 4096;

private:
    struct Count {
        std::chrono::steady_clock::time_point firstAt;
        std::int64_t repeats = 0;  // after the line written for the first
    };
    using Key = std::tuple<std::string, int, std::string>;  // address, status (0: a failure), reason

    // Writes `line` unless `key` repeats within its window, which is then only counted.
    void Record(Key key, const std::string& line);
    // Writes and forgets the counts whose window has passed (every count when `all`).
    void Flush(std::chrono::steady_clock::time_point now, bool all);
    static std::string RepeatLine(const Key& key, std::int64_t repeats);

    Sink m_sink;
    Clock m_clock;
    std::chrono::steady_clock::duration m_window;
    std::mutex m_mutex;
    std::map<Key, Count> m_counts;
};

}  // namespace korvane::services::cloud
