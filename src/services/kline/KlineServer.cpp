/*
 * Connects the K-line request handler to a LimitedServer. It sets up one GET route on the K-line
 * path, an error handler that gives the library's bodiless error replies a plain-text reason, and
 * an exception handler that turns an escaping exception into 500. The route lambda holds the store
 * by reference, which is why the store must outlive the server. The other methods forward to the
 * LimitedServer, and the destructor stops it first.
 */
#include "services/kline/KlineServer.h"

#include "marketdata/KlineRequest.h"
#include "services/common/LimitedServer.h"
#include "services/kline/KlineRequestHandler.h"

namespace korvane::services {

namespace {}  // namespace

KlineServer::KlineServer(const KlineStore& store, ServerLimits limits)
    : m_http(std::make_unique<LimitedServer>(limits)) {
    // Status, body and content type of the handler's answer are copied into the library response;
    // the body is moved so a long reply is not copied twice.
    m_http->Route("GET", marketdata::kKlinePath,
                  [&store](const httplib::Request& req, httplib::Response& res) {
                      HttpAnswer answer = AnswerKlineRequest(store, req.params);
                      res.status = answer.status;
                      res.set_content(std::move(answer.body), answer.contentType.c_str());
                  });
    m_http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                      httplib::Response& res) {
        // Our own 400 and 500 answers already carry their reason; fill in only the library's bare ones.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // A 404 tells the caller the one valid path; any other status gets a generic line with its
        // number.
        const std::string reason =
            res.status == 404 ? "没有这个地址，K 线请求的路径是 " + std::string(marketdata::kKlinePath) + "\n"
                              : "请求无法处理（HTTP " + std::to_string(res.status) + "）\n";
        res.set_content(reason, "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));
    m_http->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "未知错误";
        // A non-standard exception or a null pointer leaves the default text in place.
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

// Serving is stopped before m_http is freed.
KlineServer::~KlineServer() {
    Stop();
}

int KlineServer::Bind(const std::string& host, int port) {
    return m_http->Bind(host, port);
}

bool KlineServer::Run() {
    return m_http->Run();
}

void KlineServer::Stop() {
    m_http->Stop();
}

bool KlineServer::IsRunning() const {
    return m_http->is_running();
}

}  // namespace korvane::services
