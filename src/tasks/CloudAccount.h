#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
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

// The account the application talks to the cloud service with, shared by the windows and their
// workers (every member may be called from any thread).
//
// A first start registers an account by itself; when several requests need one at once, one of them
// registers and the others wait for it and use its account. A registration or password read that
// returns after the user chose another account (Replace) never replaces that newer account.
class AccountKeeper {
public:
    // `folder` holds the settings that keep ServiceBase and UserID.
    AccountKeeper(CloudAccount account, SecretStore& store, std::filesystem::path folder);

    // The account as far as it is known (its password may still be missing).
    CloudAccount Current() const;

    // The account ready for a request: the password read from the secret store, or a new account
    // registered and saved when none is known. Blocks (keychain, network): off the interface thread.
    // Throws CloudError, and storage::StorageError when the new account cannot be saved.
    CloudAccount Ready(const marketdata::HttpLimits& limits = {});

    // The account known so far with its password from the secret store, without registering one (the
    // name is empty before the first registration). Blocks on the keychain: off the interface thread.
    CloudAccount Stored();

    // Takes on an account the user logged in to or registered (its password is in the secret store
    // already): ServiceBase and UserID are saved in the settings (throws storage::StorageError when they
    // cannot be; nothing changes then).
    void Replace(const CloudAccount& account);

    SecretStore& Secrets() const noexcept { return m_store; }

private:
    // Stored() for a caller that holds m_completing; `version` is the one it read the account at.
    CloudAccount ReadPassword(std::uint64_t& version);

    SecretStore& m_store;
    std::filesystem::path m_folder;
    mutable std::mutex m_mutex;  // guards m_account and m_version
    CloudAccount m_account;
    std::uint64_t m_version = 0;  // counts Replace calls and registrations
    std::mutex m_completing;      // one password read or registration at a time
};

// Where a cloud error is shown, which decides how it is worded.
enum class CloudContext {
    Dashboard,  // a refusal suggests the account window
    Account,    // the account window itself
    Upload,     // a forecast upload: the fixed notice, with the service's reason after it for a refusal
};

// The message for the user of a failed cloud request: the fixed notice when the service cannot be
// reached, the service's reason when it refused.
std::string CloudErrorMessage(const CloudError& error, CloudContext context);

// Checks the account form before anything is sent: the address must start with http:// or https://,
// the name must not be empty nor longer than kMaxUserIdChars characters, and the password must have
// kMinPasswordChars .. kMaxPasswordChars characters (counted as Unicode characters). The message for the
// user, or nothing when the form is fine.
std::optional<std::string> CheckAccountForm(std::string_view serviceBase, std::string_view userId,
                                            std::string_view password);

}  // namespace korvane::tasks
