#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "storage/Database.h"

namespace korvane::tasks {

// What creating the database file did.
struct CreatedDatabase {
    std::filesystem::path file;
    std::size_t securities = 0;  // rows of StockInfo
    bool replaced = false;       // an old file was rebuilt
    // The settings file gained the DatabasePassword line (with the default), so that the user finds
    // where the key of the new file is kept.
    bool passwordRecorded = false;
    // A problem that did not stop the creation (the settings file could not be written).
    std::string warning;
};

// Creates the database file of `folder` as it is delivered: every table, the bundled securities list
// and one AlgorithmSet row with the engine's default parameters, encrypted with the DatabasePassword
// setting. Without `replace` an existing file is refused and left untouched. Throws
// storage::StorageError with a message for the user.
CreatedDatabase CreateDatabase(const std::filesystem::path& folder, bool replace);

// Opens the database file of `folder` with its key from the settings. A missing file is created first
// (as on a first start); `created` then tells what was made. Throws storage::StorageError.
storage::Database OpenOrCreateDatabase(const std::filesystem::path& folder,
                                       std::optional<CreatedDatabase>* created = nullptr);

}  // namespace korvane::tasks
