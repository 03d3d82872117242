#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::services::cloud {

// A slow salted hash of `password` (Argon2id with libsodium's interactive limits), as self-describing
// text for storage. Throws std::runtime_error when the hash cannot be computed (out of memory).
std::string HashPassword(std::string_view password);

// True when `password` matches a hash made by HashPassword.
bool VerifyPassword(const std::string& storedHash, std::string_view password);

// Logins verified recently, so that a dashboard asking for a report on every page click does not pay the
// slow hash each time. An entry is found by a keyed hash of the name and password (the key is random and
// lives only in this process), and remembers the stored password hash it was verified against: once the
// account's stored hash changes (a new password), the entry no longer counts.
class LoginCache {
public:
    using Fingerprint = std::array<unsigned char, 32>;

    explicit LoginCache(std::chrono::seconds maxAge = std::chrono::minutes(15), std::size_t capacity = 1024);
    ~LoginCache();
    LoginCache(const LoginCache&) = delete;
    LoginCache& operator=(const LoginCache&) = delete;

    Fingerprint Of(std::string_view userId, std::string_view password) const;

    // True when this login was verified against exactly `storedHash` recently.
    bool Holds(const Fingerprint& login, std::string_view storedHash) const;

    void Remember(const Fingerprint& login, std::string storedHash);

private:
    struct Entry {
        std::string storedHash;
        std::chrono::steady_clock::time_point verifiedAt;
    };

    std::array<unsigned char, 32> m_key{};
    std::chrono::seconds m_maxAge;
    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::map<Fingerprint, Entry> m_entries;
};

}  // namespace korvane::services::cloud
