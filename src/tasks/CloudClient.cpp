/*
 * Every cloud request passes through Document, which turns transport failures, non-2xx statuses
 * and unparsable bodies into CloudError before any XML is read. RunWebService and FetchReport
 * build GET addresses with CloudAddress. RegisterAccount and LogIn share PostAccount, which
 * form-encodes the account and posts it. MakeKorvaneId and MakePassword draw characters from
 * std::random_device.
 */
#include "tasks/CloudClient.h"

#include <pugixml.hpp>
#include <random>

#include "common/CloudPaths.h"
#include "marketdata/KlineRequest.h"

namespace korvane::tasks {

namespace {

using marketdata::HttpFailure;
using marketdata::HttpOutcome;

// The cause goes in full-width parentheses after the fixed notice; being noreturn lets the switch
// below go without break statements.
[[noreturn]] void Unreachable(const std::string& why) {
    throw CloudError(CloudError::Kind::Unreachable,
                     std::string(kCloudUnreachableMessage) + "（" + why + "）");
}

std::string TrimmedBase(std::string_view base) {
    if (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

// The reply's XML document; a refusal (4xx with a reason) and every other failure throw.
pugi::xml_document Document(const HttpOutcome& reply) {
    if (!reply.ok()) {
        // Each case throws through Unreachable; default catches every other failure kind.
        switch (reply.failure) {
            case HttpFailure::InvalidAddress:
                Unreachable("云服务地址（ServiceBase）无效");
            case HttpFailure::ConnectionFailed:
                Unreachable("无法连接云服务");
            case HttpFailure::HostNotFound:
                Unreachable("找不到云服务的主机");
            case HttpFailure::TimedOut:
                Unreachable("云服务没有在限定时间内应答");
            case HttpFailure::NotHttp:
                Unreachable("对方的应答不是 HTTP");
            default:
                Unreachable("应答中途中断");
        }
    }
    pugi::xml_document document;
    // Parsing comes before the status check because a 4xx refusal carries its Reason inside the
    // XML body.
    const bool parsed = document.load_buffer(reply.body.data(), reply.body.size()).status == pugi::status_ok;
    if (reply.status < 200 || reply.status >= 300) {
        // Unlike ResultOf, this takes the first child node as it is, without skipping to the first
        // element.
        const pugi::xml_attribute reason =
            parsed ? document.document_element().first_child().attribute("Reason") : pugi::xml_attribute();
        // For example, 403 with a Reason gives Refused; 403 without one, a 3xx or a 500 all give
        // Unreachable with the status number.
        if (reply.status >= 400 && reply.status < 500 && reason)
            throw CloudError(CloudError::Kind::Refused, std::string("云服务拒绝了请求：") + reason.value(),
                             reason.value());
        Unreachable("云服务返回状态 " + std::to_string(reply.status));
    }
    // Reached only for a 2xx reply whose body is not XML.
    if (!parsed) Unreachable("应答不是有效的 XML");
    return document;
}

std::string ResultOf(const pugi::xml_document& document) {
    // Non-element children such as text are passed over, so the first element counts.
    const pugi::xml_node first = document.document_element().find_child(
        [](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
    if (!first) Unreachable("应答中没有结果");
    const pugi::xml_attribute result = first.attribute("Result");
    if (!result) Unreachable("应答中没有结果");
    return result.value();
}

void PostAccount(std::string_view path, const CloudAccount& account, const marketdata::HttpLimits& limits,
                 const CloudAccount* holder = nullptr) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"UserID", account.userId}, {"UserPWD", account.password}, {"KorvaneID", account.korvaneId}};
    // The holder's login goes only to the service it belongs to.
    if (holder && !holder->userId.empty() && !holder->password.empty() && holder->userId != account.userId &&
        TrimmedBase(holder->serviceBase) == TrimmedBase(account.serviceBase)) {
        fields.emplace_back("HolderID", holder->userId);
        fields.emplace_back("HolderPWD", holder->password);
    }
    const std::string body = marketdata::FormEncode(fields);
    // The reply's Result value is discarded, but its absence still throws Unreachable.
    const pugi::xml_document document = Document(
        marketdata::HttpPostForm(TrimmedBase(account.serviceBase) + std::string(path), body, limits));
    (void)ResultOf(document);
}

std::string RandomText(std::size_t length, std::string_view alphabet) {
    std::random_device device;  // the system's entropy source
    // Needs a non-empty alphabet; both callers pass fixed ones.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += alphabet[pick(device)];
    return out;
}

}  // namespace

std::string RunWebService(const std::string& address, const marketdata::HttpLimits& limits) {
    return ResultOf(Document(marketdata::HttpGet(address, limits)));
}

std::string CloudAddress(std::string_view serviceBase, std::string_view path,
                         const std::vector<std::pair<std::string, std::string>>& query) {
    // The "?" is added even when the query is empty.
    return TrimmedBase(serviceBase) + std::string(path) + "?" + marketdata::FormEncode(query);
}

std::vector<ReportRecord> FetchReport(const CloudAccount& account, std::string_view stockType,
                                      std::string_view forecastType, const marketdata::HttpLimits& limits) {
    const std::string address = CloudAddress(account.serviceBase, kReportPath,
                                             {{"KorvaneID", account.korvaneId},
                                              {"UserID", account.userId},
                                              {"UserPWD", account.password},
                                              {"StockType", std::string(stockType)},
                                              {"ForecastType", std::string(forecastType)}});
    const pugi::xml_document document = Document(marketdata::HttpGet(address, limits));
    // A reply with no root element is treated as unreachable, not as an empty report.
    if (!document.document_element()) Unreachable("应答中没有报告");
    std::vector<ReportRecord> records;
    for (const pugi::xml_node record : document.document_element().children()) {
        if (record.type() != pugi::node_element) continue;
        ReportRecord attributes;
        // Attributes repeated within one record keep the last value; records keep delivery order.
        for (const pugi::xml_attribute a : record.attributes()) attributes[a.name()] = a.value();
        records.push_back(std::move(attributes));
    }
    return records;
}

void RegisterAccount(const CloudAccount& account, const marketdata::HttpLimits& limits) {
    PostAccount(kRegisterPath, account, limits);
}

void LogIn(const CloudAccount& account, const marketdata::HttpLimits& limits, const CloudAccount* holder) {
    PostAccount(kLoginPath, account, limits, holder);
}

std::string MakeKorvaneId() {
    // 32 hex digits give 128 random bits.
    return RandomText(32, "0123456789abcdef");
}

std::string MakePassword() {
    // The alphabet leaves out I, O, l, 0 and 1.
    return RandomText(24, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
}

}  // namespace korvane::tasks
