#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

// Who sent a request, as far as the service tells clients apart.
struct CloudClient {
    std::string address;
};

struct CloudServiceOptions {
    // Lets anyone who reaches the service create an account (meant for the local service of one machine).
    bool openRegistration = false;
    // How soon failed logins may be tried again.
    LoginThrottle::Limits loginLimits;
    // Forecast entries, and evaluation entries, one account may keep.
    std::int64_t maxEntriesPerAccount = 20'000;
    // KorvaneIDs (installations) one account may have registered; a login with a further new id is refused.
    std::int64_t maxKorvaneIdsPerAccount = 20;
    // The service's clock, which decides the latest date an upload may report (empty: the system's).
    std::function<std::chrono::system_clock::time_point()> clock;
};

// The rules of the five requests: who may ask, what a well-formed request holds, and what is stored or
// read. Refusals carry a Chinese reason: 400 malformed, 401 no valid login, 403 not allowed (unregistered
// KorvaneID, registration closed, quota of entries or KorvaneIDs reached), 409 name or KorvaneID taken, 429
// too many failed logins, 503 every slot for checking a password busy; a refused request changes nothing.
// Passwords are only compared with their stored hashes and never appear in a reason. Safe to call from
// several threads.
class CloudService {
public:
    // `store` must outlive the service.
    CloudService(CloudStore& store, CloudServiceOptions options);

    // GET kReportPath: UserID, UserPWD, StockType, ForecastType (KorvaneID is accepted and not used).
    CloudAnswer Report(const CloudParams& query, const CloudClient& client);

    // GET kForecastUploadPath and kTestUploadPath: the keys of ForecastUploadKeys() / TestUploadKeys().
    // The newest upload of an entry replaces the one before. Dates lie from kFirstMarketDay to tomorrow by
    // the options' clock; accuracies are stored as CanonicalAccuracy spells them.
    CloudAnswer ForecastUpload(const CloudParams& query, const CloudClient& client);
    CloudAnswer TestUpload(const CloudParams& query, const CloudClient& client);

    // POST kRegisterPath and kLoginPath: the form fields UserID, UserPWD, KorvaneID. Registration takes
    // only a KorvaneID that no account holds; a login takes one that no other account holds, or one that
    // the account named by the optional fields HolderID and HolderPWD holds, when that login is right too
    // (a machine moving to another account).
    CloudAnswer Register(const CloudParams& form, const CloudClient& client);
    CloudAnswer Login(const CloudParams& form, const CloudClient& client);

private:
    // A refusal, or nothing when the name and password belong to an account.
    std::optional<CloudAnswer> CheckLogin(const std::string& userId, const std::string& password,
                                          const CloudClient& client);
    CloudAnswer Upload(const CloudParams& query, bool forecast);

    CloudStore& m_store;
    const CloudServiceOptions m_options;
    LoginCache m_logins;
    LoginThrottle m_throttle;
    HashSlots m_hashSlots;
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

// Whether `text` is a date of the calendar written "yyyy-mm-dd".
bool IsCalendarDate(std::string_view text);

// The date `text` writes as "yyyy-mm-dd", when it is one of the calendar.
std::optional<std::chrono::sys_days> CalendarDate(std::string_view text);

}  // namespace korvane::services::cloud
