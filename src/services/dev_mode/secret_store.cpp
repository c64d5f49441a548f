#include "services/dev_mode/secret_store.h"

#include "services/logger/app_logger.h"

#include <qt6keychain/keychain.h>

namespace {

bool isBackendMissing(QKeychain::Error e)
{
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented ||
           e == QKeychain::OtherError || e == QKeychain::AccessDenied || e == QKeychain::AccessDeniedByUser;
}

} // namespace

SecretStore::SecretStore(QString service, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
{}

SecretStore &SecretStore::instance()
{
    static SecretStore store;
    return store;
}

void SecretStore::fallBackToMemory(const QString &reason)
{
    if (!m_persistent)
        return;
    m_persistent = false;
    AppLogger::instance().w(
        QStringLiteral("[Secrets] No secret service available (%1); secrets are kept in memory "
                       "for this session only")
            .arg(reason));
}

qk::Future<std::optional<QString>> SecretStore::read(const QString &key)
{
    if (!m_persistent)
        return qk::Future<std::optional<QString>>::ready(
            m_memory.contains(key) ? std::optional<QString>(m_memory.value(key)) : std::nullopt);
    qk::Promise<std::optional<QString>> promise;
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, key, promise](QKeychain::Job *j) mutable {
        auto *read = static_cast<QKeychain::ReadPasswordJob *>(j);
        if (read->error() == QKeychain::NoError) {
            promise.setValue(read->textData());
        } else if (read->error() == QKeychain::EntryNotFound) {
            promise.setValue(std::nullopt);
        } else {
            if (isBackendMissing(read->error()))
                fallBackToMemory(read->errorString());
            promise.setValue(m_memory.contains(key) ? std::optional<QString>(m_memory.value(key))
                                                    : std::nullopt);
        }
    });
    job->start();
    return promise.future();
}

qk::Future<void> SecretStore::write(const QString &key, const QString &value)
{
    if (!m_persistent) {
        m_memory.insert(key, value);
        return qk::Future<void>::ready();
    }
    qk::Promise<void> promise;
    auto *job = new QKeychain::WritePasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(value);
    connect(job, &QKeychain::Job::finished, this, [this, key, value, promise](QKeychain::Job *j) mutable {
        if (j->error() != QKeychain::NoError) {
            fallBackToMemory(j->errorString());
            m_memory.insert(key, value);
        }
        promise.setValue();
    });
    job->start();
    return promise.future();
}

qk::Future<void> SecretStore::remove(const QString &key)
{
    m_memory.remove(key);
    if (!m_persistent)
        return qk::Future<void>::ready();
    qk::Promise<void> promise;
    auto *job = new QKeychain::DeletePasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this,
            [promise](QKeychain::Job *) mutable { promise.setValue(); });
    job->start();
    return promise.future();
}
