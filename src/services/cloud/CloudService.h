#pragma once

#include <chrono>
#include <cstddef>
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

// Who sent a request, as far as the service tells clients apart, and the headers by which a browser tells
// which site a request comes from (empty when absent).
struct CloudClient {
    std::string address;
    std::string host;       // Host
    std::string referer;    // Referer
    std::string fetchSite;  // Sec-Fetch-Site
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
    // The service's calendar, which decides the latest date an upload may report (empty: the system's).
    std::function<std::chrono::system_clock::time_point()> calendar;
    // How many accounts one address may register, and within what time.
    RegistrationLimit::Limits registrationLimits;
    // Logins remembered after a check, and accounts remembered after their registration (apart).
    std::size_t cachedLogins = 1024;
    std::size_t cachedRegistrations = 256;
    // The clock of the login throttle and the registration limit; tests move it instead of sleeping.
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
        return std::chrono::steady_clock::now();
    };
};

// The rules of the five requests: who may ask, what a well-formed request holds, and what is stored or
// read. Refusals carry a Chinese reason: 400 malformed, 401 no valid login, 403 not allowed (unregistered
// KorvaneID, registration closed, quota of entries or KorvaneIDs reached, a request sent by a page of
// another site), 409 name or KorvaneID taken, 429 too many failed logins or registrations (without saying
// how long to wait, which would tell a guesser when to come back), 503 no slot for checking a password
// free; a refused request changes nothing. Passwords are only compared with their stored hashes and never
// appear in a reason. Safe to call from several threads.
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
    // Logins verified by a request, and apart from them the accounts just registered, so that a burst of
    // registrations never pushes out the logins of those already using the service.
    LoginCache m_logins;
    LoginCache m_newAccounts;
    LoginThrottle m_throttle;
    RegistrationLimit m_registrations;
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

// Why a request must be refused as sent by a page of another site (a Referer of another origin than
// http://Host, or a Sec-Fetch-Site other than same-origin or none); empty when nothing says so.
std::string CrossSiteProblem(const CloudClient& client);

// Whether `text` is a date of the calendar written "yyyy-mm-dd".
bool IsCalendarDate(std::string_view text);

// The date `text` writes as "yyyy-mm-dd", when it is one of the calendar.
std::optional<std::chrono::sys_days> CalendarDate(std::string_view text);

}  // namespace korvane::services::cloud
