#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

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

    // Keeps at most `capacity` logins (none when it is 0): when full, the expired ones go, else the one
    // verified longest ago.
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
// slot per core, at least two). A request finding no slot it may use waits for one up to `maxWait`, as long
// as not too many others wait already; otherwise, and when the wait runs out, it is turned away at once.
// The slots are shared out so that a flood of wrong passwords, even from many addresses, cannot take them
// all: addresses with recent failed logins ("suspect") each hold or wait for at most `perAddress` at a
// time, together use only part of the slots and half the waiting places, and run only when no clean
// address waits, so that a client without failures (a new installation's first login) always finds a slot
// kept for it.
class HashSlots {
public:
    HashSlots(std::ptrdiff_t slots, std::ptrdiff_t maxWaiting, std::chrono::milliseconds maxWait,
              std::ptrdiff_t perAddress = 2);

    // A slot held for as long as it lives, or none.
    class Slot {
    public:
        Slot() = default;
        Slot(HashSlots* owner, std::string address, bool suspect) noexcept
            : m_owner(owner), m_address(std::move(address)), m_suspect(suspect) {}
        ~Slot() {
            if (m_owner) m_owner->Release(m_address, m_suspect);
        }
        Slot(Slot&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)),
              m_address(std::move(other.m_address)),
              m_suspect(other.m_suspect) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;
        explicit operator bool() const noexcept { return m_owner != nullptr; }

    private:
        HashSlots* m_owner = nullptr;
        std::string m_address;
        bool m_suspect = false;
    };
    Slot Take(const std::string& address, bool suspect);

    // How many requests wait for a slot now.
    std::ptrdiff_t Waiting();

private:
    bool MayRun(bool suspect) const;
    void Release(const std::string& address, bool suspect);

    const std::ptrdiff_t m_slots;
    const std::ptrdiff_t m_suspectSlots;
    const std::ptrdiff_t m_maxWaiting;
    const std::ptrdiff_t m_perAddress;
    const std::chrono::milliseconds m_maxWait;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::ptrdiff_t m_inUse = 0;
    std::ptrdiff_t m_suspectInUse = 0;
    std::ptrdiff_t m_cleanWaiting = 0;
    std::ptrdiff_t m_suspectWaiting = 0;
    std::unordered_map<std::string, std::ptrdiff_t> m_perAddressHeld;  // slots held or waited for
};

// Failed logins, per pair of account name and client address, and per address. After `freeFailures`
// failures of a pair, or `freeAddressFailures` of an address (whatever the names), the next attempt of
// that pair or from that address must wait `firstDelay`, doubling with every further failure up to
// `maxDelay`; attempts made sooner are refused without checking the password. Nothing is counted per name
// alone: failures from elsewhere never hold back the right password from its owner's own address. Counts
// are forgotten an hour after their last failure. Safe to use from several threads; the clock is the
// caller's, so that tests move time instead of sleeping.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int freeFailures = 5;
        int freeAddressFailures = 10;
        std::chrono::seconds firstDelay{1};
        std::chrono::seconds maxDelay{60};
        int burstAttempts = 8;
        std::chrono::seconds burstWindow{10};
    };
    explicit LoginThrottle(Limits limits, std::size_t capacity = 10'000);

    // Whether an attempt would be let through now (counts nothing).
    bool MayTry(const std::string& address, const std::string& name, Clock::time_point now) const;

    // Checks and, when the attempt may go ahead, counts it at once as a failure to come, in one step:
    // parallel attempts each see the ones started before them, so that they get no more tries than one
    // after another. False, and nothing counted, when the attempt must wait. Every attempt begun ends with
    // Failed or Succeeded.
    bool Begin(const std::string& address, const std::string& name, Clock::time_point now);

    // The attempt begun was wrong.
    void Failed(const std::string& address, const std::string& name);

    // The attempt begun was right: the pair's count is cleared and the address's attempt taken back (its
    // earlier failures stay, so that a login to one's own account does not wipe guesses at others).
    void Succeeded(const std::string& address, const std::string& name);

    // Notes that a password from `address` is about to wait for a slow hash, and tells whether the address
    // is suspect: it has failed logins counted (within the last hour; attempts still being checked do not
    // count), or it sends such requests faster than `burstAttempts` per `burstWindow`, by more than
    // `burstAttempts` (a flood that is mostly turned away busy counts few failures, but not few requests).
    bool NoteAttempt(const std::string& address, Clock::time_point now);

private:
    struct Record {
        int failures = 0;
        int pending = 0;  // begun and not yet found right or wrong
        Clock::time_point last;
    };
    using Records = std::unordered_map<std::string, Record>;

    bool Allowed(const Records& records, const std::string& key, int freeFailures,
                 Clock::time_point now) const;
    void Count(Records& records, const std::string& key, Clock::time_point now);
    static void Settle(Records& records, const std::string& key, bool failed);
    static std::string PairKey(const std::string& address, const std::string& name);

    const Limits m_limits;
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    Records m_pairs;
    Records m_addresses;
    // Per address: requests for a slow hash, as a level that drains at burstAttempts per burstWindow.
    struct Burst {
        double level = 0;
        Clock::time_point last;
    };
    std::unordered_map<std::string, Burst> m_bursts;
};

// Accounts made per client address: at most `count` within any `window`, so that one client cannot fill
// the store (or crowd out others) with accounts. Safe to use from several threads.
class RegistrationLimit {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int count = 5;
        std::chrono::seconds window{std::chrono::hours(1)};
    };
    explicit RegistrationLimit(Limits limits, std::size_t capacity = 10'000);

    // Reserves one registration for `address`; false when its quota is used up.
    bool Take(const std::string& address, Clock::time_point now);
    // Returns the last reservation of `address`, which made no account.
    void GiveBack(const std::string& address);

private:
    const Limits m_limits;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<Clock::time_point>> m_made;
};

}  // namespace korvane::services::cloud
