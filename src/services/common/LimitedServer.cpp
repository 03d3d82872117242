#include "services/common/LimitedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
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
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Number.h"

namespace korvane::services {

namespace {

using Clock = std::chrono::steady_clock;

// The library's task queue, replaced: a worker thread per waiting connection, started when none is idle,
// up to a maximum; connections beyond it wait in turn. Workers stay until shutdown.
class WorkerPool final : public httplib::TaskQueue {
public:
    explicit WorkerPool(std::size_t maxWorkers) : m_maxWorkers(std::max<std::size_t>(1, maxWorkers)) {}
    ~WorkerPool() override { shutdown(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            if (m_jobs.size() > m_idle && m_workers.size() < m_maxWorkers) {
                try {
                    m_workers.emplace_back([this] { Work(); });
                } catch (const std::system_error&) {
                    // No thread to be had now: the job waits for a worker that already runs (or for
                    // shutdown, which runs what is left).
                }
            }
        }
        m_ready.notify_one();
    }

    // Lets the workers finish what is queued, joins them, and runs whatever no worker could take.
    void shutdown() override {
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown) return;
            m_shutDown = true;
        }
        m_ready.notify_all();
        for (std::thread& worker : m_workers) worker.join();
        m_workers.clear();
        for (auto& job : m_jobs) job();
        m_jobs.clear();
    }

private:
    void Work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_ready.wait(lock, [this] { return !m_jobs.empty() || m_shutDown; });
            --m_idle;
            if (m_jobs.empty()) return;  // shut down and nothing left
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t m_maxWorkers;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    bool m_shutDown = false;
};

std::string Seconds(std::chrono::milliseconds ms) {
    return FormatUpToDecimals(static_cast<double>(ms.count()) / 1000.0, 3);
}

// One connection as the library's request parser and response writer see it. Reads and writes wait with
// poll on the socket and on the server's stop signal, against the deadlines of ServerLimits rather than a
// time per read. When a request runs past its deadline or its size, the stream refuses it: reads fail
// from then on, and the library's own error answer is replaced by a 408, 413 or 431 of ours.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, int wake, const std::atomic<bool>& stopping, const ServerLimits& limits)
        : m_sock(sock), m_wake(wake), m_stopping(stopping), m_limits(limits) {
        const auto stall = std::chrono::duration_cast<std::chrono::microseconds>(m_limits.writeStall);
        const timeval sendTimeout{static_cast<time_t>(stall.count() / 1'000'000),
                                  static_cast<suseconds_t>(stall.count() % 1'000'000)};
        ::setsockopt(m_sock, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    }

    // Waits for the first byte of the next request. False when none comes in time, or the server stops.
    bool AwaitRequest() {
        if (m_pos < m_end) return true;
        return WaitFor(POLLIN, Clock::now() + m_limits.idleTimeout) == Wait::Ready;
    }

    // Starts the clock and the byte count of a request whose first byte has come.
    void BeginRequest() {
        m_readDeadline = Clock::now() + m_limits.requestDeadline;
        m_inHead = true;
        m_headBytes = m_bodyBytes = m_lineLength = m_lines = 0;
        m_answering = false;
    }

    bool Refused() const noexcept { return m_refusal != 0; }

    // Sends the refusal when the library ended the request without writing an answer, then closes our side
    // and waits a little for the client to close its own, so that the answer is read rather than lost to
    // a reset caused by unread bytes.
    void FinishRefusal() {
        if (!m_refusalSent) SendRefusal();
        ::shutdown(m_sock, SHUT_WR);
        const auto until = Clock::now() + std::min(m_limits.writeStall, std::chrono::milliseconds(2000));
        std::array<char, 4096> discard;
        while (WaitFor(POLLIN, until) == Wait::Ready) {
            const ssize_t n = ::recv(m_sock, discard.data(), discard.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        }
    }

    bool is_readable() const override {
        return m_refusal == 0 && (m_pos < m_end || WaitFor(POLLIN, m_readDeadline) == Wait::Ready);
    }

    bool is_writable() const override {
        return WaitFor(POLLOUT, Clock::now() + m_limits.writeStall) == Wait::Ready;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (m_refusal != 0) return -1;
        while (m_pos == m_end) {
            switch (WaitFor(POLLIN, m_readDeadline)) {
                case Wait::Ready:
                    break;
                case Wait::TimedOut:
                    Refuse(408);
                    return -1;
                case Wait::Stopped:
                    m_stopped = true;
                    return -1;
            }
            const ssize_t n = ::recv(m_sock, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) return n;  // 0: the client closed
            m_pos = 0;
            m_end = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, m_end - m_pos);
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
        if (!m_answering) {
            m_answering = true;
            m_writeDeadline = Clock::now() + m_limits.responseDeadline;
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
        m_pos = m_end = 0;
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
    std::array<char, 4096> m_buffer{};
    std::size_t m_pos = 0;  // unread bytes of m_buffer are [m_pos, m_end)
    std::size_t m_end = 0;
    Clock::time_point m_readDeadline = Clock::time_point::max();
    Clock::time_point m_writeDeadline = Clock::time_point::max();
    bool m_inHead = true;  // of the request being read: its head, its body, and the head's lines so far
    std::size_t m_headBytes = 0;
    std::size_t m_bodyBytes = 0;
    std::size_t m_lineLength = 0;
    std::size_t m_lines = 0;
    bool m_answering = false;
    int m_refusal = 0;  // 408, 413 or 431 once the request is refused
    bool m_refusalSent = false;
    bool m_stopped = false;  // a read ended because the server stops
};

}  // namespace

LimitedServer::LimitedServer(ServerLimits limits)
    : m_limits(limits), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_wake.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    // The library adopts the queue it is handed (and deletes it when Run ends).
    new_task_queue = [this] { return std::make_unique<WorkerPool>(m_limits.maxWorkers).release(); };
    set_payload_max_length(m_limits.maxBodyBytes);
    // The library's default also sets SO_REUSEPORT, which would let a second service bind a port that is
    // already served and split the requests between them; a busy port must fail instead. SO_REUSEADDR
    // alone still allows a quick restart while old connections linger.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

LimitedServer::~LimitedServer() {
    Stop();
    // The library closes its socket only when stopping a running server; a bound server that never ran
    // would keep its port.
    const auto sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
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
    return listen_after_bind();
}

void LimitedServer::Stop() {
    m_stopping = true;
    const std::uint64_t one = 1;
    (void)::write(m_wake.Get(), &one, sizeof one);
    stop();
}

bool LimitedServer::process_and_close_socket(socket_t sock) {
    const UniqueFd owned(sock);
    ConnectionStream stream(sock, m_wake.Get(), m_stopping, m_limits);
    bool ok = true;
    for (std::size_t served = 0; served < m_limits.maxRequestsPerConnection; ++served) {
        if (m_stopping || svr_sock_ == INVALID_SOCKET || !stream.AwaitRequest()) break;
        stream.BeginRequest();
        const bool last = served + 1 == m_limits.maxRequestsPerConnection;
        bool closed = false;
        ok = process_request(stream, last, closed, nullptr);
        if (stream.Refused()) {
            stream.FinishRefusal();
            break;
        }
        if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    return ok;
}

std::string LimitedServer::ExactPath(std::string_view path) {
    std::string pattern;
    for (char c : path) {
        if (c == '.') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

}  // namespace korvane::services
