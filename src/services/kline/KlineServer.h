#pragma once

#include <memory>
#include <string>

#include "services/common/ServerLimits.h"
#include "services/kline/KlineStore.h"

namespace korvane::services {

class LimitedServer;

// The HTTP front of the K-line service: GET of the K-line path is answered from the store, every other
// path with 404, within the bounds of `limits` (see LimitedServer). Bind first, then Run on the thread
// that should serve; Stop may be called from any thread and makes Run return.
class KlineServer {
public:
    // `store` must outlive the server.
    explicit KlineServer(const KlineStore& store, ServerLimits limits = {});
    ~KlineServer();
    KlineServer(const KlineServer&) = delete;
    KlineServer& operator=(const KlineServer&) = delete;

    // Binds and starts listening on `host`; port 0 picks a free port. Returns the port, or -1 when the
    // address cannot be bound. Connections made after this call wait until Run accepts them.
    int Bind(const std::string& host, int port);

    // Serves until Stop. Returns false when it could not start (not bound).
    bool Run();

    void Stop();
    bool IsRunning() const;

private:
    std::unique_ptr<LimitedServer> m_http;
};

}  // namespace korvane::services
