#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "storage/Securities.h"

namespace korvane::storage {

// Builds the delivered database at `file`: every table, StockInfo filled from
// `securities`, and the AlgorithmSet row with its defaults. The file is built
// under a temporary name beside `file` and renamed into place only when it is
// complete, so a failure never leaves a half-built file and, with `replace`,
// never loses the old one. Without `replace` an existing file is refused with
// StorageError(AlreadyExists) and left untouched.
void CreateDatabaseFile(const std::filesystem::path& file, const std::string& password,
                        const std::vector<Security>& securities, bool replace);

}  // namespace korvane::storage
