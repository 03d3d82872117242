/*
 * Builds the HTTP front of the cloud report service. The constructor wraps a CloudService around
 * the given store, creates a LimitedServer with a small body limit, and routes three GET paths and
 * two POST paths to CloudService members; Send copies each CloudAnswer's status and XML body into
 * the response. Every refusal goes through Refuse, so the client always gets an ErrorReply. That
 * covers refusals from a route, from the server's own refusal writer, from the library's error
 * handler and from an exception. When a log function is given, a RequestLog records each answered
 * request, taking the reason back out of the reply body with ReasonOf. Bind sets the accepted host
 * before binding, and the destructor stops the server.
 */
#include "services/cloud/CloudServer.h"

#include <httplib.h>

#include <algorithm>

#include "common/Utf8.h"
#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudService.h"
#include "storage/StorageError.h"

namespace korvane::services::cloud {

namespace {

constexpr const char* kXmlType = "application/xml; charset=utf-8";
constexpr const char* kFormType = "application/x-www-form-urlencoded";

// The body is moved out of the answer. The content type is XML in UTF-8 for success and refusal
// alike.
void Send(httplib::Response& res, CloudAnswer answer) {
    res.status = answer.status;
    res.set_content(std::move(answer.body), kXmlType);
}

void Refuse(httplib::Response& res, int status, std::string_view reason) {
    Send(res, {status, ErrorReply(reason)});
}

// Only reached for a status the library set with an empty body. Any status not listed, for example
// 431, gets the generic reason with its number. The method is passed through QuoteForMessage with
// a limit of 20 rather than copied raw.
std::string ReasonForLibraryStatus(int status, const std::string& method) {
    switch (status) {
        case 400:
            return "请求格式有误，无法解析";
        case 404:
            return "没有这个地址；云报表服务的路径是 " + std::string(kReportPath) + "、" +
                   std::string(kForecastUploadPath) + "、" + std::string(kTestUploadPath) + "、" +
                   std::string(kRegisterPath) + " 和 " + std::string(kLoginPath);
        case 405:
            return "此地址不接受 " + QuoteForMessage(method, 20) + " 请求";
        case 413:
            return "请求正文过长";
        case 414:
            return "请求地址过长";
        default:
            return "请求无法处理（HTTP " + std::to_string(status) + "）";
    }
}

// The Reason of an ErrorReply, which tells one refusal from another in the log.
std::string_view ReasonOf(std::string_view reply) {
    // Takes the first Reason=" and returns the text up to the next quote. An OK reply has no
    // Reason and yields an empty view. The view points into `reply`, so the body must still be
    // alive when the logger reads it.
    constexpr std::string_view kReason = "Reason=\"";
    const std::size_t start = reply.find(kReason);
    if (start == std::string_view::npos) return {};
    const std::string_view rest = reply.substr(start + kReason.size());
    return rest.substr(0, rest.find('"'));
}

// httplib's get_header_value gives an empty string for a missing header, which CrossSiteProblem
// treats as not sent.
CloudClient ClientOf(const httplib::Request& req) {
    return {req.remote_addr, req.get_header_value("Host"), req.get_header_value("Referer"),
            req.get_header_value("Sec-Fetch-Site")};
}

}  // namespace

// Only the worker count comes from the options; every other ServerLimits field keeps its default.
std::unique_ptr<LimitedServer> CloudServer::CreateHttpServer(std::size_t maxWorkers) {
    ServerLimits limits;
    limits.maxWorkers = maxWorkers;
    // Requests are a line of query or a short form; nothing needs a large body.
    limits.maxBodyBytes = 64 * 1024;
    return std::make_unique<LimitedServer>(limits);
}

CloudServer::CloudServer(CloudStore& store, CloudServerOptions options)
    : m_service(std::make_unique<CloudService>(
          store, CloudServiceOptions{.openRegistration = options.openRegistration,
                                     .loginLimits = options.loginLimits,
                                     .maxEntriesPerAccount = options.maxEntriesPerAccount,
                                     .maxKorvaneIdsPerAccount = options.maxKorvaneIdsPerAccount,
                                     .calendar = options.calendar,
                                     .registrationLimits = options.registrationLimits})),
      m_http(CreateHttpServer(options.maxWorkers)),
      m_log(std::move(options.log)) {
    // The routes capture the service by reference. m_service is declared before m_http, so the
    // service is built before any route exists and destroyed after the server.
    CloudService& service = *m_service;
    const auto get = [this, &service](std::string_view path, CloudAnswer (CloudService::*answer)(
                                                                 const CloudParams&, const CloudClient&)) {
        // The handler calls the chosen CloudService member through the member pointer, passing the
        // request's params.
        m_http->Route("GET", path, [&service, answer](const httplib::Request& req, httplib::Response& res) {
            Send(res, (service.*answer)(req.params, ClientOf(req)));
        });
    };
    get(kReportPath, &CloudService::Report);
    get(kForecastUploadPath, &CloudService::ForecastUpload);
    get(kTestUploadPath, &CloudService::TestUpload);

    // Account requests carry a password: only in a form body, never in the address, where proxies and
    // browsers keep it.
    const auto post = [this, &service](std::string_view path, CloudAnswer (CloudService::*answer)(
                                                                  const CloudParams&, const CloudClient&)) {
        m_http->Route("POST", path, [&service, answer](const httplib::Request& req, httplib::Response& res) {
            // Any '?' in the target is refused before the service runs, so req.params can only
            // hold the form fields of the body.
            if (req.target.find('?') != std::string::npos)
                return Refuse(res, 400, "登录和注册的字段应放在请求正文中，地址里不能带参数");
            // starts_with lets parameters follow the type, such as "; charset=utf-8".
            if (!req.get_header_value("Content-Type").starts_with(kFormType))
                return Refuse(res, 400, "请求正文应为 application/x-www-form-urlencoded 表单");
            Send(res, (service.*answer)(req.params, ClientOf(req)));
        });
        // A GET on an account path is answered with 405 and Allow: POST, so the
        // password-in-address mistake gets its own reason.
        m_http->Route("GET", path, [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Allow", "POST");
            Refuse(res, 405, "登录和注册请用 POST 表单提交，不要把密码放进地址");
        });
    };
    post(kRegisterPath, &CloudService::Register);
    post(kLoginPath, &CloudService::Login);

    // Refusals that the LimitedServer writes itself take the same ErrorReply form as every other
    // refusal.
    m_http->SetRefusalWriter(
        [](httplib::Response& res, int status, const std::string& reason) { Refuse(res, status, reason); });
    m_http->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
            // Our own refusals already carry their reason; fill in only the library's bare ones.
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            // res.status is whatever the library chose; ReasonForLibraryStatus only supplies the
            // wording.
            Refuse(res, res.status, ReasonForLibraryStatus(res.status, req.method));
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_http->set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            // The client learns only that the service could not answer; what went wrong (a busy or broken
            // store, say) goes to the service's own log.
            std::string what = "未知错误";
            // Decides between 503 and 500: only a StorageError is reported to the client as the
            // service being busy.
            bool fromStore = false;
            try {
                // A null exception pointer leaves `what` at its default.
                if (ep) std::rethrow_exception(ep);
            } catch (const storage::StorageError& e) {
                what = e.what();
                fromStore = true;
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            // m_requestLog exists only when a log was given; without one the cause is dropped.
            if (m_requestLog) m_requestLog->Failed(req.remote_addr, what);
            if (fromStore) return Refuse(res, 503, "服务繁忙，暂时无法处理请求，请稍后再试");
            Refuse(res, 500, "服务内部错误，请稍后再试");
        });
    if (m_log) {
        // Created after the handlers above were installed; the exception handler checks
        // m_requestLog for null when it runs, and the two loggers below are installed only here.
        m_requestLog = std::make_unique<RequestLog>(m_log, options.logClock, options.logFoldWindow);
        // Requests refused before the library read them: their client, status, path and why, never the
        // query; folded like every other refusal.
        m_http->SetRefusalLogger([this](std::string_view address, std::string_view method,
                                        std::string_view version, std::string_view path, int status,
                                        const std::string& reason) {
            m_requestLog->Answered(address, method, version, path, status, reason);
        });
        m_http->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            // A reason is pulled from the body only for status 400 and above; successes log an
            // empty reason.
            m_requestLog->Answered(req.remote_addr, req.method, req.version, req.path, res.status,
                                   res.status >= 400 ? ReasonOf(res.body) : std::string_view());
        });
    }
}

// Stops serving before the members are destroyed, because the route handlers hold references to
// the service and the log.
CloudServer::~CloudServer() {
    Stop();
}

int CloudServer::Bind(const std::string& host, int port) {
    // The accepted Host is taken from the same `host` string the server binds to.
    m_http->AcceptOnlyOwnHost(host);
    return m_http->Bind(host, port);
}

bool CloudServer::Run() {
    return m_http->Run();
}

void CloudServer::Stop() {
    m_http->Stop();
}

bool CloudServer::IsRunning() const {
    return m_http->is_running();
}

}  // namespace korvane::services::cloud
