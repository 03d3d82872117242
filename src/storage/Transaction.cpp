/*
 * Wraps a connection in an immediate transaction that Commit ends and that the destructor
 * otherwise rolls back.
 */
#include "storage/Transaction.h"

#include <sqlcipher/sqlite3.h>

namespace korvane::storage {

Transaction::Transaction(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {
    m_connection->Execute("BEGIN IMMEDIATE", "开始事务");
}

Transaction::~Transaction() {
    // If Commit's Execute throws, m_done stays false, so this rollback still runs.
    if (!m_done) sqlite3_exec(m_connection->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
    m_connection->Execute("COMMIT", "提交事务");
    m_done = true;
}

}  // namespace korvane::storage
