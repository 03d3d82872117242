#include "services/common/LimitedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/Number.h"
#include "common/Utf8.h"

namespace korvane::services {

namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(std::chrono::milliseconds ms) {
    return FormatUpToDecimals(static_cast<double>(ms.count()) / 1000.0, 3);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The peer's address as text ("" when it cannot be read).
std::string PeerAddress(int sock) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return text;
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return text;
    }
    return {};
}

// Sends a short answer without waiting: what does not fit into the socket's buffer now is dropped.
void SendNow(int sock, std::string_view statusLine, std::string_view body) {
    const std::string answer =
        std::string(statusLine) +
        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + std::string(body);
    (void)::send(sock, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The body length that a set of Content-Length values gives: nothing when there is none, and an error when
// they disagree or one is no plain decimal number (a comma list of equal values counts as one value).
struct BodyLength {
    std::optional<std::size_t> length;
    bool malformed = false;
};

template <typename Values>
BodyLength ContentLength(const Values& values) {
    BodyLength result;
    for (const auto& header : values) {
        std::string_view rest = header;
        do {
            const std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            if (item.empty() || item.size() > 18 ||
                !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return {std::nullopt, true};
            const std::size_t value = std::stoull(std::string(item));
            if (result.length && *result.length != value) return {std::nullopt, true};
            result.length = value;
        } while (!rest.empty());
    }
    return result;
}

// A connection on its way to its next request: the bytes of that request so far.
struct Arrival {
    UniqueFd fd;
    std::string address;
    std::string bytes;
    Clock::time_point since;     // accepted, or its last answer sent
    Clock::time_point deadline;  // idle until the first byte, then the request's
    bool started = false;        // the request's first byte has come
    bool recheck = false;        // came back from a worker with bytes of its next request
    bool closing = false;        // refused: its unread bytes are drained until it closes or `deadline`
    std::size_t served = 0;      // requests answered on this connection before
};

// What the bytes of a connection's next request allow to say so far.
struct Verdict {
    enum class Kind { Waiting, Whole, Refused };
    Kind kind = Kind::Waiting;
    std::size_t length = 0;  // Whole: the request's bytes, head and body
    int status = 0;          // Refused: the answer and why
    std::string reason;
    // The request line's parts as far as they came (for the log): the path without the query.
    std::string method, version, path;
};

Verdict Refusal(Verdict verdict, int status, std::string reason) {
    verdict.kind = Verdict::Kind::Refused;
    verdict.status = status;
    verdict.reason = std::move(reason);
    return verdict;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Judges the bytes of a request as they come, so that the poll loop hands a worker only a whole request
// and refuses at once what never becomes one this server serves. `takesBody` tells whether a method and
// (decoded) path name a route that reads a form body; any other request is whole with its head, and the
// library answers it (404, 405 and the like) without a body. Everything here is decided from the raw
// bytes, before the library's own parser, which reads a header with a space before its colon as another
// header and then waits for a body that was announced under the real name.
template <typename TakesBody>
Verdict Examine(std::string_view bytes, const ServerLimits& limits, const TakesBody& takesBody) {
    Verdict verdict;
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    const std::string_view head =
        bytes.substr(0, headEnd == std::string_view::npos ? bytes.size() : headEnd + 2);

    // The request line, for the log, even when it ends in a bare LF.
    if (const std::size_t lineEnd = head.find('\n'); lineEnd != std::string_view::npos) {
        std::string_view line = head.substr(0, lineEnd);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t space = line.find(' ');
        const std::size_t last = line.rfind(' ');
        if (space != std::string_view::npos && last > space) {
            verdict.method = line.substr(0, space);
            verdict.version = line.substr(last + 1);
            const std::string_view target = line.substr(space + 1, last - space - 1);
            verdict.path = target.substr(0, target.find('?'));
        }
    }
    // A bare LF ends a line for some parsers and not for others: refused at the first one, before the
    // request's framing can be read two ways.
    for (std::size_t lf = head.find('\n'); lf != std::string_view::npos; lf = head.find('\n', lf + 1)) {
        if (lf == 0 || head[lf - 1] != '\r')
            return Refusal(verdict, 400, "请求的行应以 CRLF 结束，不能只有 LF");
    }
    if (headEnd == std::string_view::npos || headEnd + 4 > limits.maxHeadBytes) {
        if (bytes.size() > limits.maxHeadBytes || headEnd != std::string_view::npos)
            return Refusal(verdict, 431,
                           "请求头超过 " + std::to_string(limits.maxHeadBytes) + " 字节，连接已关闭");
        return verdict;
    }

    std::vector<std::string_view> lengths;
    std::vector<std::string_view> codings;
    for (std::size_t start = head.find("\r\n") + 2; start < head.size();) {
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        start = end + 2;
        const std::size_t colon = line.find(':');
        if (line.front() == ' ' || line.front() == '\t') return Refusal(verdict, 400, "请求头不能折行");
        if (colon == std::string_view::npos || colon == 0)
            return Refusal(verdict, 400, "请求头的一行缺少名称或冒号");
        const std::string_view name = line.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos)
            return Refusal(verdict, 400, "请求头的名称与冒号之间不能有空白");
        if (EqualsIgnoringCase(name, "Content-Length")) lengths.push_back(Trimmed(line.substr(colon + 1)));
        if (EqualsIgnoringCase(name, "Transfer-Encoding")) codings.push_back(Trimmed(line.substr(colon + 1)));
    }

    std::optional<std::size_t> length;
    if (lengths.size() > 1) return Refusal(verdict, 400, "请求的 Content-Length 出现了不止一次");
    if (!lengths.empty()) {
        const std::string_view text = lengths.front();
        if (text.empty() ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return Refusal(verdict, 400, "请求的 Content-Length 不是一个非负整数");
        if (!codings.empty())
            return Refusal(verdict, 400, "请求同时带有 Content-Length 和 Transfer-Encoding");
        // Twenty digits may not fit in a size_t; any number that long is over the limit anyway.
        const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
        length = digits.size() > 18 ? std::numeric_limits<std::size_t>::max()
                                    : static_cast<std::size_t>(std::stoull("0" + std::string(digits)));
    }
    if ((verdict.method == "GET" || verdict.method == "HEAD") && (!codings.empty() || length.value_or(0) > 0))
        return Refusal(verdict, 400, std::string(verdict.method) + " 请求应不带正文");
    if (!codings.empty()) {
        bool onlyChunked = true;
        for (std::string_view rest : codings) {
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                if (!EqualsIgnoringCase(Trimmed(rest.substr(0, comma)), "chunked")) onlyChunked = false;
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        if (!onlyChunked) return Refusal(verdict, 501, "不支持请求的 Transfer-Encoding");
        return Refusal(verdict, 411, "请求正文应带 Content-Length，不接受分块传输");
    }
    if (length && *length > limits.maxBodyBytes)
        return Refusal(verdict, 413,
                       "请求正文超过 " + std::to_string(limits.maxBodyBytes) + " 字节，连接已关闭");

    std::size_t body = 0;
    if (takesBody(verdict.method, verdict.path)) {
        if (!length) return Refusal(verdict, 411, "表单请求应带 Content-Length");
        body = *length;
    }
    if (bytes.size() < headEnd + 4 + body) return verdict;
    verdict.kind = Verdict::Kind::Whole;
    verdict.length = headEnd + 4 + body;
    return verdict;
}

const char* StatusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Worker threads started when no idle one can take a job, up to a maximum; at most `maxQueued` jobs wait
// for one. Workers stay until shutdown; jobs still waiting then are dropped.
class WorkerPool {
public:
    WorkerPool(std::size_t maxWorkers, std::size_t maxQueued)
        : m_maxWorkers(std::max<std::size_t>(1, maxWorkers)),
          m_maxQueued(std::max<std::size_t>(1, maxQueued)) {}
    ~WorkerPool() { Shutdown(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, and the job dropped, when the queue is full or the pool shut down.
    bool TryEnqueue(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            // Waiting are the jobs that neither an idle worker nor one still to be started will take.
            if (m_shutDown || m_jobs.size() >= m_maxQueued + m_idle + (m_maxWorkers - m_workers.size()))
                return false;
            m_jobs.push_back(std::move(job));
            if (m_jobs.size() > m_idle && m_workers.size() < m_maxWorkers) {
                try {
                    m_workers.emplace_back([this] { Work(); });
                } catch (const std::system_error&) {
                    // No thread to be had now: the job waits for a worker that already runs.
                }
            }
        }
        m_ready.notify_one();
        return true;
    }

    void Shutdown() {
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown) return;
            m_shutDown = true;
            m_jobs.clear();
        }
        m_ready.notify_all();
        for (std::thread& worker : m_workers) worker.join();
        m_workers.clear();
    }

private:
    void Work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_ready.wait(lock, [this] { return !m_jobs.empty() || m_shutDown; });
            --m_idle;
            if (m_shutDown) return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // its connection closes here, not when the next job comes
            lock.lock();
        }
    }

    const std::size_t m_maxWorkers;
    const std::size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    bool m_shutDown = false;
};

// The library's task queue, replaced: the accept loop's job only hands the new connection to the hub.
class InlineQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

// One request, whole, as the library's request parser sees it, and its connection as the response writer
// sees it. The poll loop has read the request already: reading past its bytes fails rather than waits, so
// that no worker ever waits for a client. Writes wait with the socket's send time-out and against the
// answer's deadline of ServerLimits rather than a time per write.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, const std::atomic<bool>& stopping, const ServerLimits& limits,
                     std::string request)
        : m_sock(sock), m_stopping(stopping), m_limits(limits), m_buffer(std::move(request)) {
        const auto stall = std::chrono::duration_cast<std::chrono::microseconds>(m_limits.writeStall);
        const timeval sendTimeout{static_cast<time_t>(stall.count() / 1'000'000),
                                  static_cast<suseconds_t>(stall.count() % 1'000'000)};
        ::setsockopt(m_sock, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    }

    // Whether the answer just written said it closes the connection, and whether it refused the request
    // (400 or above).
    bool ClosesAfterAnswer() const noexcept { return m_closeAfterAnswer; }
    bool AnswerRefused() const noexcept { return m_answerStatus >= 400; }

    bool is_readable() const override { return m_pos < m_buffer.size(); }

    bool is_writable() const override {
        pollfd fd{m_sock, POLLOUT, 0};
        return ::poll(&fd, 1, static_cast<int>(m_limits.writeStall.count())) > 0;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (m_pos >= m_buffer.size()) return -1;
        const std::size_t n = std::min(size, m_buffer.size() - m_pos);
        std::memcpy(ptr, m_buffer.data() + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        const std::string_view data(ptr, size);
        if (data.starts_with("HTTP/1.")) {
            // The head of an answer (the library writes it in one piece).
            if (!m_answering) {
                m_answering = true;
                m_writeDeadline = Clock::now() + m_limits.responseDeadline;
            }
            const std::string_view head = data.substr(0, data.find("\r\n\r\n"));
            m_answerStatus = head.size() > 12 ? ParseInteger<int>(head.substr(9, 3)).value_or(0) : 0;
            if (head.find("\r\nConnection: close") != std::string_view::npos) m_closeAfterAnswer = true;
        }
        return SendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }
    using httplib::Stream::write;

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(::getsockname, ip, port);
    }
    socket_t socket() const override { return m_sock; }

private:
    // Sends everything, or gives up when the client has taken nothing for writeStall, the answer runs past
    // its deadline or the server stops. The send blocks, up to the socket's send time-out of writeStall:
    // one wait in the kernel costs less than a poll and another send each time the socket buffer fills.
    bool SendAll(const char* data, std::size_t size) {
        while (size > 0) {
            if (m_stopping || Clock::now() > m_writeDeadline) return false;
            const ssize_t n = ::send(m_sock, data, size, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;  // nothing taken for writeStall (EAGAIN), or the connection failed
        }
        return true;
    }

    template <typename GetName>
    void Address(GetName getName, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ip.clear();
        port = -1;
        if (getName(m_sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) ip = text;
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) ip = text;
            port = ntohs(v6->sin6_port);
        }
    }

    const int m_sock;
    const std::atomic<bool>& m_stopping;
    const ServerLimits& m_limits;
    const std::string m_buffer;  // the request; unread bytes are [m_pos, end)
    std::size_t m_pos = 0;
    Clock::time_point m_writeDeadline = Clock::time_point::max();
    bool m_answering = false;
    bool m_closeAfterAnswer = false;
    int m_answerStatus = 0;
};

}  // namespace

// The connections of a server between accept and close: those waiting for their next request in one poll
// loop, and those being served by the workers. Counts every open connection, in all and per address.
class LimitedServer::Hub {
public:
    explicit Hub(LimitedServer& server)
        : m_server(server),
          m_limits(server.m_limits),
          m_arrivals(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          m_pool(m_limits.maxWorkers, m_limits.maxQueued) {
        if (!m_arrivals.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~Hub() { Shutdown(); }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    void Start() {
        m_poller = std::jthread([this] { Poll(); });
    }

    // After the server's stop signal: ends the poll loop and the workers.
    void Shutdown() {
        if (m_poller.joinable()) m_poller.join();
        m_pool.Shutdown();
    }

    // A connection just accepted (on the accept loop's thread).
    void Admit(int sock) {
        Arrival arrival;
        arrival.fd = UniqueFd(sock);
        arrival.address = PeerAddress(sock);
        arrival.since = Clock::now();
        arrival.deadline = arrival.since + m_limits.idleTimeout;
        {
            const std::lock_guard lock(m_mutex);
            m_incoming.push_back(std::move(arrival));
        }
        Wake();
    }

private:
    void Wake() {
        const std::uint64_t one = 1;
        (void)::write(m_arrivals.Get(), &one, sizeof one);
    }

    void Poll() {
        std::list<Arrival> waiting;  // oldest first
        std::vector<pollfd> fds;
        std::vector<std::list<Arrival>::iterator> polled;
        while (!m_server.m_stopping) {
            TakeIncoming(waiting);
            fds.assign({{m_server.m_wake.Get(), POLLIN, 0}, {m_arrivals.Get(), POLLIN, 0}});
            polled.clear();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                fds.push_back({it->fd.Get(), POLLIN, 0});
                polled.push_back(it);
                next = std::min(next, it->recheck ? Clock::time_point::min() : it->deadline);
            }
            int timeout = -1;
            if (next != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
                timeout =
                    static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents != 0) break;
            if (fds[1].revents != 0) {
                std::uint64_t count = 0;
                (void)::read(m_arrivals.Get(), &count, sizeof count);
            }
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < polled.size(); ++i) {
                Arrival& arrival = *polled[i];
                const bool readable = fds[i + 2].revents != 0;
                if (arrival.closing) {
                    if ((readable && !Drain(arrival)) || now >= arrival.deadline) {
                        Release(arrival.address);
                        waiting.erase(polled[i]);
                    }
                    continue;
                }
                const bool open = !readable || ReadSome(arrival, now);
                if (!readable && !arrival.recheck && now < arrival.deadline) continue;
                arrival.recheck = false;
                const Verdict verdict = Judge(arrival.bytes);
                if (verdict.kind == Verdict::Kind::Whole) {
                    Dispatch(std::move(arrival), verdict);
                } else if (verdict.kind == Verdict::Kind::Refused) {
                    RefuseNow(arrival, verdict, now);
                    continue;
                } else if (open && arrival.started && now >= arrival.deadline) {
                    RefuseNow(arrival,
                              Refusal(verdict, 408,
                                      "请求没有在 " + Seconds(m_limits.requestDeadline) +
                                          " 秒内完整到达，连接已关闭"),
                              now);
                    continue;
                } else if (open && now < arrival.deadline) {
                    continue;
                } else {
                    Release(arrival.address);  // closed by the client, or silent for too long
                }
                waiting.erase(polled[i]);
            }
        }
        const std::lock_guard lock(m_mutex);
        for (const Arrival& arrival : waiting) ReleaseLocked(arrival.address);
    }

    // Takes new connections into `waiting`, within the caps, and kept-alive ones back.
    void TakeIncoming(std::list<Arrival>& waiting) {
        const std::lock_guard lock(m_mutex);
        for (Arrival& arrival : m_returning) waiting.push_back(std::move(arrival));
        m_returning.clear();
        for (Arrival& arrival : m_incoming) {
            ++m_open;
            ++m_perAddress[arrival.address];
            while (m_open > m_limits.maxConnections && EvictOldest(waiting, nullptr)) {
            }
            while (m_perAddress[arrival.address] > m_limits.maxConnectionsPerAddress &&
                   EvictOldest(waiting, &arrival.address)) {
            }
            if (m_open > m_limits.maxConnections ||
                m_perAddress[arrival.address] > m_limits.maxConnectionsPerAddress) {
                ReleaseLocked(arrival.address);  // every other connection is being served: this one goes
                continue;
            }
            waiting.push_back(std::move(arrival));
        }
        m_incoming.clear();
    }

    // Closes the waiting connection that has waited longest (of `address`, when given).
    bool EvictOldest(std::list<Arrival>& waiting, const std::string* address) {
        const auto oldest = std::find_if(waiting.begin(), waiting.end(),
                                         [&](const Arrival& a) { return !address || a.address == *address; });
        if (oldest == waiting.end()) return false;
        ReleaseLocked(oldest->address);
        waiting.erase(oldest);
        return true;
    }

    // Reads what has come. False when the client closed the connection or it failed.
    bool ReadSome(Arrival& arrival, Clock::time_point now) {
        const std::size_t most = m_limits.maxHeadBytes + m_limits.maxBodyBytes + 4;
        std::array<char, 16 * 1024> chunk;
        while (arrival.bytes.size() < most) {
            const ssize_t n = ::recv(arrival.fd.Get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            if (!arrival.started) {
                arrival.started = true;
                arrival.deadline = now + m_limits.requestDeadline;
            }
            arrival.bytes.append(chunk.data(), static_cast<std::size_t>(n));
        }
        return true;
    }

    // Drains what a refused connection still sends. False when the client closed it or it failed.
    static bool Drain(Arrival& arrival) {
        std::array<char, 16 * 1024> discard;
        for (;;) {
            const ssize_t n = ::recv(arrival.fd.Get(), discard.data(), discard.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
        }
    }

    Verdict Judge(std::string_view bytes) const {
        return Examine(bytes, m_limits, [this](std::string_view method, std::string_view path) {
            if (method != "POST") return false;
            // Matched as the library will match it: on the decoded path.
            const auto route = m_server.m_routes.find(httplib::detail::decode_url(std::string(path), false));
            return route != m_server.m_routes.end() && route->second.contains("POST");
        });
    }

    // Answers a request that the poll loop refuses, without waiting (the answer is short and the socket's
    // buffer empty), logs it, and keeps the connection to drain what the client still sends for a moment,
    // so that the answer is read rather than lost to a reset caused by unread bytes.
    void RefuseNow(Arrival& arrival, const Verdict& verdict, Clock::time_point now) {
        httplib::Response res;
        m_server.m_refuse(res, verdict.status, verdict.reason);
        std::string answer =
            "HTTP/1.1 " + std::to_string(verdict.status) + " " + StatusText(verdict.status) + "\r\n";
        for (const auto& [name, value] : res.headers) {
            if (!EqualsIgnoringCase(name, "Content-Length") && !EqualsIgnoringCase(name, "Connection"))
                answer += name + ": " + value + "\r\n";
        }
        answer +=
            "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
        Log(arrival.address, verdict);  // before the client can see the answer
        (void)::send(arrival.fd.Get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(arrival.fd.Get(), SHUT_WR);
        arrival.bytes.clear();
        arrival.closing = true;
        arrival.deadline = now + std::min(m_limits.writeStall, std::chrono::milliseconds(2000));
    }

    void Log(std::string_view address, const Verdict& verdict) const {
        if (m_server.m_refusalLog)
            m_server.m_refusalLog(address, verdict.method, verdict.version, verdict.path, verdict.status,
                                  verdict.reason);
    }

    void Dispatch(Arrival&& arrival, const Verdict& verdict) {
        auto shared = std::make_shared<Arrival>(std::move(arrival));
        const std::size_t length = verdict.length;
        if (m_pool.TryEnqueue([this, shared, length] { Serve(std::move(*shared), length); })) return;
        const std::string reason = "等待处理的请求过多，请稍后再试";
        Log(shared->address, Refusal(verdict, 503, reason));
        SendNow(shared->fd.Get(), "HTTP/1.1 503 Service Unavailable", reason + "\n");
        Release(shared->address);
    }

    // On a worker: answers the whole request of `length` bytes at the start of the connection's bytes, and
    // those that follow while they are whole at hand; then hands the connection back to wait for (or to
    // refuse) its next request, or closes it.
    void Serve(Arrival arrival, std::size_t length) {
        LimitedServer& server = m_server;
        for (;;) {
            if (server.m_stopping || server.svr_sock_ == INVALID_SOCKET) break;
            ConnectionStream stream(arrival.fd.Get(), server.m_stopping, m_limits,
                                    arrival.bytes.substr(0, length));
            arrival.bytes.erase(0, length);
            const bool last = ++arrival.served >= m_limits.maxRequestsPerConnection;
            bool closed = false;
            const bool ok = server.process_request(stream, last, closed, nullptr);
            if (!ok || closed || last || stream.ClosesAfterAnswer()) {
                if (!stream.AnswerRefused() || server.m_stopping) break;
                // Bytes of the refused request may still come: the poll loop drains them for a moment.
                ::shutdown(arrival.fd.Get(), SHUT_WR);
                arrival.closing = true;
                arrival.bytes.clear();
                arrival.deadline =
                    Clock::now() + std::min(m_limits.writeStall, std::chrono::milliseconds(2000));
                Return(std::move(arrival));
                return;
            }
            const Verdict next = Judge(arrival.bytes);
            if (next.kind == Verdict::Kind::Whole) {
                length = next.length;
                continue;
            }
            // The next request is not all here (or is to be refused): the poll loop waits for it.
            arrival.started = !arrival.bytes.empty();
            arrival.recheck = arrival.started;
            arrival.since = Clock::now();
            arrival.deadline =
                arrival.since + (arrival.started ? m_limits.requestDeadline : m_limits.idleTimeout);
            Return(std::move(arrival));
            return;
        }
        ::shutdown(arrival.fd.Get(), SHUT_RDWR);
        Release(arrival.address);
    }

    void Return(Arrival&& arrival) {
        {
            const std::lock_guard lock(m_mutex);
            m_returning.push_back(std::move(arrival));
        }
        Wake();
    }

    void Release(const std::string& address) {
        const std::lock_guard lock(m_mutex);
        ReleaseLocked(address);
    }

    void ReleaseLocked(const std::string& address) {
        --m_open;
        const auto it = m_perAddress.find(address);
        if (it != m_perAddress.end() && --it->second == 0) m_perAddress.erase(it);
    }

    LimitedServer& m_server;
    const ServerLimits& m_limits;
    const UniqueFd m_arrivals;  // eventfd: new or returning connections are waiting to be taken
    WorkerPool m_pool;
    std::mutex m_mutex;
    std::vector<Arrival> m_incoming;   // accepted, not yet counted
    std::vector<Arrival> m_returning;  // kept alive after an answer, still counted
    std::size_t m_open = 0;
    std::unordered_map<std::string, std::size_t> m_perAddress;
    std::jthread m_poller;  // last: joined before the rest goes
};

namespace {

bool IsPortSuffix(std::string_view text) {
    return text.size() >= 2 && text.size() <= 6 && text[0] == ':' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

LimitedServer::LimitedServer(ServerLimits limits)
    : m_limits(limits), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_wake.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    m_hub = std::make_unique<Hub>(*this);
    // The library adopts the queue it is handed (and deletes it when Run ends).
    new_task_queue = [] { return std::make_unique<InlineQueue>().release(); };
    set_payload_max_length(m_limits.maxBodyBytes);
    // The library's default also sets SO_REUSEPORT, which would let a second service bind a port that is
    // already served and split the requests between them; a busy port must fail instead. SO_REUSEADDR
    // alone still allows a quick restart while old connections linger.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    m_refuse = [](httplib::Response& res, int status, const std::string& reason) {
        res.status = status;
        res.set_content(reason + "\n", "text/plain; charset=utf-8");
    };
    // Everything that can be decided from the head is decided before the library waits for a body.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::string> lengths;
        for (auto [it, end] = req.headers.equal_range("Content-Length"); it != end; ++it)
            lengths.push_back(it->second);
        if (ContentLength(lengths).malformed || (!lengths.empty() && req.has_header("Transfer-Encoding"))) {
            m_refuse(res, 400, "请求的 Content-Length 无效、互相矛盾或与 Transfer-Encoding 同时出现");
            return HandlerResponse::Handled;
        }
        // The library reads no body of a GET; its bytes would be read as the next request.
        if ((req.method == "GET" || req.method == "HEAD") &&
            (req.has_header("Transfer-Encoding") || ContentLength(lengths).length.value_or(0) > 0)) {
            m_refuse(res, 400, req.method + " 请求应不带正文");
            return HandlerResponse::Handled;
        }
        if (m_ownHostOnly) {
            if (const std::optional<std::string> problem = HostProblem(req)) {
                m_refuse(res, 403, *problem);
                return HandlerResponse::Handled;
            }
        }
        const auto route = m_routes.find(req.path);
        if (route == m_routes.end()) {
            res.status = 404;
            return HandlerResponse::Handled;
        }
        if (!route->second.contains(req.method == "HEAD" ? "GET" : req.method)) {
            std::string allow;
            for (const std::string& method : route->second) allow += (allow.empty() ? "" : ", ") + method;
            res.status = 405;
            res.set_header("Allow", allow);
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;
    });
    // A refused request may have left bytes unread (a body never waited for, a malformed head): the
    // connection closes after the answer rather than read them as the next request.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status < 400) return;
        res.headers.erase("Keep-Alive");
        res.headers.erase("Connection");
        res.set_header("Connection", "close");
    });
}

LimitedServer::~LimitedServer() {
    Stop();
    m_hub.reset();
    // The library closes its socket only when stopping a running server; a bound server that never ran
    // would keep its port.
    const auto sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
}

void LimitedServer::Route(std::string_view method, std::string_view path, Handler handler) {
    m_routes[std::string(path)].insert(std::string(method));
    if (method == "POST") {
        Post(ExactPath(path), std::move(handler));
    } else {
        Get(ExactPath(path), std::move(handler));
    }
}

void LimitedServer::AcceptOnlyOwnHost(std::string boundName) {
    m_ownHostOnly = true;
    m_boundName = std::move(boundName);
}

void LimitedServer::SetRefusalWriter(RefusalWriter writer) {
    m_refuse = std::move(writer);
}

void LimitedServer::SetRefusalLogger(RefusalLogger logger) {
    m_refusalLog = std::move(logger);
}

std::optional<std::string> LimitedServer::HostProblem(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") > 1) return "请求中有不止一个 Host";
    const std::string host = req.get_header_value("Host");
    if (!host.empty()) {
        std::string_view name = host;
        bool own = false;
        if (name.starts_with('[')) {
            const std::size_t close = name.find(']');
            in6_addr v6{};
            own = close != std::string_view::npos &&
                  (close + 1 == name.size() || IsPortSuffix(name.substr(close + 1))) &&
                  ::inet_pton(AF_INET6, std::string(name.substr(1, close - 1)).c_str(), &v6) == 1;
        } else {
            const std::size_t colon = name.rfind(':');
            bool portOk = true;
            if (colon != std::string_view::npos) {
                portOk = IsPortSuffix(name.substr(colon));
                name = name.substr(0, colon);
            }
            in_addr v4{};
            own = portOk && (::inet_pton(AF_INET, std::string(name).c_str(), &v4) == 1 ||
                             EqualsIgnoringCase(name, "localhost") ||
                             (!m_boundName.empty() && EqualsIgnoringCase(name, m_boundName)));
        }
        if (!own) return "请求的 Host“" + QuoteForMessage(host) + "”不是本服务的地址，请求已拒绝";
    }
    if (req.has_header("Origin")) {
        const std::string origin = req.get_header_value("Origin");
        if (host.empty() || !EqualsIgnoringCase(origin, "http://" + host))
            return "请求来自别的网站（Origin“" + QuoteForMessage(origin) + "”），已拒绝";
    }
    return std::nullopt;
}

int LimitedServer::Bind(const std::string& host, int port) {
    int bound = -1;
    if (port == 0) {
        bound = bind_to_any_port(host);
    } else if (bind_to_port(host, port)) {
        bound = port;
    }
    if (bound <= 0) return -1;
    // The library listens with a backlog of five connections, which makes a burst of simultaneous clients
    // wait for SYN retries.
    if (const auto sock = svr_sock_.load(); sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
    return bound;
}

bool LimitedServer::Run() {
    if (m_stopping) return false;
    m_hub->Start();
    const bool served = listen_after_bind();
    m_hub->Shutdown();
    return served;
}

void LimitedServer::Stop() {
    m_stopping = true;
    const std::uint64_t one = 1;
    (void)::write(m_wake.Get(), &one, sizeof one);
    stop();
}

bool LimitedServer::process_and_close_socket(socket_t sock) {
    m_hub->Admit(sock);
    return true;
}

std::string LimitedServer::ExactPath(std::string_view path) {
    std::string pattern;
    for (char c : path) {
        if (c == '.') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

std::size_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 1 << 20);
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace korvane::services
