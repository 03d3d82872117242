#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/HttpClient.h"

namespace korvane::tasks {

// Who talks to the cloud report service, and where it is.
struct CloudAccount {
    std::string serviceBase;  // ServiceBase, e.g. "http://127.0.0.1:18931"
    std::string korvaneId;    // this installation
    std::string userId;
    std::string password;  // never logged or shown; sent only inside requests
};

// A cloud request that did not succeed. The message never contains an address or a password.
//
// The requests below throw it instead of returning an error value: each one is a step inside a task (a
// window's runner, which turns any exception into an error value, or a command of korvane-cli), and the
// callers that go on after a failure tell the two kinds apart with one catch around the whole exchange
// (account, then report), where an error value would have to be checked after every step.
class CloudError : public std::runtime_error {
public:
    enum class Kind {
        Unreachable,  // no usable reply: no connection, a server error, a reply that is not the XML expected
        Refused,      // the service answered and said no (a wrong login, an unregistered installation)
    };
    // `reason`: the service's own words for a refusal, when it gave any.
    CloudError(Kind kind, const std::string& message, std::string reason = {})
        : std::runtime_error(message), m_kind(kind), m_reason(std::move(reason)) {}
    Kind GetKind() const noexcept { return m_kind; }
    const std::string& Reason() const noexcept { return m_reason; }

private:
    Kind m_kind;
    std::string m_reason;
};

// The notice the windows show when the service cannot be reached.
inline constexpr std::string_view kCloudUnreachableMessage = "连接服务器失败,请您检查网络是否正常!";

// One cloud request: fetches `address`, parses the reply as XML and returns the attribute "Result" of
// the document element's first child element. Throws CloudError on any failure (no connection, a
// status other than 2xx, a reply that is not XML, a missing element or attribute).
std::string RunWebService(const std::string& address, const marketdata::HttpLimits& limits = {});

// ServiceBase + path + "?" + the keys and values, each percent-encoded as UTF-8, so that the service
// receives every text exactly as shown.
std::string CloudAddress(std::string_view serviceBase, std::string_view path,
                         const std::vector<std::pair<std::string, std::string>>& query);

// One record of the dashboard report: its attributes by name, as the service sent them.
using ReportRecord = std::map<std::string, std::string>;

// The ranked report for the two selector values ("全部" asks for no restriction), records in the
// order delivered. Throws CloudError.
std::vector<ReportRecord> FetchReport(const CloudAccount& account, std::string_view stockType,
                                      std::string_view forecastType,
                                      const marketdata::HttpLimits& limits = {});

// Creates the account on the service and registers this installation with it. Throws CloudError
// (Refused with the service's reason when the name is taken or registration is closed).
void RegisterAccount(const CloudAccount& account, const marketdata::HttpLimits& limits = {});

// Checks the login and registers this installation with the account. When another account holds the
// installation already, `holder` (that account, with its password) lets it move; its login is sent only
// to the service it belongs to. Throws CloudError.
void LogIn(const CloudAccount& account, const marketdata::HttpLimits& limits = {},
           const CloudAccount* holder = nullptr);

// A new random installation identity (32 hexadecimal digits).
std::string MakeKorvaneId();
// A new random password for an account the application registers by itself (24 characters).
std::string MakePassword();

}  // namespace korvane::tasks
