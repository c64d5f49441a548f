/*
 * Stores secrets through asynchronous QKeychain jobs and hands their outcome back as futures. When
 * the backend cannot be used, persistent turns false and m_memory takes over for reads, writes and
 * removals. write() and remove() change the item first and the key index second. Index changes are
 * chained on m_indexChain, since each one loads, edits and stores the whole index and two at once
 * would lose an entry.
 */
#include "services/dev_mode/secret_store.h"

#include "services/logger/app_logger.h"

#include <qt6keychain/keychain.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

// Denied access counts as missing here, so a refused read switches to memory. removeItem()
// excludes the two denied codes again, because an item may well exist behind them.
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
    // Built on first use with the default service name; C++ makes this initialisation happen once
    // even with several threads.
    static SecretStore store;
    return store;
}

void SecretStore::fallBackToMemory(const QString &reason)
{
    // Only the first failure switches the mode and logs; later ones return here.
    if (!persistent.value())
        return;
    persistent.set(false);
    AppLogger::instance().w(
        QStringLiteral("[Secrets] No secret service available (%1); secrets are kept in memory "
                       "for this session only")
            .arg(reason));
}

// Never fails: a missing entry or a backend error ends as no value or as the copy in memory. In
// memory mode the future is complete on return.
qk::Future<std::optional<QString>> SecretStore::read(const QString &key)
{
    if (!persistent.value())
        return qk::Future<std::optional<QString>>::ready(
            m_memory.contains(key) ? std::optional<QString>(m_memory.value(key)) : std::nullopt);
    qk::Promise<std::optional<QString>> promise;
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    // The job deletes itself after finishing, so it must be used only up to the end of its
    // handler.
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, key, promise](QKeychain::Job *j) mutable {
        // The signal passes the base type; the cast holds because this handler is connected to a
        // read job only.
        auto *read = static_cast<QKeychain::ReadPasswordJob *>(j);
        if (read->error() == QKeychain::NoError) {
            promise.setValue(read->textData());
        } else if (read->error() == QKeychain::EntryNotFound) {
            promise.setValue(std::nullopt);
        } else {
            // Other errors leave persistent alone, so the next call tries the secret service
            // again.
            if (isBackendMissing(read->error()))
                fallBackToMemory(read->errorString());
            promise.setValue(m_memory.contains(key) ? std::optional<QString>(m_memory.value(key))
                                                    : std::nullopt);
        }
    });
    job->start();
    return promise.future();
}

qk::Future<void> SecretStore::write(const QString &key, const QString &value, SecretOwner owner)
{
    // The lambda captures nothing and takes everything as parameters: those are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the first suspension.
    return qk::toFuture(
        [](SecretStore *self, QString key, QString value, SecretOwner owner) -> QCoro::Task<void> {
            co_await self->writeItem(key, value);
            co_await self->updateIndex(key, owner);
        }(this, key, value, owner));
}

qk::Future<void> SecretStore::remove(const QString &key)
{
    return qk::toFuture([](SecretStore *self, QString key) -> QCoro::Task<void> {
        // A refused deletion throws here, which skips the index step and leaves the key listed for
        // a later attempt.
        co_await self->removeItem(key);
        co_await self->updateIndex(key, std::nullopt);
    }(this, key));
}

qk::Future<QStringList> SecretStore::keys(SecretOwner owner)
{
    return qk::toFuture([](SecretStore *self, SecretOwner owner) -> QCoro::Task<QStringList> {
        // Waits for the index changes already queued, so the list includes their effect.
        co_await self->m_indexChain;
        const QHash<QString, SecretOwner> index = co_await self->loadIndex();
        QStringList out;
        for (auto it = index.begin(); it != index.end(); ++it)
            if (it.value() == owner)
                out << it.key();
        // QHash has no defined order; sorting makes the result repeatable.
        out.sort();
        co_return out;
    }(this, owner));
}

qk::Future<QHash<QString, SecretOwner>> SecretStore::loadIndex()
{
    return qk::toFuture([](SecretStore *self) -> QCoro::Task<QHash<QString, SecretOwner>> {
        QHash<QString, SecretOwner> index;
        const std::optional<QString> text = co_await self->read(QString::fromLatin1(kIndexKey));
        if (!text)
            co_return index;
        // With exceptions switched off, malformed text parses to a discarded value, which is not
        // an object and so gives an empty index.
        const nlohmann::json parsed = nlohmann::json::parse(text->toStdString(), nullptr, false);
        if (!parsed.is_object())
            co_return index;
        // For {"a":"preferences","b":"x","c":1}, a belongs to preferences, b falls to settings and
        // c is skipped.
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            if (it.value().is_string())
                index.insert(QString::fromStdString(it.key()), it.value().get<std::string>() == "preferences"
                                                                   ? SecretOwner::preferences
                                                                   : SecretOwner::settings);
        co_return index;
    }(this));
}

qk::Future<void> SecretStore::updateIndex(const QString &key, std::optional<SecretOwner> owner)
{
    // The current tail is kept before the member is replaced, so each change waits for the one
    // queued just before it.
    const qk::Future<void> before = m_indexChain;
    m_indexChain = qk::toFuture([](SecretStore *self, qk::Future<void> before, QString key,
                                   std::optional<SecretOwner> owner) -> QCoro::Task<void> {
        // An earlier change reports its failure through its own future; swallowing it here keeps
        // it from failing the changes behind it.
        try {
            co_await before;
        } catch (...) {
        }
        // Loaded only after the wait: an older copy would lack the previous change and erase it
        // when written back.
        QHash<QString, SecretOwner> index = co_await self->loadIndex();
        const bool known = index.contains(key);
        if (owner) {
            // Same key and same owner: the stored index is already right, so rewriting a secret
            // needs no second trip for the index.
            if (known && index.value(key) == *owner)
                co_return;
            index.insert(key, *owner);
        } else if (!known) {
            co_return;
        } else {
            index.remove(key);
        }
        // Removing the last key, such as a from {"a":"settings"}, deletes the index item instead
        // of storing an empty object.
        if (index.isEmpty()) {
            co_await self->removeItem(QString::fromLatin1(kIndexKey));
            co_return;
        }
        nlohmann::json object = nlohmann::json::object();
        for (auto it = index.begin(); it != index.end(); ++it)
            object[it.key().toStdString()] =
                it.value() == SecretOwner::preferences ? "preferences" : "settings";
        // Uses writeItem() because write() would queue another index change behind this one and
        // then wait for it.
        co_await self->writeItem(QString::fromLatin1(kIndexKey), QString::fromStdString(object.dump()));
    }(this, before, key, owner));
    return m_indexChain;
}

// Completes without error even when the secret service refuses. Unlike read(), it switches to
// memory on every error, because the new value must be kept somewhere.
qk::Future<void> SecretStore::writeItem(const QString &key, const QString &value)
{
    if (!persistent.value()) {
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
            // Both steps are needed: the switch sends later reads to m_memory, and the insert lets
            // them find the value there.
            fallBackToMemory(j->errorString());
            m_memory.insert(key, value);
        }
        promise.setValue();
    });
    job->start();
    return promise.future();
}

qk::Future<void> SecretStore::removeItem(const QString &key)
{
    m_memory.remove(key);
    if (!persistent.value())
        return qk::Future<void>::ready();
    qk::Promise<void> promise;
    auto *job = new QKeychain::DeletePasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, promise](QKeychain::Job *j) mutable {
        // An entry that is already absent counts as removed, so removing twice succeeds.
        if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound) {
            promise.setValue();
        } else if (isBackendMissing(j->error()) && j->error() != QKeychain::AccessDenied &&
                   j->error() != QKeychain::AccessDeniedByUser) {
            // Nothing can have been stored where no secret service runs.
            fallBackToMemory(j->errorString());
            promise.setValue();
        } else {
            promise.setException(std::make_exception_ptr(
                std::runtime_error("Secret could not be removed: " + j->errorString().toStdString())));
        }
    });
    job->start();
    return promise.future();
}
