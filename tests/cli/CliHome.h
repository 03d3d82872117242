/*
 * Sets up a temporary program folder for command-line tests. The constructor writes both service
 * bases into the settings, creates or opens the database, stores small population and generation
 * counts for forecasts and smaller ones for evaluations, and then points KORVANE_HOME at the
 * folder. The destructor unsets that variable, so only one CliHome should be alive at a time.
 */
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/Columns.h"
#include "storage/Settings.h"
#include "support/TempFolder.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/DatabaseSetup.h"

namespace korvane::testing {

// A program folder with its database (small training parameters) and settings naming the services.
class CliHome {
public:
    CliHome(const std::string& klineBase, const std::string& serviceBase) {
        storage::Settings::Update(m_folder.Path(), [&](storage::Settings& s) {
            s.Set(storage::setting::KlineBase, klineBase);
            s.Set(storage::setting::ServiceBase, serviceBase);
        });
        // Both parameter sets go into one edit of AlgorithmSet and are saved by a single Post.
        const storage::Database database = tasks::OpenOrCreateDatabase(m_folder.Path());
        storage::TableView params = database.OpenTable(storage::tbl::AlgorithmSet);
        params.Edit();
        gp::GpParams small;
        small.popSize = 30;
        small.generations = 20;
        tasks::WriteParamSet(params, tasks::ParamSet::Forecast, small);
        // Evaluations run ten engines: smaller still.
        gp::GpParams tiny;
        tiny.popSize = 10;
        tiny.generations = 10;
        tasks::WriteParamSet(params, tasks::ParamSet::Evaluation, tiny);
        params.Post();
        // The final 1 makes setenv replace any KORVANE_HOME set earlier.
        setenv("KORVANE_HOME", m_folder.Path().c_str(), 1);
    }
    ~CliHome() { unsetenv("KORVANE_HOME"); }

    // An account whose password the settings keep, so that no registration is needed.
    void UseAccount(const std::string& korvaneId) {
        storage::Settings::Update(m_folder.Path(), [&](storage::Settings& s) {
            s.Set(storage::setting::KorvaneID, korvaneId);
            s.Set(storage::setting::UserID, "forecaster");
            s.Set(storage::setting::UserPWD, "password-1");
        });
    }

    const std::filesystem::path& Folder() const { return m_folder.Path(); }

    // Each call opens the database afresh and returns a read-only view, so a test sees what a
    // command has just written.
    storage::TableView Table(std::string_view table) const {
        return tasks::OpenOrCreateDatabase(m_folder.Path()).OpenTable(table, storage::ViewAccess::ReadOnly);
    }

private:
    TempFolder m_folder;
};

}  // namespace korvane::testing
