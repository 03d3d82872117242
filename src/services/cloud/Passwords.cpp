#include "services/cloud/Passwords.h"

#include <sodium.h>

#include <algorithm>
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

HashSlots::HashSlots(std::ptrdiff_t slots, std::ptrdiff_t maxWaiting, std::chrono::milliseconds maxWait)
    : m_free(std::max<std::ptrdiff_t>(1, slots)), m_maxWaiting(maxWaiting), m_maxWait(maxWait) {}

HashSlots::Slot HashSlots::Take() {
    if (m_free.try_acquire()) return Slot(this);
    if (m_waiting.fetch_add(1) >= m_maxWaiting) {
        --m_waiting;
        return Slot(nullptr);
    }
    const bool taken = m_free.try_acquire_for(m_maxWait);
    --m_waiting;
    return Slot(taken ? this : nullptr);
}

namespace {

constexpr auto kForgetFailuresAfter = std::chrono::hours(1);

}  // namespace

LoginThrottle::LoginThrottle(Limits limits, std::size_t capacity) : m_limits(limits), m_capacity(capacity) {}

std::optional<LoginThrottle::Clock::duration> LoginThrottle::WaitOf(const Records& records,
                                                                    const std::string& key,
                                                                    Clock::time_point now) const {
    const auto it = records.find(key);
    if (it == records.end() || it->second.failures < m_limits.freeFailures) return std::nullopt;
    Clock::duration delay = m_limits.firstDelay;
    for (int extra = it->second.failures - m_limits.freeFailures; extra > 0 && delay < m_limits.maxDelay;
         --extra)
        delay *= 2;
    delay = std::min<Clock::duration>(delay, m_limits.maxDelay);
    const Clock::time_point allowed = it->second.last + delay;
    if (now >= allowed) return std::nullopt;
    return allowed - now;
}

std::optional<LoginThrottle::Clock::duration> LoginThrottle::Wait(const std::string& address,
                                                                  const std::string& name,
                                                                  Clock::time_point now) const {
    const std::lock_guard lock(m_mutex);
    const auto byAddress = WaitOf(m_addresses, address, now);
    const auto byName = WaitOf(m_names, name, now);
    if (byAddress && byName) return std::max(*byAddress, *byName);
    return byAddress ? byAddress : byName;
}

void LoginThrottle::Count(Records& records, const std::string& key, Clock::time_point now) {
    if (records.size() >= m_capacity && !records.contains(key)) {
        std::erase_if(records,
                      [&](const auto& entry) { return now - entry.second.last > kForgetFailuresAfter; });
        // Still full of recent failures: start over rather than grow without bound.
        if (records.size() >= m_capacity) records.clear();
    }
    Record& record = records[key];
    if (record.failures > 0 && now - record.last > kForgetFailuresAfter) record.failures = 0;
    ++record.failures;
    record.last = now;
}

void LoginThrottle::Failed(const std::string& address, const std::string& name, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    Count(m_addresses, address, now);
    Count(m_names, name, now);
}

void LoginThrottle::Succeeded(const std::string& name) {
    const std::lock_guard lock(m_mutex);
    m_names.erase(name);
}

}  // namespace korvane::services::cloud
