#pragma once

#include <memory>

#include "storage/Connection.h"

namespace korvane::storage {

// A transaction that rolls back unless committed, so that a failure half-way
// through a batch of writes leaves the file as it was. Views keep the rows
// they saved inside a transaction that rolled back until they are refreshed.
class Transaction {
public:
    explicit Transaction(std::shared_ptr<Connection> connection);
    ~Transaction();

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();

private:
    std::shared_ptr<Connection> m_connection;
    bool m_done = false;
};

}  // namespace korvane::storage
