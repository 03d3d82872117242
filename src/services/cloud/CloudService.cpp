#include "services/cloud/CloudService.h"

#include <algorithm>
#include <optional>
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

bool Repeated(const CloudParams& params, const std::string& name) {
    return params.count(name) > 1;
}

// Characters that XML cannot carry (C0 controls, U+FFFE, U+FFFF) or that have no place in one-line values.
bool HasForbiddenCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20) return true;
        if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
            return true;
    }
    return false;
}

// Why a value cannot be stored or shown; empty when it can.
std::string TextProblem(const std::string& name, std::string_view value, std::size_t maxChars) {
    if (!IsValidUtf8(value)) return "参数 " + name + " 不是有效的 UTF-8 文本";
    if (HasForbiddenCharacter(value)) return "参数 " + name + " 含有控制字符";
    if (Utf8Length(value) > maxChars)
        return "参数 " + name + " 过长，最多 " + std::to_string(maxChars) + " 个字符";
    return {};
}

}  // namespace

std::string UserIdProblem(std::string_view userId) {
    if (userId.empty()) return "用户名不能为空";
    if (!IsValidUtf8(userId)) return "用户名不是有效的 UTF-8 文本";
    if (HasForbiddenCharacter(userId)) return "用户名含有控制字符";
    if (Utf8Length(userId) > kMaxUserIdChars)
        return "用户名过长，最多 " + std::to_string(kMaxUserIdChars) + " 个字符";
    if (TrimBlanks(userId).size() != userId.size()) return "用户名的开头和结尾不能是空格";
    return {};
}

std::string NewPasswordProblem(std::string_view password) {
    if (!IsValidUtf8(password)) return "密码不是有效的 UTF-8 文本";
    const std::size_t chars = Utf8Length(password);
    if (chars < kMinPasswordChars) return "密码至少需要 " + std::to_string(kMinPasswordChars) + " 个字符";
    if (chars > kMaxPasswordChars) return "密码过长，最多 " + std::to_string(kMaxPasswordChars) + " 个字符";
    return {};
}

std::string KorvaneIdProblem(std::string_view korvaneId) {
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

CloudService::CloudService(CloudStore& store, bool openRegistration)
    : m_store(store), m_openRegistration(openRegistration) {}

bool CloudService::CheckLogin(std::string_view userId, std::string_view password) {
    const std::optional<std::string> stored = m_store.PasswordHashOf(userId);
    if (!stored) {
        // An unknown name costs as much as a wrong password, so that timing does not tell which names exist.
        std::call_once(m_decoyOnce, [this] { m_decoyHash = HashPassword("korvane-cloud decoy password"); });
        VerifyPassword(m_decoyHash, password);
        return false;
    }
    const LoginCache::Fingerprint login = m_logins.Of(userId, password);
    if (m_logins.Holds(login, *stored)) return true;
    if (!VerifyPassword(*stored, password)) return false;
    m_logins.Remember(login, *stored);
    return true;
}

CloudAnswer CloudService::Report(const CloudParams& query) {
    if (!query.contains("UserID") || !query.contains("UserPWD"))
        return Refuse(401, "报表只提供给已登录的用户，请求中缺少 UserID 或 UserPWD");
    std::string why;
    const auto userId = SingleValue(query, "UserID", why);
    if (!userId) return Refuse(400, why);
    const auto password = SingleValue(query, "UserPWD", why);
    if (!password) return Refuse(400, why);
    if (!CheckLogin(*userId, *password)) return Refuse(401, "用户名或密码错误");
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
        if (values[i] != kAllValues) restriction[i] = values[i];
    }

    const std::vector<std::vector<std::string>> records = m_store.Report(restriction[0], restriction[1]);
    const std::vector<std::string>& names = ReportAttributes();
    std::string body(kXmlDeclaration);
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

CloudAnswer CloudService::ForecastUpload(const CloudParams& query) {
    return Upload(query, true);
}

CloudAnswer CloudService::TestUpload(const CloudParams& query) {
    return Upload(query, false);
}

CloudAnswer CloudService::Upload(const CloudParams& query, bool forecast) {
    if (!query.contains("KorvaneID"))
        return Refuse(403, "上传只接受已注册的 KorvaneID，请求中缺少 KorvaneID");
    std::string why;
    const auto korvaneId = SingleValue(query, "KorvaneID", why);
    if (!korvaneId) return Refuse(400, why);
    const std::optional<std::string> owner = m_store.OwnerOf(*korvaneId);
    if (!owner) return Refuse(403, "此 KorvaneID 尚未注册，请先在账户窗口登录或注册");

    const std::vector<UploadKey>& keys = forecast ? ForecastUploadKeys() : TestUploadKeys();
    std::vector<std::string> values;
    values.reserve(keys.size());
    double accuracy = 0;
    for (const UploadKey& key : keys) {
        auto value = SingleValue(query, key.name, why);
        if (!value) return Refuse(400, why);
        if (const std::string problem = TextProblem(key.name, *value, kMaxValueChars); !problem.empty())
            return Refuse(400, problem);
        if (key.required && value->empty()) return Refuse(400, "参数 " + key.name + " 不能为空");
        if (key.numeric) {
            const std::optional<double> number = ParseDecimal(*value);
            if (!number)
                return Refuse(
                    400, "参数 " + key.name + " 应为十进制数，收到的是“" + QuoteForMessage(*value) + "”");
            if (key.name == "ForecastAccuracy") accuracy = *number;
        }
        values.push_back(std::move(*value));
    }
    if (forecast) {
        m_store.AddForecastUpload(values, *owner, accuracy);
    } else {
        m_store.AddTestUpload(values, *owner);
    }
    return Ok();
}

namespace {

// The three fields of a registration or login.
struct AccountForm {
    std::string userId, password, korvaneId;
};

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

CloudAnswer CloudService::Register(const CloudParams& form) {
    if (!m_openRegistration) return Refuse(403, "本服务不开放注册");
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
    // A taken name is refused before the slow hash; the insert below still decides when two race.
    if (m_store.PasswordHashOf(fields->userId)) return Refuse(409, taken);
    if (!m_store.AddAccount(fields->userId, HashPassword(fields->password), fields->korvaneId))
        return Refuse(409, taken);
    return Ok();
}

CloudAnswer CloudService::Login(const CloudParams& form) {
    std::string why;
    const std::optional<AccountForm> fields = ReadAccountForm(form, why);
    if (!fields) return Refuse(400, why);
    if (std::string problem = KorvaneIdProblem(fields->korvaneId); !problem.empty())
        return Refuse(400, problem);
    if (!CheckLogin(fields->userId, fields->password) ||
        !m_store.AssignKorvaneId(fields->korvaneId, fields->userId))
        return Refuse(401, "用户名或密码错误");
    return Ok();
}

}  // namespace korvane::services::cloud
