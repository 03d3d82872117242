/*
 * Builds a complete new database file under a temporary name next to the target and renames it
 * over the target only when everything succeeded. An existing file is therefore replaced by a
 * whole database or not at all. Fill writes the securities into the stock table and then runs the
 * caller's fillMore, all in one transaction.
 */
#include "storage/DatabaseInit.h"

#include <system_error>

#include "storage/Columns.h"
#include "storage/Database.h"
#include "storage/StorageError.h"
#include "storage/Transaction.h"

namespace korvane::storage {

namespace {

void Fill(const Database& database, const std::vector<Security>& securities, const FillMore& fillMore) {
    // One transaction covers every row and fillMore, so a throw from either commits nothing.
    Transaction transaction(database.SharedConnection());
    TableView stocks = database.OpenTable(tbl::StockInfo);
    for (const Security& security : securities) {
        stocks.Append();
        stocks.SetText(col::StockType, security.type);
        stocks.SetText(col::StockCode, security.code);
        stocks.SetText(col::StockName, security.name);
        stocks.Post();
    }
    if (fillMore) fillMore(database);
    transaction.Commit();
}

}  // namespace

void CreateDatabaseFile(const std::filesystem::path& file, const std::string& password,
                        const std::vector<Security>& securities, bool replace, const FillMore& fillMore) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file, ec);
    if (std::filesystem::exists(status)) {
        if (!replace)
            throw StorageError(ErrorKind::AlreadyExists,
                               "数据库文件“" + file.string() + "”已存在，未做任何改动");
        if (std::filesystem::is_directory(status))
            throw StorageError(ErrorKind::CannotOpen, "无法替换“" + file.string() + "”：这是一个文件夹");
    }
    // A bare file name has an empty parent, which stands for the working folder.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    if (!std::filesystem::is_directory(folder, ec))
        throw StorageError(ErrorKind::CannotOpen, "无法创建数据库文件“" + file.string() + "”：文件夹“" +
                                                      folder.string() + "”不存在");

    const std::filesystem::path temporary = file.string() + ".building";
    const std::filesystem::path journal = temporary.string() + "-journal";
    // Errors are ignored; both leftovers must be gone because Create refuses an existing file.
    std::filesystem::remove(temporary, ec);  // left over from an interrupted build
    std::filesystem::remove(journal, ec);
    try {
        {
            const Database database = Database::Create(temporary, password);
            Fill(database, securities, fillMore);
        }
        // On this platform rename replaces an existing file at the target.
        std::filesystem::rename(temporary, file);
    } catch (const std::filesystem::filesystem_error& e) {
        std::filesystem::remove(temporary, ec);
        throw StorageError(ErrorKind::CannotOpen,
                           "无法把新建的数据库放到“" + file.string() + "”：" + e.code().message());
    } catch (...) {
        std::filesystem::remove(temporary, ec);
        std::filesystem::remove(journal, ec);
        throw;
    }
}

}  // namespace korvane::storage
