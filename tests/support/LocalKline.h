#pragma once

// korvane-kline started in-process on a loopback port, serving the bundled real bars (imported into a
// fresh store as the build imports them), for the tests of the training and forecast tasks and commands.
// Further bar files ("sh600000.csv") may be served beside them.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/kline/BarImport.h"
#include "services/kline/KlineServer.h"
#include "services/kline/KlineStore.h"
#include "support/ServerThread.h"
#include "support/TempFolder.h"

namespace korvane::testing {

class LocalKline {
public:
    explicit LocalKline(const std::vector<std::filesystem::path>& moreFiles = {}) {
        std::vector<std::filesystem::path> files = moreFiles;
        for (const auto& file : std::filesystem::directory_iterator(std::string(KORVANE_DATA_DIR) + "/kline"))
            files.push_back(file.path());
        for (const auto& file : files)
            if (!services::ImportBarFile(m_folder.Path(), file, services::ImportMode::Replace).Written())
                throw std::runtime_error("cannot import " + file.string());
        m_store = std::make_unique<services::KlineStore>(m_folder.Path());
        m_server = std::make_unique<services::KlineServer>(*m_store);
        m_port = m_server->Bind("127.0.0.1", 0);
        if (m_port <= 0) throw std::runtime_error("cannot bind the test K-line service");
        m_running = std::make_unique<ServerThread>([this] { return m_server->Run(); },
                                                   [this] { return m_server->IsRunning(); },
                                                   [this] { m_server->Stop(); });
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    TempFolder m_folder;
    std::unique_ptr<services::KlineStore> m_store;
    std::unique_ptr<services::KlineServer> m_server;
    std::unique_ptr<ServerThread> m_running;
    int m_port = 0;
};

}  // namespace korvane::testing
