/*
 * Checks and answers the cloud report service's requests on top of a CloudStore. Report, the two
 * uploads, Register and Login each validate their input in a fixed order and return a CloudAnswer:
 * an HTTP status and an XML body. Report and Login go through CheckLogin. It first tries two
 * caches of recent logins; failing those, it throttles by address and user, takes a hash slot and
 * runs a slow password verification. Register shares the hash slots and draws on a per-address
 * registration quota that is given back whenever no account results. Uploads check each key's
 * value against its ValueKind, then store the row under the account that owns the KorvaneID.
 */
#include "services/cloud/CloudService.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "common/Number.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "services/cloud/CloudProtocol.h"

namespace korvane::services::cloud {

namespace {

CloudAnswer Ok() {
    return {200, OkReply()};
}

CloudAnswer Refuse(int status, std::string_view reason) {
    return {status, ErrorReply(reason)};
}

// A count above one means the name was sent more than once. Report uses this for a parameter it
// does not read but must not accept twice.
bool Repeated(const CloudParams& params, const std::string& name) {
    return params.count(name) > 1;
}

// Why a value cannot be stored or shown; empty when it can.
std::string TextProblem(const std::string& name, std::string_view value, std::size_t maxChars) {
    // UTF-8 is checked first because HasForbiddenCharacter expects well-formed text. The length
    // counts characters, not bytes: 200 Chinese characters of three bytes each still pass.
    if (!IsValidUtf8(value)) return "参数 " + name + " 不是有效的 UTF-8 文本";
    if (HasForbiddenCharacter(value)) return "参数 " + name + " 含有控制字符或文字方向控制符";
    if (Utf8Length(value) > maxChars)
        return "参数 " + name + " 过长，最多 " + std::to_string(maxChars) + " 个字符";
    return {};
}

// Why a date (or the date that starts `text`) cannot be what an upload reports: before the market's first
// day or after `latest`; empty when it can be.
std::string DateRangeProblem(const std::string& name, std::string_view text, std::chrono::sys_days latest) {
    // For a DateTime only the first ten characters are the date. Both callers have already checked
    // the format, so CalendarDate fails here only on an out-of-range date.
    const std::optional<std::chrono::sys_days> date = CalendarDate(text.substr(0, 10));
    if (date && *date >= std::chrono::sys_days(kFirstMarketDay) && *date <= latest) return {};
    const std::chrono::year_month_day last(latest);
    // Sixteen bytes hold the ten characters, the terminator and spare room. snprintf truncates
    // instead of overflowing if the year has more digits.
    char lastText[16];
    std::snprintf(lastText, sizeof lastText, "%04d-%02u-%02u", static_cast<int>(last.year()),
                  static_cast<unsigned>(last.month()), static_cast<unsigned>(last.day()));
    return "参数 " + name + " 的日期应在 1990-12-19 到 " + lastText + " 之间，收到的是“" +
           QuoteForMessage(text) + "”";
}

bool IsTimeOfDay(std::string_view text) {
    // Requires exactly two digits each for hours, minutes and seconds. For example, 23:59:59
    // passes, while 24:00:00 and 12:60:00 fail.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    for (std::size_t i : {0, 1, 3, 4, 6, 7})
        if (text[i] < '0' || text[i] > '9') return false;
    const auto number = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    return number(0) < 24 && number(3) < 60 && number(6) < 60;
}

// Why a value cannot be stored under `key`; empty when it can. An accuracy is rewritten to its canonical
// spelling. `latest` is the last day an upload may report.
std::string ValueProblem(const UploadKey& key, std::string& value, std::chrono::sys_days latest) {
    // The text checks apply to every kind. After them an empty value is accepted unless the key is
    // required, so an optional date or number may be left blank.
    if (std::string problem = TextProblem(key.name, value, kMaxValueChars); !problem.empty()) return problem;
    if (value.empty()) return key.required ? "参数 " + key.name + " 不能为空" : std::string();
    const std::string shown = "，收到的是“" + QuoteForMessage(value) + "”";
    const auto oneOf = [&](const auto& words) {
        return std::find(words.begin(), words.end(), value) != words.end();
    };
    switch (key.kind) {
        case ValueKind::Text:
            return {};
        case ValueKind::Number:
            if (!ParseDecimal(value)) return "参数 " + key.name + " 应为十进制数" + shown;
            return {};
        case ValueKind::Accuracy: {
            // `value` is a reference, so the canonical spelling replaces what was sent and is what
            // gets stored. For example, "65.50" becomes "65.5" and "+5" becomes "5".
            std::optional<std::string> canonical = CanonicalAccuracy(value);
            if (!canonical) return "参数 " + key.name + " 应为 0 到 100 之间的十进制数" + shown;
            value = std::move(*canonical);
            return {};
        }
        case ValueKind::Date:
            if (!IsCalendarDate(value)) return "参数 " + key.name + " 应为“yyyy-mm-dd”形式的日期" + shown;
            return DateRangeProblem(key.name, value, latest);
        case ValueKind::DateTime:
            // 19 characters: ten of date, one space, eight of time. The date part is then checked
            // for range by DateRangeProblem.
            if (value.size() != 19 || !IsCalendarDate(value.substr(0, 10)) || value[10] != ' ' ||
                !IsTimeOfDay(std::string_view(value).substr(11)))
                return "参数 " + key.name + " 应为“yyyy-mm-dd hh:mm:ss”形式的时间" + shown;
            return DateRangeProblem(key.name, value, latest);
        case ValueKind::StockType:
            if (!oneOf(kStockTypes))
                return "参数 " + key.name + " 应为上证指数、上证A股、上证B股、深证指数、深证A股或深证B股" +
                       shown;
            return {};
        case ValueKind::PriceType:
            if (!oneOf(kPriceTypes)) return "参数 " + key.name + " 应为最高价或最低价" + shown;
            return {};
    }
    return {};
}

}  // namespace

std::optional<std::chrono::sys_days> CalendarDate(std::string_view text) {
    // A fixed yyyy-mm-dd layout of ASCII digits, so the numbers cannot overflow. ok() then rejects
    // month 13, or a day the month lacks such as February 30 outside a leap year.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                           std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date);
}

bool IsCalendarDate(std::string_view text) {
    return CalendarDate(text).has_value();
}

std::string UserIdProblem(std::string_view userId) {
    if (userId.empty()) return "用户名不能为空";
    if (!IsValidUtf8(userId)) return "用户名不是有效的 UTF-8 文本";
    if (HasForbiddenCharacter(userId)) return "用户名含有控制字符";
    if (Utf8Length(userId) > kMaxUserIdChars)
        return "用户名过长，最多 " + std::to_string(kMaxUserIdChars) + " 个字符";
    // A trimmed length shorter than the input means a blank at the start or end of the name.
    if (TrimBlanks(userId).size() != userId.size()) return "用户名的开头和结尾不能是空格";
    return {};
}

// Both limits count characters, not bytes.
std::string NewPasswordProblem(std::string_view password) {
    if (!IsValidUtf8(password)) return "密码不是有效的 UTF-8 文本";
    const std::size_t chars = Utf8Length(password);
    if (chars < kMinPasswordChars) return "密码至少需要 " + std::to_string(kMinPasswordChars) + " 个字符";
    if (chars > kMaxPasswordChars) return "密码过长，最多 " + std::to_string(kMaxPasswordChars) + " 个字符";
    return {};
}

std::string KorvaneIdProblem(std::string_view korvaneId) {
    // ASCII letters, digits, underscore and hyphen only, so the byte size checked below equals the
    // character count.
    const auto allowed = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
               c == '-';
    };
    if (korvaneId.size() < kMinKorvaneIdChars || korvaneId.size() > kMaxKorvaneIdChars ||
        !std::all_of(korvaneId.begin(), korvaneId.end(), allowed))
        return "KorvaneID 应为 " + std::to_string(kMinKorvaneIdChars) + " 到 " +
               std::to_string(kMaxKorvaneIdChars) + " 个字母、数字、下划线或减号";
    return {};
}

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Each char is cast to unsigned char because std::tolower is undefined for negative
               // values other than EOF.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The scheme and authority of an address ("http://host:port"), without path, query or fragment.
std::string_view OriginOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return url;
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace

std::string CrossSiteProblem(const CloudClient& client) {
    // A page of another site can make a browser send a form or load an address here, but the browser
    // says where the page came from; only the application (which sends neither header) and pages of this
    // service itself are served.
    if (!client.fetchSite.empty() && !EqualsIgnoringCase(client.fetchSite, "same-origin") &&
        !EqualsIgnoringCase(client.fetchSite, "none"))
        return "请求来自别的网站（Sec-Fetch-Site“" + QuoteForMessage(client.fetchSite, 40) + "”），已拒绝";
    if (!client.referer.empty() &&
        (client.host.empty() || !EqualsIgnoringCase(OriginOf(client.referer), "http://" + client.host)))
        return "请求来自别的网站（Referer“" + QuoteForMessage(std::string(OriginOf(client.referer)), 100) +
               "”），已拒绝";
    return {};
}

namespace {

// One slow hash at a time per core; a few more requests may wait a moment for one.
std::ptrdiff_t HashSlotCount() {
    // hardware_concurrency may report 0, so there is always at least one slot.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// m_hashSlots gets the slot count, twice that count and a two-second limit. Both login caches are
// given the same fifteen-minute duration.
CloudService::CloudService(CloudStore& store, CloudServiceOptions options)
    : m_store(store),
      m_options(options),
      m_logins(std::chrono::minutes(15), options.cachedLogins),
      m_newAccounts(std::chrono::minutes(15), options.cachedRegistrations),
      m_throttle(options.loginLimits),
      m_registrations(options.registrationLimits),
      m_hashSlots(HashSlotCount(), 2 * HashSlotCount(), std::chrono::seconds(2)) {}

namespace {

CloudAnswer Busy() {
    return Refuse(503, "服务繁忙，正在核对的密码过多，请稍后再试");
}

// No figure: telling how long to wait would tell a guesser exactly when to try again.
CloudAnswer TooManyFailures() {
    return Refuse(429, "登录失败次数过多，请稍后再试");
}

}  // namespace

std::optional<CloudAnswer> CloudService::CheckLogin(const std::string& userId, const std::string& password,
                                                    const CloudClient& client) {
    // Both caches are consulted with the hash stored now, so a remembered login is judged against
    // the account as it currently is. An unknown user never matches a cache.
    const std::optional<std::string> stored = m_store.PasswordHashOf(userId);
    const LoginCache::Fingerprint login = m_logins.Of(userId, password);
    // A login verified lately passes without the slow hash, even while others are held back.
    if (stored && m_logins.Holds(login, *stored)) return std::nullopt;
    // A login made with the credentials of a fresh registration is found in its own cache, kept
    // apart from m_logins.
    if (stored && m_newAccounts.Holds(m_newAccounts.Of(userId, password), *stored)) return std::nullopt;
    // Look before waiting for a slot, so that held-back guesses take none; count only once a slot is held
    // (and check again in the same step), so that parallel guesses get no more tries than sequential ones.
    if (!m_throttle.MayTry(client.address, userId, m_options.clock())) return TooManyFailures();
    const HashSlots::Slot slot =
        m_hashSlots.Take(client.address, m_throttle.NoteAttempt(client.address, m_options.clock()));
    // No slot within the wait gives 503. Begin has not run yet, so there is no attempt to end.
    if (!slot) return Busy();
    if (!m_throttle.Begin(client.address, userId, m_options.clock())) return TooManyFailures();
    bool verified = false;
    try {
        if (stored) {
            verified = VerifyPassword(*stored, password);
        } else {
            // An unknown name costs as much as a wrong password, so that timing does not tell which names
            // exist.
            std::call_once(m_decoyOnce,
                           [this] { m_decoyHash = HashPassword("korvane-cloud decoy password"); });
            // The result is ignored: a user who does not exist always fails, but only after the
            // same amount of hashing work.
            VerifyPassword(m_decoyHash, password);
        }
    } catch (...) {
        // The attempt begun must end; unchecked, it counts as wrong.
        m_throttle.Failed(client.address, userId);
        // Rethrown so the server's exception handler answers; the throttle has already recorded
        // the failure.
        throw;
    }
    if (!verified) {
        m_throttle.Failed(client.address, userId);
        // The same 401 reason serves an unknown name and a wrong password.
        return Refuse(401, "用户名或密码错误");
    }
    m_throttle.Succeeded(client.address, userId);
    // Reached only when `stored` was present, since `verified` can be true only in that branch.
    m_logins.Remember(login, *stored);
    return std::nullopt;
}

CloudAnswer CloudService::Report(const CloudParams& query, const CloudClient& client) {
    if (std::string problem = CrossSiteProblem(client); !problem.empty()) return Refuse(403, problem);
    // Checking presence first makes missing credentials a 401 rather than a 400 from SingleValue.
    if (!query.contains("UserID") || !query.contains("UserPWD"))
        return Refuse(401, "报表只提供给已登录的用户，请求中缺少 UserID 或 UserPWD");
    std::string why;
    const auto userId = SingleValue(query, "UserID", why);
    if (!userId) return Refuse(400, why);
    const auto password = SingleValue(query, "UserPWD", why);
    if (!password) return Refuse(400, why);
    // The login is settled before any selector is read, so a caller without valid credentials
    // learns nothing about its other parameters.
    if (std::optional<CloudAnswer> refusal = CheckLogin(*userId, *password, client)) return *refusal;
    // KorvaneID is not used by the report; a repeated one is still refused.
    if (Repeated(query, "KorvaneID")) return Refuse(400, "参数 KorvaneID 出现了不止一次");

    std::optional<std::string_view> restriction[2];
    const std::string selectors[2] = {"StockType", "ForecastType"};
    std::string values[2];
    for (int i = 0; i < 2; ++i) {
        const auto value = SingleValue(query, selectors[i], why);
        if (!value) return Refuse(400, why);
        if (const std::string problem = TextProblem(selectors[i], *value, kMaxValueChars); !problem.empty())
            return Refuse(400, problem);
        values[i] = *value;
        // kAllValues leaves that restriction empty, meaning no filter on it. The restrictions are
        // views into `values`, which stay alive past the store call.
        if (values[i] != kAllValues) restriction[i] = values[i];
    }

    // record[i] is indexed without a bounds check, so each record must hold at least as many
    // fields as ReportAttributes names.
    const std::vector<std::vector<std::string>> records = m_store.Report(restriction[0], restriction[1]);
    const std::vector<std::string>& names = ReportAttributes();
    std::string body(kXmlDeclaration);
    // Two KiB per record is only an estimate to avoid growing the string repeatedly; the output
    // does not depend on it.
    body.reserve(records.size() * 2048 + 64);
    body += "<Report>";
    for (const std::vector<std::string>& record : records) {
        body += "<Record";
        for (std::size_t i = 0; i < names.size(); ++i)
            body.append(" ")
                .append(names[i])
                .append("=\"")
                .append(EscapeXmlAttribute(record[i]))
                .append("\"");
        body += "/>";
    }
    body += "</Report>";
    return {200, std::move(body)};
}

CloudAnswer CloudService::ForecastUpload(const CloudParams& query, const CloudClient&) {
    // Uploads neither log in nor look at the client; a registered KorvaneID alone decides which
    // account the row belongs to.
    return Upload(query, true);
}

CloudAnswer CloudService::TestUpload(const CloudParams& query, const CloudClient&) {
    return Upload(query, false);
}

CloudAnswer CloudService::Upload(const CloudParams& query, bool forecast) {
    // A missing id is refused with 403, the same status as an unregistered one.
    if (!query.contains("KorvaneID"))
        return Refuse(403, "上传只接受已注册的 KorvaneID，请求中缺少 KorvaneID");
    std::string why;
    const auto korvaneId = SingleValue(query, "KorvaneID", why);
    if (!korvaneId) return Refuse(400, why);
    const std::optional<std::string> owner = m_store.OwnerOf(*korvaneId);
    if (!owner) return Refuse(403, "此 KorvaneID 尚未注册，请先在账户窗口登录或注册");

    const std::vector<UploadKey>& keys = forecast ? ForecastUploadKeys() : TestUploadKeys();
    // A day's margin past the service's own date: a client a time zone ahead may already be in tomorrow.
    const auto now = m_options.calendar ? m_options.calendar() : std::chrono::system_clock::now();
    // floor to days gives the current UTC day on system_clock; adding one makes tomorrow the last
    // date an upload may carry.
    const std::chrono::sys_days latest = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
    std::vector<std::string> values;
    values.reserve(keys.size());
    std::optional<double> accuracy;  // empty ranks below every number
    for (const UploadKey& key : keys) {
        auto value = SingleValue(query, key.name, why);
        if (!value) return Refuse(400, why);
        if (const std::string problem = ValueProblem(key, *value, latest); !problem.empty())
            return Refuse(400, problem);
        // Parsed after ValueProblem, so it reads the canonical spelling. An empty accuracy leaves
        // the optional empty.
        if (key.name == "ForecastAccuracy" && !value->empty()) accuracy = ParseDecimal(*value);
        values.push_back(std::move(*value));
    }
    // `values` follow the order of `keys`. A false return is answered as the account having
    // reached maxEntriesPerAccount.
    const bool stored =
        forecast ? m_store.PutForecastUpload(values, *owner, accuracy, m_options.maxEntriesPerAccount)
                 : m_store.PutTestUpload(values, *owner, m_options.maxEntriesPerAccount);
    if (!stored)
        return Refuse(403, "此账户保存的" + std::string(forecast ? "预测" : "评测") + "已达上限 " +
                               std::to_string(m_options.maxEntriesPerAccount) + " 条，不能再增加新的条目");
    return Ok();
}

namespace {

// The three fields of a registration or login.
struct AccountForm {
    std::string userId, password, korvaneId;
};

// Stops at the first field SingleValue rejects, leaving its reason in `why`.
std::optional<AccountForm> ReadAccountForm(const CloudParams& form, std::string& why) {
    AccountForm fields;
    for (auto [name, value] : {std::pair{"UserID", &fields.userId}, std::pair{"UserPWD", &fields.password},
                               std::pair{"KorvaneID", &fields.korvaneId}}) {
        std::optional<std::string> single = SingleValue(form, name, why);
        if (!single) return std::nullopt;
        *value = std::move(*single);
    }
    return fields;
}

}  // namespace

namespace {

CloudAnswer IdTaken() {
    return Refuse(409, "此 KorvaneID 已登记在另一个账户下，只有用那个账户登录才能使用它");
}

}  // namespace

CloudAnswer CloudService::Register(const CloudParams& form, const CloudClient& client) {
    // Closed registration is refused before any other check, including the cross-site check.
    if (!m_options.openRegistration) return Refuse(403, "本服务不开放注册");
    if (std::string problem = CrossSiteProblem(client); !problem.empty()) return Refuse(403, problem);
    std::string why;
    const std::optional<AccountForm> fields = ReadAccountForm(form, why);
    if (!fields) return Refuse(400, why);
    if (std::string problem = UserIdProblem(fields->userId); !problem.empty()) return Refuse(400, problem);
    if (std::string problem = NewPasswordProblem(fields->password); !problem.empty())
        return Refuse(400, problem);
    if (std::string problem = KorvaneIdProblem(fields->korvaneId); !problem.empty())
        return Refuse(400, problem);

    const std::string taken =
        "用户名“" + QuoteForMessage(fields->userId, kMaxUserIdChars) + "”已被注册，请换一个或直接登录";
    // A taken name or id is refused before the slow hash; the insert below still decides when two race.
    if (m_store.PasswordHashOf(fields->userId)) return Refuse(409, taken);
    if (m_store.OwnerOf(fields->korvaneId)) return IdTaken();
    // Take uses one of the address's registrations. Each path below that creates no account,
    // including exceptions and a busy refusal, gives it back.
    if (!m_registrations.Take(client.address, m_options.clock()))
        return Refuse(429, "从此地址注册的账户过多，请稍后再试，或用已有的账户登录");
    // A registration that makes no account does not use up the address's quota.
    CloudStore::Added added = CloudStore::Added::NameTaken;
    std::string hash;
    try {
        const HashSlots::Slot slot =
            m_hashSlots.Take(client.address, m_throttle.NoteAttempt(client.address, m_options.clock()));
        if (!slot) {
            m_registrations.GiveBack(client.address);
            return Busy();
        }
        hash = HashPassword(fields->password);
        // AddAccount settles races: a name or id claimed between the checks above and this insert
        // comes back as NameTaken or IdTaken.
        added = m_store.AddAccount(fields->userId, hash, fields->korvaneId);
    } catch (...) {
        m_registrations.GiveBack(client.address);
        throw;
    }
    if (added != CloudStore::Added::Yes) m_registrations.GiveBack(client.address);
    switch (added) {
        case CloudStore::Added::Yes:
            // The new account's first request needs no second slow hash; kept apart from the logins in use.
            m_newAccounts.Remember(m_newAccounts.Of(fields->userId, fields->password), hash);
            return Ok();
        case CloudStore::Added::NameTaken:
            return Refuse(409, taken);
        case CloudStore::Added::IdTaken:
            return IdTaken();
    }
    return Refuse(409, taken);
}

CloudAnswer CloudService::Login(const CloudParams& form, const CloudClient& client) {
    if (std::string problem = CrossSiteProblem(client); !problem.empty()) return Refuse(403, problem);
    std::string why;
    const std::optional<AccountForm> fields = ReadAccountForm(form, why);
    if (!fields) return Refuse(400, why);
    // The id format is checked before CheckLogin, so a malformed id costs no hash slot and no
    // throttle attempt.
    if (std::string problem = KorvaneIdProblem(fields->korvaneId); !problem.empty())
        return Refuse(400, problem);
    if (std::optional<CloudAnswer> refusal = CheckLogin(fields->userId, fields->password, client))
        return *refusal;
    // The holder's own login lets the id move to this account.
    std::optional<std::string> holder;
    // Sending either holder field requires both of them.
    if (form.contains("HolderID") || form.contains("HolderPWD")) {
        holder = SingleValue(form, "HolderID", why);
        const std::optional<std::string> holderPassword = SingleValue(form, "HolderPWD", why);
        if (!holder || !holderPassword) return Refuse(400, why);
        // Compared before the holder's password is hashed, so naming the wrong holder costs no
        // slow check. An unowned id gives nullopt, which never equals a holder.
        if (m_store.OwnerOf(fields->korvaneId) != holder) return IdTaken();
        if (std::optional<CloudAnswer> refusal = CheckLogin(*holder, *holderPassword, client))
            return *refusal;
    }
    // The holder is passed only after its login has been checked, so the store gets either a
    // verified holder or none.
    switch (m_store.AssignKorvaneId(fields->korvaneId, fields->userId,
                                    holder ? std::optional<std::string_view>(*holder) : std::nullopt,
                                    m_options.maxKorvaneIdsPerAccount)) {
        case CloudStore::Assigned::Yes:
            return Ok();
        case CloudStore::Assigned::TooMany:
            return Refuse(403, "此账户登记的 KorvaneID 已达上限 " +
                                   std::to_string(m_options.maxKorvaneIdsPerAccount) +
                                   " 个，不能再登记新的 KorvaneID；已登记的 KorvaneID 仍可照常使用");
        case CloudStore::Assigned::NoAccount:
            // NoAccount gets the same reason as a wrong password.
            return Refuse(401, "用户名或密码错误");
        case CloudStore::Assigned::HeldByOther:
            return IdTaken();
    }
    return IdTaken();
}

}  // namespace korvane::services::cloud
