#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/CloudClient.h"

namespace korvane::tasks {

// Where the password of the cloud account is kept. Implementations may block (a system keychain) and
// are called off the interface thread, possibly from several threads.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> ReadPassword(std::string_view userId) = 0;
    // Throws std::runtime_error when the password cannot be kept.
    virtual void WritePassword(std::string_view userId, std::string_view password) = 0;
};

// The password as the setting UserPWD of korvane.ini, which only its owner may read: for machines
// where no system keychain answers.
class SettingsSecretStore final : public SecretStore {
public:
    explicit SettingsSecretStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    std::optional<std::string> ReadPassword(std::string_view userId) override;
    void WritePassword(std::string_view userId, std::string_view password) override;

private:
    std::filesystem::path m_folder;
};

// The account identity kept in the settings of `folder` (ServiceBase, KorvaneID, UserID; no password).
// A missing KorvaneID is made now and saved: an installation has one from its first start on.
CloudAccount LoadAccountIdentity(const std::filesystem::path& folder);

// Makes `account` ready for a request, off the interface thread: reads the password from `store` when
// it is not known yet; when no account is known at all (a first start), registers a new one with a
// generated name and password on the service and keeps the password in `store`. Returns whether it
// registered; the caller then saves the new UserID. Throws CloudError.
bool CompleteAccount(CloudAccount& account, SecretStore& store, const marketdata::HttpLimits& limits = {});

}  // namespace korvane::tasks
