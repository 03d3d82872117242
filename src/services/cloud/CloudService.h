#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "services/cloud/CloudStore.h"
#include "services/cloud/Passwords.h"
#include "services/common/Requests.h"

namespace korvane::services::cloud {

// What the service sends back for one request: a status and an XML document (OkReply, ErrorReply or a
// report). Kept apart from the HTTP library so that the rules can be read without sockets.
struct CloudAnswer {
    int status = 200;
    std::string body;
};

// Query or form fields as decoded by the HTTP layer (a name may occur more than once).
using CloudParams = QueryParams;

// The rules of the five requests: who may ask, what a well-formed request holds, and what is stored or
// read. Refusals carry a Chinese reason: 400 malformed, 401 no valid login, 403 not allowed (unregistered
// KorvaneID, registration closed), 409 name taken; a refused request changes nothing. Passwords are only
// compared with their stored hashes and never appear in a reason. Safe to call from several threads.
class CloudService {
public:
    // `store` must outlive the service. `openRegistration` lets anyone who reaches the service create an
    // account (meant for the local service of a single machine).
    CloudService(CloudStore& store, bool openRegistration);

    // GET kReportPath: UserID, UserPWD, StockType, ForecastType (KorvaneID is accepted and not used).
    CloudAnswer Report(const CloudParams& query);

    // GET kForecastUploadPath and kTestUploadPath: the keys of ForecastUploadKeys() / TestUploadKeys().
    CloudAnswer ForecastUpload(const CloudParams& query);
    CloudAnswer TestUpload(const CloudParams& query);

    // POST kRegisterPath and kLoginPath: the form fields UserID, UserPWD, KorvaneID.
    CloudAnswer Register(const CloudParams& form);
    CloudAnswer Login(const CloudParams& form);

private:
    // True when the name and password belong to an account.
    bool CheckLogin(std::string_view userId, std::string_view password);
    CloudAnswer Upload(const CloudParams& query, bool forecast);

    CloudStore& m_store;
    bool m_openRegistration;
    LoginCache m_logins;
    std::once_flag m_decoyOnce;
    std::string m_decoyHash;
};

// Why `userId` cannot name an account (1 to kMaxUserIdChars characters of UTF-8 text without control
// characters or blanks at either end); empty when it can.
std::string UserIdProblem(std::string_view userId);

// Why `password` cannot be a new account's password (kMinPasswordChars to kMaxPasswordChars characters of
// UTF-8 text); empty when it can.
std::string NewPasswordProblem(std::string_view password);

// Why `korvaneId` is no KorvaneID; empty when it is one.
std::string KorvaneIdProblem(std::string_view korvaneId);

}  // namespace korvane::services::cloud
