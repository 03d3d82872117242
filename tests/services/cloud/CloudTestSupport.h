#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "services/cloud/CloudServer.h"
#include "services/cloud/CloudStore.h"
#include "services/cloud/Passwords.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"

namespace korvane::services::cloud::testing {

// Query or form fields in the order they are sent; a name may be given twice on purpose.
class Fields {
public:
    Fields() = default;
    Fields(std::initializer_list<std::pair<std::string, std::string>> fields) : m_fields(fields) {}

    // Replaces the value of every field of that name, or adds the field.
    Fields& Set(const std::string& name, const std::string& value) {
        bool found = false;
        for (auto& [n, v] : m_fields) {
            if (n == name) {
                v = value;
                found = true;
            }
        }
        if (!found) m_fields.emplace_back(name, value);
        return *this;
    }
    Fields& Add(const std::string& name, const std::string& value) {
        m_fields.emplace_back(name, value);
        return *this;
    }
    Fields& Remove(const std::string& name) {
        std::erase_if(m_fields, [&](const auto& f) { return f.first == name; });
        return *this;
    }

    // The value of the last field of that name ("" when there is none).
    std::string Value(const std::string& name) const {
        std::string value;
        for (const auto& [n, v] : m_fields)
            if (n == name) value = v;
        return value;
    }

    // name=value pairs joined by '&', each byte outside the unreserved characters as %XX, as the
    // application sends them.
    std::string Encoded() const {
        std::string text;
        for (const auto& [name, value] : m_fields) {
            if (!text.empty()) text += '&';
            text += Encode(name) + "=" + Encode(value);
        }
        return text;
    }

    static std::string Encode(std::string_view text) {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
                out += c;
            } else {
                out += '%';
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
        }
        return out;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// A complete, valid forecast upload: the keys in the application's order with plausible values.
inline Fields ForecastUpload(const std::string& korvaneId, const std::string& stockCode = "sh600000",
                             const std::string& forecastDate = "2024-09-19",
                             const std::string& accuracy = "65") {
    Fields f = {{"KorvaneID", korvaneId},
                {"StockType", "上证A股"},
                {"StockCode", stockCode},
                {"StockName", "浦发银行"},
                {"ForecastType", "最高价"},
                {"TrainEndDate", "2024-08-20"},
                {"TrainBestFitness", "0.012345678901"},
                {"TrainBestTrendAccuracy", "65"},
                {"ForecastDate", forecastDate},
                {"ForecastTrend", "上涨↑  ＞8.51"},
                {"ForecastStrategy", "卖出, 卖出价：8.51(及以上)"},
                {"ForecastAccuracy", accuracy},
                {"ForecastStatus", "未结束"},
                {"TestResult", "优良股"},
                {"AccuracyAbove60", "80"},
                {"AccuracyAvg", "66.5"},
                {"AccuracyMin", "45"},
                {"AccuracyMax", "85"}};
    for (int i = 0; i <= 20; ++i) f.Add("Date" + std::to_string(i), "2024-08-" + std::to_string(10 + i));
    for (int i = 0; i <= 20; ++i) f.Add("Real" + std::to_string(i), "8." + std::to_string(10 + i));
    for (int i = 0; i <= 21; ++i) f.Add("Forecast" + std::to_string(i), "8.4" + std::to_string(i));
    f.Add("UpdateTime", "2024-09-19 15:00:00");
    return f;
}

// A complete, valid evaluation upload.
inline Fields TestUpload(const std::string& korvaneId) {
    return {{"KorvaneID", korvaneId},
            {"StockType", "深证A股"},
            {"StockCode", "sz000001"},
            {"StockName", "平安银行"},
            {"ForecastType", "最低价"},
            {"TestResult", "一般股"},
            {"AccuracyAbove60", "70"},
            {"AccuracyAvg", "62.5"},
            {"AccuracyMin", "40"},
            {"AccuracyMax", "80"},
            {"UpdateTime", "2024-09-19 15:00:00"}};
}

// A reply document as the application reads it.
struct Reply {
    bool parsed = false;
    std::string result;  // "Result" of the document element's first child
    std::string reason;
    std::vector<std::map<std::string, std::string>> records;  // every child's attributes
};

inline Reply ReadReply(const std::string& body) {
    Reply reply;
    pugi::xml_document doc;
    if (!doc.load_string(body.c_str())) return reply;
    reply.parsed = true;
    const pugi::xml_node root = doc.document_element();
    reply.result = root.first_child().attribute("Result").value();
    reply.reason = root.first_child().attribute("Reason").value();
    for (const pugi::xml_node record : root.children()) {
        auto& attributes = reply.records.emplace_back();
        for (const pugi::xml_attribute a : record.attributes()) attributes[a.name()] = a.value();
    }
    return reply;
}

constexpr const char* kPassword = "correct horse 8";

// The service on a loopback port with a fresh store holding the account "alice" (password kPassword)
// with its KorvaneID kAliceId, and "bob" with kBobId.
class CloudTest : public ::testing::Test {
protected:
    static constexpr const char* kAliceId = "alice-korvane-id-0001";
    static constexpr const char* kBobId = "bob-korvane-id-000002";

    void SetUp() override { Start(false); }

    void Start(bool openRegistration) {
        m_store = std::make_unique<CloudStore>(m_folder / "cloud.db");
        // One slow hash for the whole program; every fixture account shares the password.
        static const std::string hash = HashPassword(kPassword);
        ASSERT_EQ(m_store->AddAccount("alice", hash, kAliceId), CloudStore::Added::Yes);
        ASSERT_EQ(m_store->AddAccount("bob", hash, kBobId), CloudStore::Added::Yes);
        CloudServerOptions options;
        options.openRegistration = openRegistration;
        Serve(std::move(options));
    }

    // Serves the store with `options` (and a log into Log()), in place of the server that served it.
    void Serve(CloudServerOptions options) {
        m_running.reset();
        m_server.reset();
        options.log = [this](const std::string& line) {
            const std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        };
        m_server = std::make_unique<CloudServer>(*m_store, std::move(options));
        m_port = m_server->Bind("127.0.0.1", 0);
        ASSERT_GT(m_port, 0);
        m_running = std::make_unique<korvane::testing::ServerThread>([this] { return m_server->Run(); },
                                                                     [this] { return m_server->IsRunning(); },
                                                                     [this] { m_server->Stop(); });
    }

    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(10);
        client.set_read_timeout(30);
        // The tests encode addresses themselves, as the application does.
        client.set_url_encode(false);
        return client;
    }

    httplib::Result Get(std::string_view path, const Fields& fields) const {
        return Client().Get(std::string(path) + "?" + fields.Encoded());
    }

    httplib::Result PostForm(std::string_view path, const Fields& fields) const {
        return Client().Post(std::string(path), fields.Encoded(), "application/x-www-form-urlencoded");
    }

    // The report as alice sees it.
    Reply Report(const std::string& stockType = "全部", const std::string& forecastType = "全部") const {
        const httplib::Result res = Get(kReportPath, {{"KorvaneID", kAliceId},
                                                      {"UserID", "alice"},
                                                      {"UserPWD", kPassword},
                                                      {"StockType", stockType},
                                                      {"ForecastType", forecastType}});
        EXPECT_TRUE(res) << httplib::to_string(res.error());
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << res->body;
        return ReadReply(res->body);
    }

    // Sends an upload that must be accepted.
    void Upload(std::string_view path, const Fields& fields) const {
        const httplib::Result res = Get(path, fields);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(ReadReply(res->body).result, "OK");
    }

    // The service's log so far.
    std::vector<std::string> Log() {
        const std::lock_guard lock(m_logMutex);
        return m_log;
    }

    std::mutex m_logMutex;
    std::vector<std::string> m_log;
    korvane::testing::TempFolder m_folder;
    std::unique_ptr<CloudStore> m_store;
    std::unique_ptr<CloudServer> m_server;
    std::unique_ptr<korvane::testing::ServerThread> m_running;
    int m_port = 0;
};

}  // namespace korvane::services::cloud::testing
