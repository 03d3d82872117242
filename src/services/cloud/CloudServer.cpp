#include "services/cloud/CloudServer.h"

#include <httplib.h>

#include "common/Utf8.h"
#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudService.h"

namespace korvane::services::cloud {

namespace {

constexpr const char* kXmlType = "application/xml; charset=utf-8";
constexpr const char* kFormType = "application/x-www-form-urlencoded";

void Send(httplib::Response& res, CloudAnswer answer) {
    res.status = answer.status;
    res.set_content(std::move(answer.body), kXmlType);
}

void Refuse(httplib::Response& res, int status, std::string_view reason) {
    Send(res, {status, ErrorReply(reason)});
}

std::string ReasonForLibraryStatus(int status) {
    switch (status) {
        case 400:
            return "请求格式有误，无法解析";
        case 404:
            return "没有这个地址；云报表服务的路径是 " + std::string(kReportPath) + "、" +
                   std::string(kForecastUploadPath) + "、" + std::string(kTestUploadPath) + "、" +
                   std::string(kRegisterPath) + " 和 " + std::string(kLoginPath);
        case 413:
            return "请求正文过长";
        case 414:
            return "请求地址过长";
        default:
            return "请求无法处理（HTTP " + std::to_string(status) + "）";
    }
}

}  // namespace

std::unique_ptr<LimitedServer> CloudServer::CreateHttpServer() {
    ServerLimits limits;
    // Requests are a line of query or a short form; nothing needs a large body.
    limits.maxBodyBytes = 64 * 1024;
    return std::make_unique<LimitedServer>(limits);
}

CloudServer::CloudServer(CloudStore& store, CloudServerOptions options)
    : m_service(std::make_unique<CloudService>(store, options.openRegistration)), m_http(CreateHttpServer()) {
    CloudService& service = *m_service;
    const auto get = [this, &service](std::string_view path,
                                      CloudAnswer (CloudService::*answer)(const CloudParams&)) {
        m_http->Get(LimitedServer::ExactPath(path),
                    [&service, answer](const httplib::Request& req, httplib::Response& res) {
                        Send(res, (service.*answer)(req.params));
                    });
    };
    get(kReportPath, &CloudService::Report);
    get(kForecastUploadPath, &CloudService::ForecastUpload);
    get(kTestUploadPath, &CloudService::TestUpload);

    // Account requests carry a password: only in a form body, never in the address, where proxies and
    // browsers keep it.
    const auto post = [this, &service](std::string_view path,
                                       CloudAnswer (CloudService::*answer)(const CloudParams&)) {
        m_http->Post(LimitedServer::ExactPath(path),
                     [&service, answer](const httplib::Request& req, httplib::Response& res) {
                         if (req.target.find('?') != std::string::npos)
                             return Refuse(res, 400, "登录和注册的字段应放在请求正文中，地址里不能带参数");
                         if (!req.get_header_value("Content-Type").starts_with(kFormType))
                             return Refuse(res, 400, "请求正文应为 application/x-www-form-urlencoded 表单");
                         Send(res, (service.*answer)(req.params));
                     });
        m_http->Get(LimitedServer::ExactPath(path), [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Allow", "POST");
            Refuse(res, 405, "登录和注册请用 POST 表单提交，不要把密码放进地址");
        });
    };
    post(kRegisterPath, &CloudService::Register);
    post(kLoginPath, &CloudService::Login);

    m_http->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // Our own refusals already carry their reason; fill in only the library's bare ones.
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            Refuse(res, res.status, ReasonForLibraryStatus(res.status));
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
        Refuse(res, 500, "服务内部错误：" + what);
    });
    if (options.log) {
        m_http->set_logger(
            [log = std::move(options.log)](const httplib::Request& req, const httplib::Response& res) {
                // A request line the library could not read leaves method and path empty.
                const std::string method = req.method.empty() ? "-" : req.method;
                const std::string path = req.path.empty() ? "-" : QuoteForMessage(req.path, 200);
                log(method + " " + path + " " + std::to_string(res.status));
            });
    }
}

CloudServer::~CloudServer() {
    Stop();
}

int CloudServer::Bind(const std::string& host, int port) {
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
