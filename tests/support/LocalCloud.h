/*
 * Runs the cloud service inside the test process on a loopback port, backed by a store file in a
 * fresh temporary folder. Helpers seed accounts directly in the store and send forecast uploads
 * through the client's web-service call. UploadFields turns an UploadRecord into the full ordered
 * field list that Upload sends. Members are built in declaration order and destroyed in reverse,
 * so the thread wrapper goes first, before the server and store it calls into.
 */
#pragma once

// korvane-cloud started in-process on a loopback port with a fresh store, for the tests of the cloud
// client and of the dashboard.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/CloudPaths.h"
#include "services/cloud/CloudServer.h"
#include "services/cloud/CloudStore.h"
#include "services/cloud/Passwords.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"
#include "tasks/CloudClient.h"

namespace korvane::testing {

class LocalCloud {
public:
    // The initializer list relies on declaration order: m_folder exists before m_store opens
    // cloud.db in it, and m_store exists before m_server takes a reference to it. By default
    // registration stays closed.
    explicit LocalCloud(bool openRegistration = false)
        : m_store(std::make_unique<services::cloud::CloudStore>(m_folder / "cloud.db")),
          m_server(std::make_unique<services::cloud::CloudServer>(*m_store, Options(openRegistration))) {
        // Base uses the returned port, not the 0 passed in; a non-positive result is treated as a
        // failed bind.
        m_port = m_server->Bind("127.0.0.1", 0);
        if (m_port <= 0) throw std::runtime_error("cannot bind the test cloud service");
        // Each of the three callbacks captures this, which is why m_running is declared after
        // m_server and is destroyed before it.
        m_running = std::make_unique<ServerThread>([this] { return m_server->Run(); },
                                                   [this] { return m_server->IsRunning(); },
                                                   [this] { m_server->Stop(); });
    }

    // Only openRegistration is set; every other option keeps the defaults of CloudServerOptions.
    static services::cloud::CloudServerOptions Options(bool openRegistration) {
        services::cloud::CloudServerOptions options;
        options.openRegistration = openRegistration;
        return options;
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // An account whose login is (name, password), with `korvaneId` registered to it.
    tasks::CloudAccount AddAccount(const std::string& name, const std::string& password,
                                   const std::string& korvaneId) {
        // The store receives only the hash from HashPassword, while the returned account keeps the
        // plain password so the client can log in. Any result other than Added::Yes throws.
        if (m_store->AddAccount(name, services::cloud::HashPassword(password), korvaneId) !=
            services::cloud::CloudStore::Added::Yes)
            throw std::runtime_error("cannot add the test account");
        return {Base(), korvaneId, name, password};
    }

    // Sends one forecast upload of `account`'s installation: `fields` in the order the application
    // sends them (KorvaneID is put first).
    void Upload(const tasks::CloudAccount& account,
                std::vector<std::pair<std::string, std::string>> fields) const {
        // fields is taken by value, so prepending KorvaneID changes only this copy. The service's
        // reply is discarded.
        fields.insert(fields.begin(), {"KorvaneID", account.korvaneId});
        (void)tasks::RunWebService(tasks::CloudAddress(Base(), kForecastUploadPath, fields));
    }

    // What the service holds: accounts, ids and uploads.
    services::cloud::CloudStore::Counts Counts() const { return m_store->Count(); }

private:
    // Declared first, so it is built before and destroyed after the store that keeps its file
    // here.
    TempFolder m_folder;
    std::unique_ptr<services::cloud::CloudStore> m_store;
    std::unique_ptr<services::cloud::CloudServer> m_server;
    std::unique_ptr<ServerThread> m_running;
    int m_port = 0;
};

// The fields of a forecast upload as the forecast window sends them, with one day's values.
struct UploadRecord {
    std::string code = "sh600000", name = "浦发银行", type = "上证A股", forecastType = "最高价";
    std::string trainEnd = "2024-08-20", forecastDate = "2024-09-19", accuracy = "65";
    std::string trend = "上涨↑  ＞8.51", strategy = "卖出, 卖出价：8.51(及以上)", status = "未结束";
    // Seeds every Real and Forecast value that UploadFields generates.
    double firstReal = 8.10;
};

inline std::vector<std::pair<std::string, std::string>> UploadFields(const UploadRecord& r) {
    std::vector<std::pair<std::string, std::string>> f = {{"StockType", r.type},
                                                          {"StockCode", r.code},
                                                          {"StockName", r.name},
                                                          {"ForecastType", r.forecastType},
                                                          {"TrainEndDate", r.trainEnd},
                                                          {"TrainBestFitness", "0.512345678901"},
                                                          {"TrainBestTrendAccuracy", "65"},
                                                          {"ForecastDate", r.forecastDate},
                                                          {"ForecastTrend", r.trend},
                                                          {"ForecastStrategy", r.strategy},
                                                          {"ForecastAccuracy", r.accuracy},
                                                          {"ForecastStatus", r.status},
                                                          {"TestResult", "优良股"},
                                                          {"AccuracyAbove60", "80"},
                                                          {"AccuracyAvg", "66"},
                                                          {"AccuracyMin", "45"},
                                                          {"AccuracyMax", "85"}};
    // One label per index from 0 to 20, with the day part running from 10 to 30.
    for (int i = 0; i <= 20; ++i)
        f.emplace_back("Date" + std::to_string(i), "24-08-" + std::to_string(10 + i));
    // Real i is firstReal + 0.01·i, written by std::to_string with six decimals. For example, 8.10
    // gives Real0 "8.100000" and Real20 "8.300000".
    for (int i = 0; i <= 20; ++i)
        f.emplace_back("Real" + std::to_string(i), std::to_string(r.firstReal + 0.01 * i));
    // There are 22 forecasts, one more than the reals, and each sits 0.02 above the real of the
    // same index. With 8.10, Forecast0 is 8.12 and Forecast21 is 8.33.
    for (int i = 0; i <= 21; ++i)
        f.emplace_back("Forecast" + std::to_string(i), std::to_string(r.firstReal + 0.02 + 0.01 * i));
    // A fixed update time makes every call yield identical fields for the same record.
    f.emplace_back("UpdateTime", "2024-09-19 15:00:00");
    return f;
}

}  // namespace korvane::testing
