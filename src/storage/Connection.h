#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

struct sqlite3;

namespace korvane::storage {

// The open database handle, closed when the last owner lets go. The database
// object and every view opened from it share one, so a view stays usable even
// if it outlives the object that opened it.
class Connection {
public:
    enum class Mode { ReadWrite, Create, ReadOnly };

    // Opens `file`: for reading and writing, creating it when missing, or
    // for reading only. Throws StorageError(CannotOpen).
    Connection(const std::filesystem::path& file, Mode mode);
    // For reading and writing; `create` allows a new file.
    Connection(const std::filesystem::path& file, bool create)
        : Connection(file, create ? Mode::Create : Mode::ReadWrite) {}

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Handle() const noexcept { return m_db.get(); }

    // Runs statements that take no values and return no rows (fixed texts only).
    void Execute(std::string_view sql, std::string_view context);

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    std::unique_ptr<sqlite3, Closer> m_db;
};

}  // namespace korvane::storage
