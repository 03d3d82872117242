#include "services/cloud/Passwords.h"

#include <sodium.h>

#include <cstdint>
#include <stdexcept>

namespace korvane::services::cloud {

namespace {

void EnsureSodium() {
    if (sodium_init() < 0) throw std::runtime_error("无法初始化密码库 libsodium");
}

}  // namespace

std::string HashPassword(std::string_view password) {
    EnsureSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("计算密码散列失败：内存不足");
    return hash;
}

bool VerifyPassword(const std::string& storedHash, std::string_view password) {
    EnsureSodium();
    return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

LoginCache::LoginCache(std::chrono::seconds maxAge, std::size_t capacity)
    : m_maxAge(maxAge), m_capacity(capacity) {
    static_assert(sizeof m_key >= crypto_generichash_KEYBYTES_MIN &&
                  sizeof m_key <= crypto_generichash_KEYBYTES_MAX);
    EnsureSodium();
    randombytes_buf(m_key.data(), m_key.size());
}

LoginCache::~LoginCache() {
    sodium_memzero(m_key.data(), m_key.size());
}

LoginCache::Fingerprint LoginCache::Of(std::string_view userId, std::string_view password) const {
    static_assert(sizeof(Fingerprint) >= crypto_generichash_BYTES_MIN);
    crypto_generichash_state state;
    crypto_generichash_init(&state, m_key.data(), m_key.size(), sizeof(Fingerprint));
    // The name's length first, so that no other split of the same bytes gives the same fingerprint.
    const std::uint64_t nameLength = userId.size();
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&nameLength), sizeof nameLength);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(userId.data()), userId.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                              password.size());
    Fingerprint fingerprint{};
    crypto_generichash_final(&state, fingerprint.data(), fingerprint.size());
    return fingerprint;
}

bool LoginCache::Holds(const Fingerprint& login, std::string_view storedHash) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(login);
    if (it == m_entries.end()) return false;
    if (std::chrono::steady_clock::now() - it->second.verifiedAt > m_maxAge) return false;
    return it->second.storedHash == storedHash;
}

void LoginCache::Remember(const Fingerprint& login, std::string storedHash) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(m_mutex);
    if (m_entries.size() >= m_capacity && !m_entries.contains(login)) {
        std::erase_if(m_entries, [&](const auto& entry) { return now - entry.second.verifiedAt > m_maxAge; });
        // Still full of fresh logins: start over rather than track which is oldest.
        if (m_entries.size() >= m_capacity) m_entries.clear();
    }
    m_entries[login] = Entry{std::move(storedHash), now};
}

}  // namespace korvane::services::cloud
