#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvane::storage {

// One prepared statement, finalized when it goes out of scope. Every value
// reaches the engine through Bind; statement texts are built only from the
// table definitions.
class Statement {
public:
    // Throws StorageError(Database) when the text does not prepare.
    Statement(sqlite3* db, std::string_view sql);

    // Parameters count from 1, as in SQL.
    void BindNull(int index);
    void BindInteger(int index, std::int64_t value);
    void BindDouble(int index, double value);
    void BindText(int index, std::string_view text);
    void BindBlob(int index, std::string_view bytes);
    // Text for std::string unless `asBlob`; an unloaded blob must not be bound.
    void BindValue(int index, const Value& value, bool asBlob);

    // True while a row is available; false when done. Throws StorageError
    // (KeyViolation for a unique-key refusal, Database otherwise).
    bool Step();
    void Reset();

    int ColumnCount() const;
    bool ColumnIsNull(int column) const;
    std::int64_t ColumnInteger(int column) const;
    double ColumnDouble(int column) const;
    std::string ColumnText(int column) const;
    std::string ColumnBlob(int column) const;
    // The column's value as stored: integer, real, text (blobs as bytes), or empty.
    Value ColumnValue(int column) const;

private:
    void Check(int rc) const;

    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
};

// Throws the StorageError for an engine result code; `context` says what was
// being done. Maps the causes a user can meet to Chinese texts.
[[noreturn]] void ThrowEngineError(sqlite3* db, int rc, std::string_view context);

}  // namespace korvane::storage
