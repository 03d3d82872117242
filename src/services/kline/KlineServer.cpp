#include "services/kline/KlineServer.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "marketdata/KlineRequest.h"
#include "services/kline/KlineRequestHandler.h"

namespace korvane::services {

// The library listens with a backlog of five connections, which makes a burst of simultaneous clients
// wait for SYN retries; the subclass reaches the listening socket to widen the queue after binding.
class KlineServer::Http : public httplib::Server {
public:
    void WidenListenQueue() {
        const auto sock = svr_sock_.load();
        if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
    }

    // The library closes its socket only when stopping a running server; a bound server that never ran
    // would keep its port.
    ~Http() override {
        const auto sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET) ::close(sock);
    }
};

namespace {

std::string EscapeForPattern(std::string_view path) {
    std::string pattern;
    for (char c : path) {
        if (c == '.') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

}  // namespace

KlineServer::KlineServer(const KlineStore& store) : m_http(std::make_unique<Http>()) {
    // The library's default also sets SO_REUSEPORT, which would let a second service bind a port that is
    // already served and split the requests between them; a busy port must fail instead. SO_REUSEADDR
    // alone still allows a quick restart while old connections linger.
    m_http->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    m_http->Get(EscapeForPattern(marketdata::kKlinePath),
                [&store](const httplib::Request& req, httplib::Response& res) {
                    HttpAnswer answer = AnswerKlineRequest(store, req.params);
                    res.status = answer.status;
                    res.set_content(std::move(answer.body), answer.contentType.c_str());
                });
    m_http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                      httplib::Response& res) {
        // Our own 400 and 500 answers already carry their reason; fill in only the library's bare ones.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const std::string reason =
            res.status == 404 ? "没有这个地址，K 线请求的路径是 " + std::string(marketdata::kKlinePath) + "\n"
                              : "请求无法处理（HTTP " + std::to_string(res.status) + "）\n";
        res.set_content(reason, "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));
    m_http->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "未知错误";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content("服务内部错误：" + what + "\n", "text/plain; charset=utf-8");
    });
}

KlineServer::~KlineServer() {
    Stop();
}

int KlineServer::Bind(const std::string& host, int port) {
    int bound = -1;
    if (port == 0) {
        bound = m_http->bind_to_any_port(host);
    } else if (m_http->bind_to_port(host, port)) {
        bound = port;
    }
    if (bound > 0) m_http->WidenListenQueue();
    return bound > 0 ? bound : -1;
}

bool KlineServer::Run() {
    return m_http->listen_after_bind();
}

void KlineServer::Stop() {
    m_http->stop();
}

bool KlineServer::IsRunning() const {
    return m_http->is_running();
}

}  // namespace korvane::services
