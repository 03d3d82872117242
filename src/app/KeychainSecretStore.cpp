#include "app/KeychainSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <memory>

namespace korvane::app {

namespace {

const QString kKeychainService = QStringLiteral("Korvane");
constexpr int kKeychainWaitMs = 5000;

// Only a desktop session has a secret service to ask; elsewhere the keychain would just time out.
bool KeychainPossible() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus != nullptr && *bus != '\0';
}

struct JobResult {
    bool finished = false;
    bool ok = false;
    QString text;
};

// Runs a keychain job to its end (or the time limit) in a local event loop of the calling thread.
// The job deletes itself when it ends, also after the wait gave up on it.
std::shared_ptr<JobResult> Run(QKeychain::Job* job) {
    auto result = std::make_shared<JobResult>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    QObject::connect(job, &QKeychain::Job::finished, [result, waiting](QKeychain::Job* done) {
        result->finished = true;
        result->ok = done->error() == QKeychain::NoError;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) result->text = read->textData();
        if (waiting) waiting->quit();
    });
    QTimer::singleShot(kKeychainWaitMs, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    if (!result->finished) loop.exec();
    return result;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::filesystem::path folder) : m_fallback(std::move(folder)) {}

std::optional<std::string> KeychainSecretStore::ReadPassword(std::string_view userId) {
    if (KeychainPossible()) {
        auto* job = new QKeychain::ReadPasswordJob(kKeychainService);
        job->setKey(QString::fromUtf8(userId.data(), static_cast<qsizetype>(userId.size())));
        const auto result = Run(job);
        if (result->ok && !result->text.isEmpty()) return result->text.toStdString();
    }
    return m_fallback.ReadPassword(userId);
}

void KeychainSecretStore::WritePassword(std::string_view userId, std::string_view password) {
    if (KeychainPossible()) {
        auto* job = new QKeychain::WritePasswordJob(kKeychainService);
        job->setKey(QString::fromUtf8(userId.data(), static_cast<qsizetype>(userId.size())));
        job->setTextData(QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())));
        if (Run(job)->ok) {
            // The keychain holds it now: no copy stays in the settings file.
            m_fallback.WritePassword(userId, "");
            return;
        }
    }
    m_fallback.WritePassword(userId, password);
}

}  // namespace korvane::app
