#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/Securities.h"

namespace korvane::storage {

class Database;

// Adds the rows a new file starts with beyond StockInfo (the AlgorithmSet row).
using FillMore = std::function<void(const Database&)>;

// Builds the delivered database at `file`: every table, StockInfo filled from
// `securities`, then `fillMore` in the same transaction. The file is built
// under a temporary name beside `file` and renamed into place only when it is
// complete, so a failure never leaves a half-built file and, with `replace`,
// never loses the old one. Without `replace` an existing file is refused with
// StorageError(AlreadyExists) and left untouched.
void CreateDatabaseFile(const std::filesystem::path& file, const std::string& password,
                        const std::vector<Security>& securities, bool replace, const FillMore& fillMore);

}  // namespace korvane::storage
