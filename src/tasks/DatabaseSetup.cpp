/*
 * Builds or opens the encrypted database file of a data folder. CreateDatabase checks the folder,
 * notes whether a file already exists, takes the key from the settings, parses the bundled
 * securities list and creates the file, with FillDefaultParameters writing the parameter row. It
 * then records the key in the settings if it was not stored, turning a save failure into a
 * warning. OpenOrCreateDatabase creates the file when missing and opens it with the key read from
 * the settings again.
 */
#include "tasks/DatabaseSetup.h"

#include <system_error>

#include "storage/Columns.h"
#include "storage/DataFolder.h"
#include "storage/DatabaseInit.h"
#include "storage/Securities.h"
#include "storage/Settings.h"
#include "storage/StorageError.h"
#include "tasks/AlgorithmParams.h"

namespace korvane::tasks {

namespace {

using storage::ErrorKind;
using storage::StorageError;

void FillDefaultParameters(const storage::Database& database) {
    storage::TableView row = database.OpenTable(storage::tbl::AlgorithmSet);
    // A single row carries both the evaluation and the forecast sets, each with default GpParams.
    row.Append();
    WriteParamSet(row, ParamSet::Evaluation, gp::GpParams{});
    WriteParamSet(row, ParamSet::Forecast, gp::GpParams{});
    row.Post();
}

}  // namespace

CreatedDatabase CreateDatabase(const std::filesystem::path& folder, bool replace) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw StorageError(ErrorKind::CannotOpen, "数据文件夹“" + folder.string() +
                                                      "”不存在或不是文件夹（由环境变量 " +
                                                      storage::kHomeVariable + " 或程序所在位置决定）");
    CreatedDatabase created;
    created.file = storage::DatabaseFileIn(folder);
    // Checked before creation; symlink_status makes a dangling link count as an existing file.
    created.replaced = std::filesystem::exists(std::filesystem::symlink_status(created.file, ec));

    storage::Settings settings = storage::Settings::Load(folder);
    const std::string password = settings.DatabasePassword();
    const std::vector<storage::Security> securities =
        storage::ParseSecuritiesCsv(storage::BundledSecuritiesCsv(), "内置证券列表");
    storage::CreateDatabaseFile(created.file, password, securities, replace, FillDefaultParameters);
    created.securities = securities.size();

    // The file is already encrypted with this key, so a failed save only adds a warning.
    if (!settings.Stored(storage::setting::DatabasePassword)) {
        try {
            settings.Set(storage::setting::DatabasePassword, password);
            settings.Save();
            created.passwordRecorded = true;
        } catch (const StorageError& e) {
            created.warning = std::string(e.what()) + "；数据库使用默认密码";
        }
    }
    return created;
}

storage::Database OpenOrCreateDatabase(const std::filesystem::path& folder,
                                       std::optional<CreatedDatabase>* created) {
    const std::filesystem::path file = storage::DatabaseFileIn(folder);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        // Never replaces: only a missing file reaches this call.
        CreatedDatabase made = CreateDatabase(folder, false);
        if (created) *created = std::move(made);
    }
    // Settings are loaded anew, so the key matches what CreateDatabase used.
    return storage::Database::Open(file, storage::Settings::Load(folder).DatabasePassword());
}

}  // namespace korvane::tasks
