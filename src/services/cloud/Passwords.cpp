/*
 * Implements the password services: Argon2id hashing and checking through libsodium, a cache of
 * recently verified logins, a pool of slots that bounds how many slow hashes run at once, a
 * throttle of failed logins per address and per name-and-address pair, and a per-address quota of
 * new accounts. Each class keeps its own state behind its own mutex, so they can be used together
 * from many threads. A Slot from HashSlots::Take gives its slot back when it is destroyed. In
 * LoginThrottle, every Begin that returns true is settled by a later Failed or Succeeded, and
 * until then it counts as pending.
 */
#include "services/cloud/Passwords.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace korvane::services::cloud {

namespace {

// sodium_init returns 1 when libsodium is already initialised and only a negative value on
// failure, so calling this before every operation is harmless.
void EnsureSodium() {
    if (sodium_init() < 0) throw std::runtime_error("无法初始化密码库 libsodium");
}

}  // namespace

std::string HashPassword(std::string_view password) {
    EnsureSodium();
    char hash[crypto_pwhash_STRBYTES];
    // A nonzero result is the only failure reported here. On success the buffer holds
    // NUL-terminated text carrying the algorithm, limits and salt, and `return hash` copies it up
    // to that NUL.
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("计算密码散列失败：内存不足");
    return hash;
}

bool VerifyPassword(const std::string& storedHash, std::string_view password) {
    EnsureSodium();
    // The limits and salt are read back from the stored text, so hashes made under other limits
    // still verify. The stored hash is taken as std::string because the call needs a
    // NUL-terminated C string.
    return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

LoginCache::LoginCache(std::chrono::seconds maxAge, std::size_t capacity)
    : m_maxAge(maxAge), m_capacity(capacity) {
    static_assert(sizeof m_key >= crypto_generichash_KEYBYTES_MIN &&
                  sizeof m_key <= crypto_generichash_KEYBYTES_MAX);
    EnsureSodium();
    // The key is fresh for each process and zeroed by the destructor, so fingerprints are never
    // comparable across runs.
    randombytes_buf(m_key.data(), m_key.size());
}

LoginCache::~LoginCache() {
    sodium_memzero(m_key.data(), m_key.size());
}

LoginCache::Fingerprint LoginCache::Of(std::string_view userId, std::string_view password) const {
    static_assert(sizeof(Fingerprint) >= crypto_generichash_BYTES_MIN);
    crypto_generichash_state state;
    // The key is keyed BLAKE2b output cut to 32 bytes, so a Fingerprint reveals nothing usable
    // about the password without the key.
    crypto_generichash_init(&state, m_key.data(), m_key.size(), sizeof(Fingerprint));
    // The name's length first, so that no other split of the same bytes gives the same fingerprint.
    const std::uint64_t nameLength = userId.size();
    // The length is hashed as its raw in-memory bytes. That suffices because fingerprints are only
    // compared within one process. For example, the name "ab" with password "c" and the name "a"
    // with "bc" hash the lengths 2 and 1 first.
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
    // Holds never deletes anything. Expired entries stay until a full Remember prunes them.
    if (std::chrono::steady_clock::now() - it->second.verifiedAt > m_maxAge) return false;
    return it->second.storedHash == storedHash;
}

void LoginCache::Remember(const Fingerprint& login, std::string storedHash) {
    // With capacity 0 nothing is stored, so Holds always fails and every login pays the full hash.
    if (m_capacity == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(m_mutex);
    // Re-remembering a login already present only refreshes it and never evicts another.
    if (m_entries.size() >= m_capacity && !m_entries.contains(login)) {
        std::erase_if(m_entries, [&](const auto& entry) { return now - entry.second.verifiedAt > m_maxAge; });
        // Still full of fresh logins: the oldest gives way, never the whole cache, so that a burst of new
        // logins costs the others at most one slow hash each.
        if (m_entries.size() >= m_capacity)
            m_entries.erase(std::min_element(
                m_entries.begin(), m_entries.end(),
                [](const auto& a, const auto& b) { return a.second.verifiedAt < b.second.verifiedAt; }));
    }
    m_entries[login] = Entry{std::move(storedHash), now};
}

// The limits are clamped. For example, slots 1 becomes 2 with 1 suspect slot, and slots 5 gives 2
// suspect slots. A negative maxWaiting means no waiting at all, and perAddress is at least 1.
HashSlots::HashSlots(std::ptrdiff_t slots, std::ptrdiff_t maxWaiting, std::chrono::milliseconds maxWait,
                     std::ptrdiff_t perAddress)
    : m_slots(std::max<std::ptrdiff_t>(2, slots)),
      // Suspect addresses get at most half, and always leave at least one slot to clean ones.
      m_suspectSlots(std::max<std::ptrdiff_t>(1, m_slots / 2)),
      m_maxWaiting(std::max<std::ptrdiff_t>(0, maxWaiting)),
      m_perAddress(std::max<std::ptrdiff_t>(1, perAddress)),
      m_maxWait(maxWait) {}

bool HashSlots::MayRun(bool suspect) const {
    // MayRun reads the counters without locking, so it is only called with m_mutex held.
    if (m_inUse >= m_slots) return false;
    // A clean address waiting goes first.
    return !suspect || (m_suspectInUse < m_suspectSlots && m_cleanWaiting == 0);
}

HashSlots::Slot HashSlots::Take(const std::string& address, bool suspect) {
    std::unique_lock lock(m_mutex);
    // operator[] inserts a zero count for an unseen address, so every early return must undo it,
    // as forget does.
    std::ptrdiff_t& held = m_perAddressHeld[address];
    const auto forget = [&] {
        if (--held == 0) m_perAddressHeld.erase(address);
    };
    // Clean addresses (a machine whose dashboard and uploads start together) share the slots freely.
    if (suspect && held >= m_perAddress) {
        if (held == 0) m_perAddressHeld.erase(address);
        return Slot();
    }
    // The request counts against its address while it waits, not only while it holds a slot.
    ++held;
    if (!MayRun(suspect)) {
        // Suspect addresses may fill only half the waiting places.
        std::ptrdiff_t& waiting = suspect ? m_suspectWaiting : m_cleanWaiting;
        const std::ptrdiff_t places = suspect ? m_maxWaiting / 2 : m_maxWaiting;
        if (waiting >= places) {
            forget();
            return Slot();
        }
        ++waiting;
        // The predicate is rechecked on each wakeup. The wait returns false only when the time
        // runs out with MayRun still false.
        const bool free = m_freed.wait_for(lock, m_maxWait, [&] { return MayRun(suspect); });
        --waiting;
        if (!free) {
            forget();
            // A clean request giving up may let suspect ones waiting behind it go ahead.
            if (!suspect) m_freed.notify_all();
            return Slot();
        }
    }
    // A clean request waiting behind a full pool counts in m_cleanWaiting, and that blocks new
    // suspect requests in MayRun.
    ++m_inUse;
    if (suspect) ++m_suspectInUse;
    return Slot(this, address, suspect);
}

std::ptrdiff_t HashSlots::Waiting() {
    const std::lock_guard lock(m_mutex);
    return m_cleanWaiting + m_suspectWaiting;
}

void HashSlots::Release(const std::string& address, bool suspect) {
    {
        const std::lock_guard lock(m_mutex);
        // Release runs from Slot's destructor. The notify comes after the lock is dropped so that
        // woken waiters can take the mutex at once. It wakes all waiters because clean and suspect
        // requests wait on the same condition with different predicates.
        --m_inUse;
        if (suspect) --m_suspectInUse;
        if (const auto it = m_perAddressHeld.find(address); it != m_perAddressHeld.end() && --it->second <= 0)
            m_perAddressHeld.erase(it);
    }
    m_freed.notify_all();
}

namespace {

constexpr auto kForgetFailuresAfter = std::chrono::hours(1);

}  // namespace

LoginThrottle::LoginThrottle(Limits limits, std::size_t capacity) : m_limits(limits), m_capacity(capacity) {}

std::string LoginThrottle::PairKey(const std::string& address, const std::string& name) {
    // The address's length first, so that no other split of the same bytes gives the same key.
    return std::to_string(address.size()) + ":" + address + name;
}

bool LoginThrottle::Allowed(const Records& records, const std::string& key, int freeFailures,
                            Clock::time_point now) const {
    const auto it = records.find(key);
    // A record whose last attempt is over an hour old no longer limits anything, even before it is
    // removed.
    if (it == records.end() || now - it->second.last > kForgetFailuresAfter) return true;
    // Attempts still being checked count as failures until they turn out right.
    const int counted = it->second.failures + it->second.pending;
    if (counted < freeFailures) return true;
    Clock::duration delay = m_limits.firstDelay;
    // With firstDelay 1 s, maxDelay 60 s and freeFailures 5, a count of 5 waits 1 s and 8 waits 8
    // s. Doubling stops once the delay reaches the maximum, so large counts cannot overflow.
    for (int extra = counted - freeFailures; extra > 0 && delay < m_limits.maxDelay; --extra) delay *= 2;
    delay = std::min<Clock::duration>(delay, m_limits.maxDelay);
    // The delay runs from the last attempt begun, not from the last failure.
    return now >= it->second.last + delay;
}

bool LoginThrottle::MayTry(const std::string& address, const std::string& name, Clock::time_point now) const {
    const std::lock_guard lock(m_mutex);
    return Allowed(m_addresses, address, m_limits.freeAddressFailures, now) &&
           Allowed(m_pairs, PairKey(address, name), m_limits.freeFailures, now);
}

void LoginThrottle::Count(Records& records, const std::string& key, Clock::time_point now) {
    // If clearing leaves the table full, all counts are dropped, including those of other
    // addresses.
    if (records.size() >= m_capacity && !records.contains(key)) {
        std::erase_if(records,
                      [&](const auto& entry) { return now - entry.second.last > kForgetFailuresAfter; });
        // Still full of recent failures: start over rather than grow without bound.
        if (records.size() >= m_capacity) records.clear();
    }
    Record& record = records[key];
    // A record stale for an hour starts again from zero, as Allowed would already treat it.
    if (now - record.last > kForgetFailuresAfter) record.failures = record.pending = 0;
    ++record.pending;
    record.last = std::max(record.last, now);
}

bool LoginThrottle::Begin(const std::string& address, const std::string& name, Clock::time_point now) {
    const std::string pair = PairKey(address, name);
    const std::lock_guard lock(m_mutex);
    // Both checks pass before either count changes, so a refused attempt leaves no trace.
    if (!Allowed(m_addresses, address, m_limits.freeAddressFailures, now) ||
        !Allowed(m_pairs, pair, m_limits.freeFailures, now))
        return false;
    Count(m_addresses, address, now);
    Count(m_pairs, pair, now);
    return true;
}

void LoginThrottle::Settle(Records& records, const std::string& key, bool failed) {
    const auto it = records.find(key);
    // Count may have cleared the table since Begin, so a settled key can be missing.
    if (it == records.end()) return;  // forgotten meanwhile
    if (it->second.pending > 0) --it->second.pending;
    if (failed) ++it->second.failures;
    if (it->second.failures == 0 && it->second.pending == 0) records.erase(it);
}

void LoginThrottle::Failed(const std::string& address, const std::string& name) {
    const std::lock_guard lock(m_mutex);
    Settle(m_addresses, address, true);
    Settle(m_pairs, PairKey(address, name), true);
}

void LoginThrottle::Succeeded(const std::string& address, const std::string& name) {
    const std::lock_guard lock(m_mutex);
    Settle(m_addresses, address, false);
    // The whole pair record goes, including other attempts of the pair still pending.
    m_pairs.erase(PairKey(address, name));
}

bool LoginThrottle::NoteAttempt(const std::string& address, Clock::time_point now) {
    // With 8 attempts per 10 s the level drains 0.8 per second. Windows under a second count as
    // one second.
    const double drainPerSecond =
        m_limits.burstAttempts / std::max(1.0, std::chrono::duration<double>(m_limits.burstWindow).count());
    const auto drained = [&](const Burst& burst) {
        const double seconds = std::chrono::duration<double>(now - burst.last).count();
        return std::max(0.0, burst.level - std::max(0.0, seconds) * drainPerSecond);
    };
    const std::lock_guard lock(m_mutex);
    if (m_bursts.size() >= m_capacity && !m_bursts.contains(address)) {
        std::erase_if(m_bursts, [&](const auto& entry) { return drained(entry.second) == 0; });
        if (m_bursts.size() >= m_capacity) m_bursts.clear();
    }
    Burst& burst = m_bursts[address];
    // For example, ten requests at one instant raise the level to 10, which is above 8, so the
    // address is suspect. After 5 idle seconds the level has drained to 6.
    burst.level = drained(burst) + 1;
    burst.last = std::max(burst.last, now);
    const auto it = m_addresses.find(address);
    // Only settled failures mark the address here. Pending attempts do not.
    const bool failed =
        it != m_addresses.end() && it->second.failures > 0 && now - it->second.last <= kForgetFailuresAfter;
    return failed || burst.level > m_limits.burstAttempts;
}

RegistrationLimit::RegistrationLimit(Limits limits, std::size_t capacity)
    : m_limits(limits), m_capacity(capacity) {}

bool RegistrationLimit::Take(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    if (m_made.size() >= m_capacity && !m_made.contains(address)) {
        std::erase_if(m_made, [&](const auto& entry) {
            // An address whose newest reservation has left the window holds nothing that counts,
            // so it is dropped.
            return entry.second.empty() || now - entry.second.back() >= m_limits.window;
        });
        // Still full of recent registrations from as many addresses: refuse new addresses until some
        // age out, rather than forget the counts of those that have used their quota.
        if (m_made.size() >= m_capacity) return false;
    }
    std::deque<Clock::time_point>& made = m_made[address];
    while (!made.empty() && now - made.front() >= m_limits.window) made.pop_front();
    if (std::ssize(made) >= m_limits.count) return false;
    made.push_back(now);
    return true;
}

void RegistrationLimit::GiveBack(const std::string& address) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_made.find(address);
    if (it == m_made.end()) return;
    // The newest reservation of the address is removed, and the address is forgotten when none
    // remain.
    if (!it->second.empty()) it->second.pop_back();
    if (it->second.empty()) m_made.erase(it);
}

}  // namespace korvane::services::cloud
