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

// The values of every header `name` in `head` (request line and headers, up to the empty line).
std::vector<std::string_view> HeaderValues(std::string_view head, std::string_view name) {
    std::vector<std::string_view> values;
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos && start + 2 < head.size()) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsIgnoringCase(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            values.push_back(value);
        }
        start = end;
    }
    return values;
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
    std::size_t served = 0;      // requests answered on this connection before
};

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

// One connection as the library's request parser and response writer see it, starting with the bytes
// that came while it waited. Reads and writes wait with poll on the socket and on the server's stop
// signal, against the deadlines of ServerLimits rather than a time per read. When a request runs past its
// deadline or its size, the stream refuses it: reads fail from then on, and the library's own error answer
// is replaced by a 408, 413 or 431 of ours.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, int wake, const std::atomic<bool>& stopping, const ServerLimits& limits,
                     std::string arrived)
        : m_sock(sock), m_wake(wake), m_stopping(stopping), m_limits(limits), m_buffer(std::move(arrived)) {
        const auto stall = std::chrono::duration_cast<std::chrono::microseconds>(m_limits.writeStall);
        const timeval sendTimeout{static_cast<time_t>(stall.count() / 1'000'000),
                                  static_cast<suseconds_t>(stall.count() % 1'000'000)};
        ::setsockopt(m_sock, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    }

    // Whether bytes of a next request have been read already.
    bool HasBuffered() const noexcept { return m_pos < m_buffer.size(); }

    // Starts the clock and the byte count of a request whose first byte has come.
    void BeginRequest(Clock::time_point deadline) {
        m_readDeadline = deadline;
        m_inHead = true;
        m_headBytes = m_bodyBytes = m_lineLength = m_lines = 0;
        m_answering = false;
        m_closeAfterAnswer = false;
        m_answerStatus = 0;
    }

    bool Refused() const noexcept { return m_refusal != 0; }

    // Whether the answer just written said it closes the connection, and whether it refused the request
    // (400 or above), whose unread bytes may still come.
    bool ClosesAfterAnswer() const noexcept { return m_closeAfterAnswer; }
    bool AnswerRefused() const noexcept { return m_answerStatus >= 400; }

    // Sends the refusal when the library ended the request without writing an answer, then closes.
    void FinishRefusal() {
        if (!m_refusalSent) SendRefusal();
        Linger();
    }

    // Closes our side and waits a little for the client to close its own, so that the answer is read
    // rather than lost to a reset caused by unread bytes.
    void Linger() {
        ::shutdown(m_sock, SHUT_WR);
        const auto until = Clock::now() + std::min(m_limits.writeStall, std::chrono::milliseconds(2000));
        std::array<char, 4096> discard;
        while (WaitFor(POLLIN, until) == Wait::Ready) {
            const ssize_t n = ::recv(m_sock, discard.data(), discard.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        }
    }

    bool is_readable() const override {
        return m_refusal == 0 && (HasBuffered() || WaitFor(POLLIN, m_readDeadline) == Wait::Ready);
    }

    bool is_writable() const override {
        return WaitFor(POLLOUT, Clock::now() + m_limits.writeStall) == Wait::Ready;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (m_refusal != 0) return -1;
        while (!HasBuffered()) {
            // However steadily the bytes come, the request ends at its deadline.
            const Wait wait =
                Clock::now() >= m_readDeadline ? Wait::TimedOut : WaitFor(POLLIN, m_readDeadline);
            switch (wait) {
                case Wait::Ready:
                    break;
                case Wait::TimedOut:
                    Refuse(408);
                    return -1;
                case Wait::Stopped:
                    m_stopped = true;
                    return -1;
            }
            std::array<char, 4096> chunk;
            const ssize_t n = ::recv(m_sock, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) return n;  // 0: the client closed
            m_buffer.assign(chunk.data(), static_cast<std::size_t>(n));
            m_pos = 0;
        }
        const std::size_t n = std::min(size, m_buffer.size() - m_pos);
        if (!Count(std::string_view(m_buffer.data() + m_pos, n))) return -1;
        std::memcpy(ptr, m_buffer.data() + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (m_refusal != 0) {
            // The library is writing its error answer for the request we refused; ours goes instead.
            if (!m_refusalSent) SendRefusal();
            return static_cast<ssize_t>(size);
        }
        if (m_stopped) return -1;  // no error answer to a request cut short by the server's stop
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
    enum class Wait { Ready, TimedOut, Stopped };

    // Waits until the socket is ready for `events` (or has hung up), `until` passes, or the server stops.
    Wait WaitFor(short events, Clock::time_point until) const {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            const int timeout =
                static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
            pollfd fds[2] = {{m_sock, events, 0}, {m_wake, POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Wait::Stopped;  // cannot wait: give the connection up
            }
            if (fds[1].revents != 0) return Wait::Stopped;
            if (fds[0].revents != 0) return Wait::Ready;  // ready, hung up or failed: the next call tells
            if (Clock::now() >= until) return Wait::TimedOut;
        }
    }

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

    // Counts bytes handed to the library against the size limits of the head (up to the empty line that
    // ends it) and of the body. False, with the request refused, once one is exceeded.
    bool Count(std::string_view bytes) {
        std::size_t i = 0;
        for (; i < bytes.size() && m_inHead; ++i) {
            ++m_headBytes;
            if (bytes[i] == '\n') {
                if (m_lineLength == 0 && m_lines > 0) m_inHead = false;
                ++m_lines;
                m_lineLength = 0;
            } else if (bytes[i] != '\r') {
                ++m_lineLength;
            }
        }
        m_bodyBytes += bytes.size() - i;
        if (m_headBytes > m_limits.maxHeadBytes) {
            Refuse(431);
            return false;
        }
        if (m_bodyBytes > m_limits.maxBodyBytes) {
            Refuse(413);
            return false;
        }
        return true;
    }

    void Refuse(int status) {
        m_refusal = status;
        m_buffer.clear();
        m_pos = 0;
    }

    void SendRefusal() {
        m_refusalSent = true;
        const char* statusLine = "HTTP/1.1 408 Request Timeout\r\n";
        std::string body = "请求没有在 " + Seconds(m_limits.requestDeadline) + " 秒内完整到达，连接已关闭\n";
        if (m_refusal == 431) {
            statusLine = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
            body = "请求头超过 " + std::to_string(m_limits.maxHeadBytes) + " 字节，连接已关闭\n";
        } else if (m_refusal == 413) {
            statusLine = "HTTP/1.1 413 Payload Too Large\r\n";
            body = "请求正文超过 " + std::to_string(m_limits.maxBodyBytes) + " 字节，连接已关闭\n";
        }
        const std::string answer =
            statusLine + std::string("Content-Type: text/plain; charset=utf-8\r\nContent-Length: ") +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        m_writeDeadline = Clock::now() + m_limits.responseDeadline;
        (void)SendAll(answer.data(), answer.size());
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
    const int m_wake;
    const std::atomic<bool>& m_stopping;
    const ServerLimits& m_limits;
    std::string m_buffer;  // unread bytes are [m_pos, end)
    std::size_t m_pos = 0;
    Clock::time_point m_readDeadline = Clock::time_point::max();
    Clock::time_point m_writeDeadline = Clock::time_point::max();
    bool m_inHead = true;  // of the request being read: its head, its body, and the head's lines so far
    std::size_t m_headBytes = 0;
    std::size_t m_bodyBytes = 0;
    std::size_t m_lineLength = 0;
    std::size_t m_lines = 0;
    bool m_answering = false;
    bool m_closeAfterAnswer = false;
    int m_answerStatus = 0;
    int m_refusal = 0;  // 408, 413 or 431 once the request is refused
    bool m_refusalSent = false;
    bool m_stopped = false;  // a read ended because the server stops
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
                next = std::min(next, it->deadline);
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
                const bool open = fds[i + 2].revents == 0 || ReadSome(arrival, now);
                if (Complete(arrival) || (open && arrival.started && now >= arrival.deadline)) {
                    // Whole, or late: a worker answers it (408 for a late one, at once).
                    Dispatch(std::move(arrival));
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

    // Whether a worker can take the request without waiting for more bytes: its head has come (too large a
    // head is refused at once), and so has the body of a form posted to a POST route.
    bool Complete(const Arrival& arrival) const {
        const std::size_t end = arrival.bytes.find("\r\n\r\n");
        if (end == std::string::npos) return arrival.bytes.size() > m_limits.maxHeadBytes;
        const std::string_view head(arrival.bytes.data(), end + 2);
        const std::string_view line = head.substr(0, head.find("\r\n"));
        if (!line.starts_with("POST ")) return true;
        const std::string_view target = line.substr(5, line.find(' ', 5) - 5);
        const auto route = m_server.m_routes.find(target.substr(0, target.find('?')));
        if (route == m_server.m_routes.end() || !route->second.contains("POST")) return true;
        const BodyLength body = ContentLength(HeaderValues(head, "Content-Length"));
        if (!body.length || *body.length > m_limits.maxBodyBytes) return true;
        return arrival.bytes.size() >= end + 4 + *body.length;
    }

    void Dispatch(Arrival&& arrival) {
        auto shared = std::make_shared<Arrival>(std::move(arrival));
        if (m_pool.TryEnqueue([this, shared] { Serve(std::move(*shared)); })) return;
        SendNow(shared->fd.Get(), "HTTP/1.1 503 Service Unavailable", "等待处理的请求过多，请稍后再试\n");
        Release(shared->address);
    }

    // On a worker: answers the request that has come and those that follow on the connection while their
    // bytes are at hand; then hands the connection back to wait for its next request, or closes it.
    void Serve(Arrival arrival) {
        LimitedServer& server = m_server;
        ConnectionStream stream(arrival.fd.Get(), server.m_wake.Get(), server.m_stopping, m_limits,
                                std::move(arrival.bytes));
        bool keep = false;
        for (std::size_t served = arrival.served; served < m_limits.maxRequestsPerConnection; ++served) {
            if (server.m_stopping || server.svr_sock_ == INVALID_SOCKET) break;
            if (served > arrival.served && !stream.HasBuffered()) {
                keep = true;
                arrival.served = served;
                break;
            }
            stream.BeginRequest(served == arrival.served ? arrival.deadline
                                                         : Clock::now() + m_limits.requestDeadline);
            const bool last = served + 1 == m_limits.maxRequestsPerConnection;
            bool closed = false;
            const bool ok = server.process_request(stream, last, closed, nullptr);
            if (stream.Refused()) {
                stream.FinishRefusal();
                break;
            }
            if (stream.ClosesAfterAnswer()) {
                if (stream.AnswerRefused()) stream.Linger();
                break;
            }
            if (!ok || closed) break;
        }
        if (keep && !server.m_stopping) {
            arrival.bytes.clear();
            arrival.started = false;
            arrival.since = Clock::now();
            arrival.deadline = arrival.since + m_limits.idleTimeout;
            {
                const std::lock_guard lock(m_mutex);
                m_returning.push_back(std::move(arrival));
            }
            Wake();
            return;
        }
        ::shutdown(arrival.fd.Get(), SHUT_RDWR);
        Release(arrival.address);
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
