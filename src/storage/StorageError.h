#pragma once

#include <stdexcept>
#include <string>

namespace korvane::storage {

// What went wrong, so that callers can react to a cause (a duplicate key is
// expected by the adding windows) without parsing messages.
enum class ErrorKind {
    MissingFile,            // the database file does not exist
    WrongKeyOrNotDatabase,  // the key does not decrypt the file, or it is no database at all
    CannotOpen,             // the file exists but cannot be opened (permissions, a folder, ...)
    SchemaMismatch,         // the file opens but its tables are not the ones this program uses
    AlreadyExists,          // creating a file that is already there
    KeyViolation,           // a saved row duplicates a unique key
    Conversion,             // a value that does not fit its column
    FilterSyntax,           // a filter text that does not parse
    SortSyntax,             // a sort text that does not parse
    QuerySyntax,            // a select statement outside the supported form
    UnknownTable,
    UnknownColumn,
    NoCurrentRow,  // a row operation at start or end of view
    ReadOnly,      // a change through a read-only view
    ViewClosed,
    Settings,     // the settings file cannot be read or written, or holds a bad value
    InvalidData,  // a data file to import (the securities list) is malformed
    Database,     // any other failure reported by the database engine
};

// Every storage failure. The message is Chinese, complete and meant for the
// user; it never contains the database password.
class StorageError : public std::runtime_error {
public:
    StorageError(ErrorKind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}

    ErrorKind Kind() const noexcept { return m_kind; }

private:
    ErrorKind m_kind;
};

}  // namespace korvane::storage
