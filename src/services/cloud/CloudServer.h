#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/cloud/CloudService.h"
#include "services/cloud/CloudStore.h"
#include "services/cloud/RequestLog.h"
#include "services/common/LimitedServer.h"

namespace korvane::services::cloud {

struct CloudServerOptions {
    // Lets anyone who reaches the service create an account through kRegisterPath.
    bool openRegistration = false;
    // Receives one line per answered request (see RequestLog: client address, method, path and status,
    // never the query or a form field, repeated refusals folded into a count); and the cause of a failure
    // the client was only told about in general terms.
    std::function<void(const std::string&)> log;
    // The clock RequestLog folds repeated refusals by (empty: the steady clock), and its window.
    RequestLog::Clock logClock;
    std::chrono::steady_clock::duration logFoldWindow = std::chrono::minutes(1);
    // How soon failed logins may be tried again, and how many entries an account may keep (see
    // CloudServiceOptions).
    LoginThrottle::Limits loginLimits;
    std::int64_t maxEntriesPerAccount = CloudServiceOptions().maxEntriesPerAccount;
    // Requests served at once (ServerLimits::maxWorkers); a test makes it small to show that clients which
    // never finish their request hold no worker.
    std::size_t maxWorkers = ServerLimits().maxWorkers;
    // KorvaneIDs one account may register, and the calendar that dates uploads (see CloudServiceOptions).
    std::int64_t maxKorvaneIdsPerAccount = CloudServiceOptions().maxKorvaneIdsPerAccount;
    std::function<std::chrono::system_clock::time_point()> calendar;
    // How many accounts one address may register within what time (see CloudServiceOptions).
    RegistrationLimit::Limits registrationLimits;
};

// The HTTP front of the cloud report service: the three GET requests the application sends (report,
// forecast upload, evaluation upload) and the two form POSTs for accounts (registration, login). Every
// reply is XML; every refusal, the library's own included, carries a Chinese reason. Bind first, then Run
// on the thread that should serve; Stop may be called from any thread and makes Run return. Only requests
// whose Host names this server (an IP address, localhost or the name it was bound to) are served, and none
// that a page of another site sends (Origin; for requests that carry a password also Referer and
// Sec-Fetch-Site).

class CloudServer {
public:
    // `store` must outlive the server.
    CloudServer(CloudStore& store, CloudServerOptions options);
    ~CloudServer();
    CloudServer(const CloudServer&) = delete;
    CloudServer& operator=(const CloudServer&) = delete;

    // Binds and starts listening on `host`; port 0 picks a free port. Returns the port, or -1 when the
    // address cannot be bound. Connections made after this call wait until Run accepts them.
    int Bind(const std::string& host, int port);

    // Serves until Stop. Returns false when it could not start (not bound).
    bool Run();

    void Stop();
    bool IsRunning() const;

private:
    // The one place where the HTTP server is created and its transport configured.
    static std::unique_ptr<LimitedServer> CreateHttpServer(std::size_t maxWorkers);

    std::unique_ptr<CloudService> m_service;
    std::unique_ptr<LimitedServer> m_http;
    std::function<void(const std::string&)> m_log;
    std::unique_ptr<RequestLog> m_requestLog;
};

}  // namespace korvane::services::cloud
