#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <unordered_map>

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

// At most `slots` slow hashes at once (each takes some 64 MiB and a core for a good part of a second; one
// slot per core). A request finding every slot taken waits for one up to `maxWait`, as long as no more than
// `maxWaiting` others wait already; otherwise, and when the wait runs out, it is turned away at once.
class HashSlots {
public:
    HashSlots(std::ptrdiff_t slots, std::ptrdiff_t maxWaiting, std::chrono::milliseconds maxWait);

    // A slot held for as long as it lives, or none.
    class Slot {
    public:
        explicit Slot(HashSlots* owner) noexcept : m_owner(owner) {}
        ~Slot() {
            if (m_owner) m_owner->m_free.release();
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        explicit operator bool() const noexcept { return m_owner != nullptr; }

    private:
        HashSlots* m_owner;
    };
    Slot Take();

private:
    std::counting_semaphore<> m_free;
    std::atomic<std::ptrdiff_t> m_waiting{0};
    const std::ptrdiff_t m_maxWaiting;
    const std::chrono::milliseconds m_maxWait;
};

// Failed logins, per client address and per account name. After `freeFailures` failures in a row, the
// next attempt from that address or for that name must wait `firstDelay`, doubling with every further
// failure up to `maxDelay`; attempts made sooner are refused without checking the password. A success
// clears the name's count (not the address's, which others may share); counts are forgotten an hour
// after their last failure. Safe to use from several threads.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int freeFailures = 5;
        std::chrono::seconds firstDelay{1};
        std::chrono::seconds maxDelay{60};
    };
    explicit LoginThrottle(Limits limits, std::size_t capacity = 10'000);

    // How long the attempt must still wait; nothing when it may go ahead now.
    std::optional<Clock::duration> Wait(const std::string& address, const std::string& name,
                                        Clock::time_point now) const;
    void Failed(const std::string& address, const std::string& name, Clock::time_point now);
    void Succeeded(const std::string& name);

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    using Records = std::unordered_map<std::string, Record>;

    std::optional<Clock::duration> WaitOf(const Records& records, const std::string& key,
                                          Clock::time_point now) const;
    void Count(Records& records, const std::string& key, Clock::time_point now);

    const Limits m_limits;
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    Records m_addresses;
    Records m_names;
};

}  // namespace korvane::services::cloud
