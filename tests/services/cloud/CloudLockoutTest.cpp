// Nobody else's failures keep a right password out: the login throttle counts per name and address
// together and per address, the password-hash slots keep a share for addresses without failures,
// registrations are limited per address and never push out remembered logins, and requests of pages of
// other sites are refused before a password is looked at. Time is the tests' own clock, moved by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/cloud/CloudProtocol.h"
#include "services/cloud/CloudService.h"
#include "services/cloud/CloudTestSupport.h"
#include "services/cloud/Passwords.h"

namespace korvane::services::cloud::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(24);

// ---- The throttle alone -------------------------------------------------------------------------------

// One login attempt at a moment (seconds after kStart): begun, then found right or wrong.
struct Attempt {
    const char* address;
    const char* name;
    bool right;
    int at;
};

TEST(LoginThrottleTest, HoldsBackTheNameAndAddressPairAndTheAddressButNeverTheNameFromElsewhere) {
    const LoginThrottle::Limits limits{
        .freeFailures = 3, .freeAddressFailures = 6, .firstDelay = 1s, .maxDelay = 8s};
    const auto wrong = [](const char* address, const char* name, int times, int at = 0) {
        return std::vector<Attempt>(static_cast<std::size_t>(times), Attempt{address, name, false, at});
    };
    const auto join = [](std::vector<Attempt> a, const std::vector<Attempt>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<Attempt> before;
        Attempt probe;  // whether `probe` may go ahead is what is checked; `right` is unused
        bool allowed;
    };
    // Wrong passwords from `address` for `name` at the given moments.
    const auto wrongAt = [](const char* address, const char* name, std::initializer_list<int> moments) {
        std::vector<Attempt> attempts;
        for (const int at : moments) attempts.push_back({address, name, false, at});
        return attempts;
    };
    const Case cases[] = {
        {"free failures of a pair", wrong("10.0.0.9", "victim", 2), {"10.0.0.9", "victim", true, 0}, true},
        {"the pair is held back", wrong("10.0.0.9", "victim", 3), {"10.0.0.9", "victim", true, 0}, false},
        {"for the first delay", wrong("10.0.0.9", "victim", 3), {"10.0.0.9", "victim", true, 1}, true},
        {"held-back attempts are not counted",
         wrong("10.0.0.9", "victim", 9),
         {"10.0.0.9", "victim", true, 1},
         true},
        {"doubling with each failure",
         wrongAt("10.0.0.9", "victim", {0, 0, 0, 1, 3}),
         {"10.0.0.9", "victim", true, 6},
         false},
        {"doubled wait over",
         wrongAt("10.0.0.9", "victim", {0, 0, 0, 1, 3}),
         {"10.0.0.9", "victim", true, 7},
         true},
        {"up to the longest delay",
         wrongAt("10.0.0.9", "victim", {0, 0, 0, 1, 3, 7, 15, 23}),
         {"10.0.0.9", "victim", true, 31},
         true},
        {"the victim's own address is not held back",
         wrongAt("10.0.0.9", "victim", {0, 0, 0, 1, 3, 7, 15}),
         {"10.0.0.1", "victim", true, 15},
         true},
        {"nor by failures from many addresses",
         join(join(wrong("10.0.0.7", "victim", 6), wrong("10.0.0.8", "victim", 6)),
              wrong("10.0.0.9", "victim", 6)),
         {"10.0.0.1", "victim", true, 0},
         true},
        {"the address is held back whatever the names",
         {{"10.0.0.9", "a", false, 0},
          {"10.0.0.9", "b", false, 0},
          {"10.0.0.9", "c", false, 0},
          {"10.0.0.9", "d", false, 0},
          {"10.0.0.9", "e", false, 0},
          {"10.0.0.9", "f", false, 0}},
         {"10.0.0.9", "g", true, 0},
         false},
        {"a success clears the pair",
         join(join(wrong("10.0.0.1", "victim", 2), {{"10.0.0.1", "victim", true, 0}}),
              wrong("10.0.0.1", "victim", 2)),
         {"10.0.0.1", "victim", true, 0},
         true},
        {"but not the address's failures at other names",
         {{"10.0.0.9", "a", false, 0},
          {"10.0.0.9", "b", false, 0},
          {"10.0.0.9", "c", false, 0},
          {"10.0.0.9", "d", false, 0},
          {"10.0.0.9", "e", false, 0},
          {"10.0.0.9", "mine", true, 0},
          {"10.0.0.9", "f", false, 0}},
         {"10.0.0.9", "g", true, 0},
         false},
        {"failures are forgotten after an hour",
         wrong("10.0.0.9", "victim", 6),
         {"10.0.0.9", "victim", true, 3601},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoginThrottle throttle(limits);
        for (const Attempt& a : c.before) {
            const auto at = kStart + std::chrono::seconds(a.at);
            if (!throttle.Begin(a.address, a.name, at)) continue;  // held back: nothing is checked
            if (a.right) {
                throttle.Succeeded(a.address, a.name);
            } else {
                throttle.Failed(a.address, a.name);
            }
        }
        const auto at = kStart + std::chrono::seconds(c.probe.at);
        EXPECT_EQ(throttle.MayTry(c.probe.address, c.probe.name, at), c.allowed);
        EXPECT_EQ(throttle.Begin(c.probe.address, c.probe.name, at), c.allowed);
    }
}

// Parallel attempts from one address get exactly the tries of sequential ones: each is counted as it
// begins, before any of them is found wrong.
TEST(LoginThrottleTest, ParallelAttemptsAreEachCounted) {
    const LoginThrottle::Limits limits{
        .freeFailures = 3, .freeAddressFailures = 8, .firstDelay = 1s, .maxDelay = 60s};
    struct Case {
        const char* what;
        bool sameName;
        int begun;  // of 64
    };
    const Case cases[] = {{"one name: the pair's free tries", true, 3},
                          {"many names: the address's free tries", false, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoginThrottle throttle(limits);
        constexpr int kThreads = 64;
        std::latch start(kThreads);
        std::atomic<int> begun{0};
        {
            std::vector<std::jthread> guessers;
            for (int i = 0; i < kThreads; ++i) {
                guessers.emplace_back([&, i] {
                    const std::string name = c.sameName ? "victim" : "name" + std::to_string(i);
                    start.arrive_and_wait();
                    if (throttle.Begin("10.0.0.9", name, kStart)) {
                        ++begun;
                        throttle.Failed("10.0.0.9", name);
                    }
                });
            }
        }
        EXPECT_EQ(begun.load(), c.begun);
        // The same as after that many failures in a row: the next try after the first delay, not sooner.
        const std::string next = c.sameName ? "victim" : "another";
        EXPECT_FALSE(throttle.MayTry("10.0.0.9", next, kStart + 999ms));
        EXPECT_TRUE(throttle.Begin("10.0.0.9", next, kStart + 1s));
        EXPECT_FALSE(throttle.Begin("10.0.0.9", next, kStart + 1s)) << "the try just begun counts at once";
    }
}

// An address is suspect, and gets only the share of the hash slots left to such, by its failures or by
// the rate of its requests for a slow hash; a client logging in now and then stays clean.
TEST(LoginThrottleTest, AddressesAreSuspectByFailuresOrByTheirRequestRate) {
    const LoginThrottle::Limits limits{.freeFailures = 5,
                                       .freeAddressFailures = 10,
                                       .firstDelay = 1s,
                                       .maxDelay = 60s,
                                       .burstAttempts = 8,
                                       .burstWindow = 10s};
    struct Case {
        const char* what;
        std::chrono::milliseconds spacing;  // between requests of the address
        int requests;
        int firstSuspect;  // 1-based; 0 when never
    };
    const Case cases[] = {
        {"a login every 2 s", 2000ms, 60, 0},   {"a login every 1.25 s (the drain rate)", 1250ms, 60, 0},
        {"ten a second", 100ms, 30, 9},         {"a burst of eight at once", 0ms, 8, 0},
        {"a burst of nine at once", 0ms, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoginThrottle throttle(limits);
        int firstSuspect = 0;
        for (int i = 1; i <= c.requests; ++i) {
            const bool suspect = throttle.NoteAttempt("10.0.0.9", kStart + c.spacing * i);
            if (suspect && firstSuspect == 0) firstSuspect = i;
        }
        EXPECT_EQ(firstSuspect, c.firstSuspect);
    }
    // Flooding, then quiet: the level drains and the address is clean again.
    LoginThrottle throttle(limits);
    for (int i = 0; i < 30; ++i) throttle.NoteAttempt("10.0.0.9", kStart + 100ms * i);
    EXPECT_TRUE(throttle.NoteAttempt("10.0.0.9", kStart + 3s));
    EXPECT_FALSE(throttle.NoteAttempt("10.0.0.9", kStart + 60s));
    EXPECT_FALSE(throttle.NoteAttempt("10.0.0.1", kStart + 60s)) << "another address";
    // A failed login makes it suspect for an hour; a right one does not.
    ASSERT_TRUE(throttle.Begin("10.0.0.1", "alice", kStart + 60s));
    throttle.Succeeded("10.0.0.1", "alice");
    EXPECT_FALSE(throttle.NoteAttempt("10.0.0.1", kStart + 61s));
    ASSERT_TRUE(throttle.Begin("10.0.0.1", "alice", kStart + 70s));
    EXPECT_FALSE(throttle.NoteAttempt("10.0.0.1", kStart + 71s)) << "an attempt still being checked";
    throttle.Failed("10.0.0.1", "alice");
    EXPECT_TRUE(throttle.NoteAttempt("10.0.0.1", kStart + 72s));
    EXPECT_TRUE(throttle.NoteAttempt("10.0.0.1", kStart + 70s + 59min));
    EXPECT_FALSE(throttle.NoteAttempt("10.0.0.1", kStart + 70s + 61min));
}

// ---- Hash slots, registration limit and login cache alone ---------------------------------------------

TEST(HashSlotsTest, AFloodOfSuspectAddressesLeavesASlotForCleanOnes) {
    struct Case {
        const char* what;
        std::ptrdiff_t slots;
        std::vector<std::pair<std::string, bool>> held;  // address, suspect: taken in turn
        std::vector<bool> granted;                       // for each of `held`
    };
    const Case cases[] = {
        {"two slots: one for suspects",
         2,
         {{"10.0.0.2", true},
          {"10.0.0.3", true},
          {"10.0.0.4", true},
          {"127.0.0.1", false},
          {"127.0.0.5", false}},
         {true, false, false, true, false}},
        {"four slots: two for suspects, one each",
         4,
         {{"10.0.0.2", true},
          {"10.0.0.2", true},
          {"10.0.0.3", true},
          {"10.0.0.4", true},
          {"127.0.0.1", false},
          {"127.0.0.1", false},
          {"127.0.0.1", false}},
         {true, false, true, false, true, true, false}},
        {"clean addresses may use every slot",
         2,
         {{"127.0.0.1", false}, {"127.0.0.1", false}, {"10.0.0.2", true}},
         {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No waiting: every answer is given at once.
        HashSlots slots(c.slots, 0, 0ms, 1);
        std::vector<std::unique_ptr<HashSlots::Slot>> taken;
        for (std::size_t i = 0; i < c.held.size(); ++i) {
            auto slot = std::make_unique<HashSlots::Slot>(slots.Take(c.held[i].first, c.held[i].second));
            EXPECT_EQ(static_cast<bool>(*slot), c.granted[i]) << "request " << i;
            taken.push_back(std::move(slot));
        }
        taken.clear();
        EXPECT_TRUE(slots.Take("10.0.0.2", true)) << "every slot is given back";
    }
}

TEST(HashSlotsTest, AWaitingCleanRequestGoesBeforeSuspectOnes) {
    HashSlots slots(2, 4, 30s, 1);
    std::optional<HashSlots::Slot> first(slots.Take("127.0.0.1", false));
    std::optional<HashSlots::Slot> second(slots.Take("127.0.0.2", false));
    ASSERT_TRUE(*first && *second);
    std::atomic<bool> suspectGot{false};
    std::jthread suspect([&] { suspectGot = static_cast<bool>(slots.Take("10.0.0.9", true)); });
    while (slots.Waiting() < 1) std::this_thread::yield();
    std::optional<HashSlots::Slot> cleanSlot;
    std::jthread clean([&] { cleanSlot.emplace(slots.Take("127.0.0.3", false)); });
    while (slots.Waiting() < 2) std::this_thread::yield();
    // Both wait for the one slot given back now; the clean request, though it came later, gets it.
    first.reset();
    clean.join();
    ASSERT_TRUE(cleanSlot && *cleanSlot);
    EXPECT_EQ(slots.Waiting(), 1) << "the suspect request still waits";
    second.reset();
    suspect.join();
    EXPECT_TRUE(suspectGot.load());
}

TEST(RegistrationLimitTest, CountsPerAddressWithinTheWindow) {
    RegistrationLimit limit({.count = 3, .window = 1h});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Take("10.0.0.9", kStart + std::chrono::minutes(i)));
    EXPECT_FALSE(limit.Take("10.0.0.9", kStart + 10min));
    EXPECT_TRUE(limit.Take("10.0.0.1", kStart + 10min)) << "another address has its own quota";
    limit.GiveBack("10.0.0.1");
    EXPECT_FALSE(limit.Take("10.0.0.9", kStart + 59min));
    EXPECT_TRUE(limit.Take("10.0.0.9", kStart + 60min)) << "the first has aged out";
    EXPECT_FALSE(limit.Take("10.0.0.9", kStart + 60min));
    limit.GiveBack("10.0.0.9");
    EXPECT_TRUE(limit.Take("10.0.0.9", kStart + 60min)) << "a registration given back is free again";
}

TEST(LoginCacheTest, AFullCacheDropsOnlyItsOldestLogin) {
    LoginCache cache(15min, 3);
    std::vector<LoginCache::Fingerprint> logins;
    for (int i = 0; i < 5; ++i) {
        logins.push_back(cache.Of("user" + std::to_string(i), "password"));
        cache.Remember(logins.back(), "hash");
        std::this_thread::yield();
    }
    int held = 0;
    for (const auto& login : logins) held += cache.Holds(login, "hash") ? 1 : 0;
    EXPECT_EQ(held, 3);
    EXPECT_TRUE(cache.Holds(logins[4], "hash"));
    EXPECT_TRUE(cache.Holds(logins[3], "hash"));
}

// ---- The service ---------------------------------------------------------------------------------------

CloudParams ReportQuery(const std::string& user, const std::string& password) {
    return {{"UserID", user}, {"UserPWD", password}, {"StockType", "全部"}, {"ForecastType", "全部"}};
}

CloudParams AccountForm(const std::string& user, const std::string& password, const std::string& id) {
    return {{"UserID", user}, {"UserPWD", password}, {"KorvaneID", id}};
}

bool HasDigit(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The service without sockets, on the fixture's store, with a clock the test moves.
class LockoutTest : public CloudTest {
protected:
    CloudService& Service(CloudServiceOptions options = {}) {
        options.clock = [this] { return m_now; };
        m_service = std::make_unique<CloudService>(*m_store, std::move(options));
        return *m_service;
    }

    int ReportStatus(const std::string& user, const std::string& password, const std::string& address) {
        return m_service->Report(ReportQuery(user, password), CloudClient{address, "", "", ""}).status;
    }

    Clock::time_point m_now = kStart;
    std::unique_ptr<CloudService> m_service;
};

// The attack that used to lock alice out: wrong passwords for her name, from one other address or from
// many, while she logs in with her right password (checked afresh, not from the cache) from her own.
TEST_F(LockoutTest, TheRightPasswordFromItsOwnAddressPassesWhileOthersGuessTheName) {
    struct Case {
        const char* what;
        int attackers;  // addresses sending wrong passwords for "alice"
        int guessEach;  // per address, one every 200 ms
    };
    const Case cases[] = {{"one address, 5 a second for a minute", 1, 300}, {"five addresses", 5, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudServiceOptions options;
        options.cachedLogins = 0;  // so that each of alice's logins below is checked by the slow hash
        Service(options);
        int held = 0;
        for (int k = 0; k < c.guessEach; ++k) {
            m_now += 200ms;
            for (int a = 0; a < c.attackers; ++a) {
                const CloudAnswer answer =
                    m_service->Report(ReportQuery("alice", "wrong " + std::to_string(k)),
                                      CloudClient{"10.0.1." + std::to_string(a), "", "", ""});
                ASSERT_TRUE(answer.status == 401 || answer.status == 429) << answer.body;
                if (answer.status == 429) {
                    ++held;
                    EXPECT_FALSE(HasDigit(ReadReply(answer.body).reason)) << answer.body;
                }
            }
            if (k % 60 == 0 || (c.attackers > 1 && k % 5 == 0)) {
                EXPECT_EQ(ReportStatus("alice", kPassword, "10.0.0.1"), 200) << "at guess " << k;
            }
        }
        // Each guessing address has its five free tries, then a wait doubling from 1 s: within a minute at
        // most six more passwords of it are checked.
        EXPECT_LE(c.attackers * c.guessEach - held, c.attackers * 11) << "the guesses are held back";
    }
}

TEST_F(LockoutTest, RegistrationsAreLimitedPerAddressAndDoNotPushOutRememberedLogins) {
    CloudServiceOptions options;
    options.openRegistration = true;
    options.registrationLimits = {.count = 6, .window = 1h};
    options.cachedLogins = 2;
    options.cachedRegistrations = 2;
    // One wrong password holds the pair back for an hour: a login that passes afterwards came from the
    // cache.
    options.loginLimits = {.freeFailures = 1, .freeAddressFailures = 100, .firstDelay = 1h, .maxDelay = 1h};
    CloudService& service = Service(options);
    const CloudClient home{"10.0.0.1", "", "", ""};
    ASSERT_EQ(service.Report(ReportQuery("alice", kPassword), home).status, 200);
    ASSERT_EQ(service.Report(ReportQuery("bob", kPassword), home).status, 200);
    ASSERT_EQ(service.Report(ReportQuery("alice", "wrong"), home).status, 401);
    ASSERT_EQ(service.Report(ReportQuery("bob", "wrong"), home).status, 401);
    ASSERT_EQ(service.Report(ReportQuery("alice", "correct horse 9"), home).status, 429);

    const CloudClient registrar{"10.0.0.9", "", "", ""};
    const auto registration = [&](int i) {
        return AccountForm("user" + std::to_string(i), "long enough",
                           "user-korvane-id-" + std::to_string(10000 + i));
    };
    // A refusal before any account is made uses none of the quota.
    ASSERT_EQ(service.Register(AccountForm("alice", "long enough", "another-korvane-id-1"), registrar).status,
              409);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(service.Register(registration(i), registrar).status, 200) << i;
    const CloudAnswer refused = service.Register(registration(6), registrar);
    EXPECT_EQ(refused.status, 429);
    const std::string reason = ReadReply(refused.body).reason;
    EXPECT_NE(reason.find("注册"), std::string::npos) << reason;
    EXPECT_FALSE(HasDigit(reason)) << reason;
    EXPECT_FALSE(m_store->PasswordHashOf("user6"));
    EXPECT_EQ(service.Register(registration(6), {"10.0.0.10", "", "", ""}).status, 200) << "another address";
    m_now += 1h;
    EXPECT_EQ(service.Register(registration(7), registrar).status, 200) << "an hour later";

    // Eight registrations, four times the caches' size: alice's and bob's logins are still remembered.
    EXPECT_EQ(service.Report(ReportQuery("alice", kPassword), home).status, 200);
    EXPECT_EQ(service.Report(ReportQuery("bob", kPassword), home).status, 200);
    // And the newest account's first login needs no check either.
    EXPECT_EQ(service.Report(ReportQuery("user7", "long enough"), {"10.0.0.9", "", "", ""}).status, 200);
}

// ---- Over HTTP -----------------------------------------------------------------------------------------

httplib::Headers HeadersOf(std::initializer_list<std::pair<std::string, std::string>> list) {
    httplib::Headers headers;
    for (const auto& [name, value] : list) headers.emplace(name, value);
    return headers;
}

// A page of another site may make a browser send a login; it is refused before its password is checked or
// counted, whether the browser tells by Referer or by Sec-Fetch-Site.
TEST_F(CloudTest, RequestsOfOtherSitesAreRefusedAndNotCounted) {
    CloudServerOptions options;
    options.openRegistration = true;
    options.loginLimits = {.freeFailures = 1, .freeAddressFailures = 1, .firstDelay = 1h, .maxDelay = 1h};
    Serve(std::move(options));
    const std::string own = "http://127.0.0.1:" + std::to_string(m_port);
    struct Case {
        const char* what;
        httplib::Headers headers;
    };
    const Case cases[] = {
        {"Referer of another site", HeadersOf({{"Referer", "http://evil.example/attack.html"}})},
        {"Referer of another port", HeadersOf({{"Referer", "http://127.0.0.1:8080/"}})},
        {"Referer of this address by https",
         HeadersOf({{"Referer", "https://127.0.0.1:" + std::to_string(m_port) + "/"}})},
        {"Referer beginning like this one", HeadersOf({{"Referer", own + "0/"}})},
        {"Sec-Fetch-Site cross-site", HeadersOf({{"Sec-Fetch-Site", "cross-site"}})},
        {"Sec-Fetch-Site same-site", HeadersOf({{"Sec-Fetch-Site", "same-site"}})},
        {"cross-site with this Referer",
         HeadersOf({{"Sec-Fetch-Site", "cross-site"}, {"Referer", own + "/"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* password : {"wrong password", kPassword}) {
            const auto report = Client().Get(std::string(kReportPath) + "?" +
                                                 Fields{{"UserID", "alice"},
                                                        {"UserPWD", password},
                                                        {"StockType", "全部"},
                                                        {"ForecastType", "全部"}}
                                                     .Encoded(),
                                             c.headers);
            ASSERT_TRUE(report);
            EXPECT_EQ(report->status, 403) << report->body;
            EXPECT_NE(ReadReply(report->body).reason.find("别的网站"), std::string::npos) << report->body;
        }
        const Fields form = {{"UserID", "alice"}, {"UserPWD", "wrong password"}, {"KorvaneID", kAliceId}};
        const auto login = Client().Post(std::string(kLoginPath), c.headers, form.Encoded(),
                                         "application/x-www-form-urlencoded");
        ASSERT_TRUE(login);
        EXPECT_EQ(login->status, 403) << login->body;
        const Fields carol = {
            {"UserID", "carol"}, {"UserPWD", "long enough"}, {"KorvaneID", "carol-korvane-id-0003"}};
        const auto registration = Client().Post(std::string(kRegisterPath), c.headers, carol.Encoded(),
                                                "application/x-www-form-urlencoded");
        ASSERT_TRUE(registration);
        EXPECT_EQ(registration->status, 403) << registration->body;
    }
    EXPECT_FALSE(m_store->PasswordHashOf("carol"));
    // Nothing was counted: one failure would hold this address back for an hour. Pages of this service
    // itself are served.
    const auto mine = Client().Get(
        std::string(kReportPath) + "?" +
            Fields{
                {"UserID", "alice"}, {"UserPWD", kPassword}, {"StockType", "全部"}, {"ForecastType", "全部"}}
                .Encoded(),
        HeadersOf({{"Referer", own + "/report.html"}, {"Sec-Fetch-Site", "same-origin"}}));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->status, 200) << mine->body;
}

// Parallel wrong passwords from one address get no more checks than the free failures.
TEST_F(CloudTest, ParallelGuessesFromOneAddressGetNoMoreChecksThanSequentialOnes) {
    CloudServerOptions options;
    options.loginLimits = {.freeFailures = 3, .freeAddressFailures = 3, .firstDelay = 1h, .maxDelay = 1h};
    Serve(std::move(options));
    constexpr int kGuessers = 12;
    std::latch start(kGuessers);
    std::vector<int> statuses(kGuessers);
    {
        std::vector<std::jthread> guessers;
        for (int i = 0; i < kGuessers; ++i) {
            guessers.emplace_back([&, i] {
                start.arrive_and_wait();
                const auto res = Get(kReportPath, {{"UserID", i % 2 ? "alice" : "bob"},
                                                   {"UserPWD", "wrong " + std::to_string(i)},
                                                   {"StockType", "全部"},
                                                   {"ForecastType", "全部"}});
                statuses[i] = res ? res->status : 0;
            });
        }
    }
    const auto count = [&](int status) { return std::count(statuses.begin(), statuses.end(), status); };
    EXPECT_GE(count(401), 1);
    EXPECT_LE(count(401), 3) << "more passwords were checked than three sequential guesses get";
    EXPECT_EQ(count(401) + count(429) + count(503), kGuessers);
    const auto after =
        Get(kReportPath,
            {{"UserID", "alice"}, {"UserPWD", kPassword}, {"StockType", "全部"}, {"ForecastType", "全部"}});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, count(401) == 3 ? 429 : 200);
}

}  // namespace
}  // namespace korvane::services::cloud::testing
