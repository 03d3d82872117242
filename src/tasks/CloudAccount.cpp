#include "tasks/CloudAccount.h"

#include <stdexcept>

#include "storage/Settings.h"
#include "storage/StorageError.h"

namespace korvane::tasks {

namespace setting = storage::setting;

std::optional<std::string> SettingsSecretStore::ReadPassword(std::string_view) {
    std::optional<std::string> stored = storage::Settings::Load(m_folder).Stored(setting::UserPWD);
    if (stored && stored->empty()) return std::nullopt;
    return stored;
}

void SettingsSecretStore::WritePassword(std::string_view, std::string_view password) {
    try {
        storage::Settings::Update(m_folder, [&](storage::Settings& s) { s.Set(setting::UserPWD, password); });
    } catch (const storage::StorageError& e) {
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

bool CompleteAccount(CloudAccount& account, SecretStore& store, const marketdata::HttpLimits& limits) {
    if (!account.userId.empty()) {
        if (account.password.empty()) {
            if (std::optional<std::string> password = store.ReadPassword(account.userId))
                account.password = *password;
        }
        return false;
    }
    CloudAccount fresh = account;
    fresh.userId = "korvane-" + account.korvaneId.substr(0, 12);
    fresh.password = MakePassword();
    RegisterAccount(fresh, limits);
    try {
        store.WritePassword(fresh.userId, fresh.password);
    } catch (const std::runtime_error& e) {
        throw CloudError(CloudError::Kind::Refused,
                         std::string("云账户已注册，但无法保存其密码：") + e.what());
    }
    account = std::move(fresh);
    return true;
}

}  // namespace korvane::tasks
