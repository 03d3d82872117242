#pragma once

#include <filesystem>

#include "tasks/CloudAccount.h"

namespace korvane::app {

// The cloud password in the system keychain (the desktop's secret service) where one answers;
// otherwise in the owner-only settings file. Blocks while the keychain answers, so it is used off
// the interface thread only.
class KeychainSecretStore final : public tasks::SecretStore {
public:
    explicit KeychainSecretStore(std::filesystem::path folder);
    std::optional<std::string> ReadPassword(std::string_view userId) override;
    void WritePassword(std::string_view userId, std::string_view password) override;

private:
    tasks::SettingsSecretStore m_fallback;
};

}  // namespace korvane::app
