/*
 * Keeps this installation's cloud account. The service base, generated installation id and user
 * name live in the Settings of a folder, and the password lives in a SecretStore;
 * SettingsSecretStore keeps that password in the same Settings. AccountKeeper holds the current
 * account under m_mutex and bumps m_version on each change, so work done outside the lock is
 * dropped when the account was replaced meanwhile. m_completing serialises Stored and Ready, so
 * only one of them loads or registers an account at a time. CloudErrorMessage and CheckAccountForm
 * give the texts the windows show.
 */
#include "tasks/CloudAccount.h"

#include <stdexcept>

#include "common/CloudPaths.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"

namespace korvane::tasks {

namespace setting = storage::setting;

// The user name is ignored: one stored password serves whichever account is stored, and an empty
// stored value counts as none.
std::optional<std::string> SettingsSecretStore::ReadPassword(std::string_view) {
    std::optional<std::string> stored = storage::Settings::Load(m_folder).Stored(setting::UserPWD);
    if (stored && stored->empty()) return std::nullopt;
    return stored;
}

void SettingsSecretStore::WritePassword(std::string_view, std::string_view password) {
    try {
        storage::Settings::Update(m_folder, [&](storage::Settings& s) { s.Set(setting::UserPWD, password); });
    } catch (const storage::StorageError& e) {
        // Rethrown as runtime_error, the type Ready catches to report an account that was
        // registered but whose password could not be kept.
        throw std::runtime_error(e.what());
    }
}

CloudAccount LoadAccountIdentity(const std::filesystem::path& folder) {
    const storage::Settings settings = storage::Settings::Load(folder);
    CloudAccount account;
    account.serviceBase = settings.ServiceBase();
    account.korvaneId = settings.Value(setting::KorvaneID);
    account.userId = settings.Value(setting::UserID);
    if (account.korvaneId.empty()) {
        account.korvaneId = MakeKorvaneId();
        storage::Settings::Update(folder, [&](storage::Settings& s) {
            // Another start may have made one meanwhile; the first one stays.
            if (const auto made = s.Stored(setting::KorvaneID); made && !made->empty())
                account.korvaneId = *made;
            else
                s.Set(setting::KorvaneID, account.korvaneId);
        });
    }
    return account;
}

AccountKeeper::AccountKeeper(CloudAccount account, SecretStore& store, std::filesystem::path folder)
    : m_store(store), m_folder(std::move(folder)), m_account(std::move(account)) {}

CloudAccount AccountKeeper::Current() const {
    const std::lock_guard lock(m_mutex);
    return m_account;
}

// Sets version to m_version as it was read, so that callers can later tell whether Replace ran.
// Returns at once when there is no user to look up or the password is already known.
CloudAccount AccountKeeper::ReadPassword(std::uint64_t& version) {
    CloudAccount account;
    {
        const std::lock_guard lock(m_mutex);
        version = m_version;
        if (m_account.userId.empty() || !m_account.password.empty()) return m_account;
        account = m_account;
    }
    // The store is read without m_mutex held, so Current is not blocked; if the version moved
    // meanwhile, the password read is dropped.
    const std::optional<std::string> password = m_store.ReadPassword(account.userId);
    const std::lock_guard lock(m_mutex);
    if (m_version != version) return m_account;  // the user chose another account meanwhile
    if (password) m_account.password = *password;
    return m_account;
}

CloudAccount AccountKeeper::Stored() {
    const std::lock_guard completing(m_completing);
    std::uint64_t version = 0;
    return ReadPassword(version);
}

CloudAccount AccountKeeper::Ready(const marketdata::HttpLimits& limits) {
    const std::lock_guard completing(m_completing);
    std::uint64_t version = 0;
    CloudAccount account = ReadPassword(version);
    if (!account.userId.empty()) return account;
    // Another program of this installation (korvane-cli, a second start) may have registered its
    // account since this one read the settings: take that one on instead of registering the same name
    // again, which the service would refuse.
    const CloudAccount saved = LoadAccountIdentity(m_folder);
    // A saved account counts only when it has the same service base and installation id and its
    // password can be read; otherwise a new one is registered.
    if (!saved.userId.empty() && saved.serviceBase == account.serviceBase &&
        saved.korvaneId == account.korvaneId) {
        if (const std::optional<std::string> password = m_store.ReadPassword(saved.userId)) {
            const std::lock_guard lock(m_mutex);
            if (m_version != version) return m_account;
            m_account = saved;
            m_account.password = *password;
            ++m_version;
            return m_account;
        }
    }
    // A first start: an account of this installation's own, with a generated name and password.
    account.userId = "korvane-" + account.korvaneId.substr(0, 12);
    account.password = MakePassword();
    RegisterAccount(account, limits);
    const std::lock_guard lock(m_mutex);
    // A Replace during registration wins: the registered account is neither saved nor kept, and
    // the chosen one is returned.
    if (m_version != version) return m_account;
    try {
        // The password is saved before the settings name the user; if saving fails, the settings
        // gain no user id and the error says that the account exists.
        m_store.WritePassword(account.userId, account.password);
    } catch (const std::runtime_error& e) {
        throw CloudError(CloudError::Kind::Refused,
                         std::string("云账户已注册，但无法保存其密码：") + e.what());
    }
    storage::Settings::Update(m_folder, [&](storage::Settings& s) {
        s.Set(setting::ServiceBase, account.serviceBase);
        s.Set(setting::UserID, account.userId);
    });
    m_account = account;
    ++m_version;
    return account;
}

// Holding m_mutex across the settings write keeps the file and m_account changing together; the
// new version makes any ReadPassword or Ready in flight discard its result.
void AccountKeeper::Replace(const CloudAccount& account) {
    const std::lock_guard lock(m_mutex);
    storage::Settings::Update(m_folder, [&](storage::Settings& s) {
        s.Set(setting::ServiceBase, account.serviceBase);
        s.Set(setting::UserID, account.userId);
    });
    m_account = account;
    ++m_version;
}

std::string CloudErrorMessage(const CloudError& error, CloudContext context) {
    // Unreachable errors give only the fixed text. Uploads add, in brackets, the reason or, when
    // it is empty, the error text. The dashboard adds a hint on where to log in.
    if (error.GetKind() == CloudError::Kind::Unreachable) return std::string(kCloudUnreachableMessage);
    if (context == CloudContext::Upload)
        return std::string(kCloudUnreachableMessage) + "（" +
               (error.Reason().empty() ? error.what() : error.Reason()) + "）";
    if (context == CloudContext::Dashboard)
        return std::string(error.what()) + "（可在“系统设置 → 云账户”中登录）";
    return error.what();
}

std::optional<std::string> CheckAccountForm(std::string_view serviceBase, std::string_view userId,
                                            std::string_view password) {
    const std::string_view base = TrimBlanks(serviceBase);
    if (!base.starts_with("http://") && !base.starts_with("https://"))
        return "云服务地址应以 http:// 或 https:// 开头";
    const std::string_view name = TrimBlanks(userId);
    if (name.empty()) return "请填写用户名";
    // Lengths count UTF-8 characters, not bytes; the password is not trimmed, so surrounding
    // blanks count toward its length.
    if (Utf8Length(name) > kMaxUserIdChars)
        return "用户名最多 " + std::to_string(kMaxUserIdChars) + " 个字符";
    const std::size_t length = Utf8Length(password);
    if (length < kMinPasswordChars) return "密码至少需要 " + std::to_string(kMinPasswordChars) + " 个字符";
    if (length > kMaxPasswordChars) return "密码最多 " + std::to_string(kMaxPasswordChars) + " 个字符";
    return std::nullopt;
}

}  // namespace korvane::tasks
