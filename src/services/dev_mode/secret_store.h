// Secrets kept in the desktop's secret service (Secret Service over D-Bus). Where none runs, a
// secret lives in memory for this session only; it is never written anywhere in clear.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// Which store a secret stands for: it goes when that store is wiped.
enum class SecretOwner
{
    settings,
    preferences
};

class SecretStore : public QObject
{
    Q_OBJECT
public:
    // The secret service cannot list items, so the store keeps an index of the keys it wrote (itself a
    // secret: a JSON object of key to owner).
    static constexpr const char *kIndexKey = "secret_store.index.v1";

    explicit SecretStore(QString service = QStringLiteral("quokka"), QObject *parent = nullptr);

    // The process-wide store of the application's secrets.
    static SecretStore &instance();

    qk::Future<std::optional<QString>> read(const QString &key);
    qk::Future<void> write(const QString &key, const QString &value,
                           SecretOwner owner = SecretOwner::settings);
    // Fails when the secret service refused to delete an existing item.
    qk::Future<void> remove(const QString &key);
    // The keys written for an owner and not removed since.
    qk::Future<QStringList> keys(SecretOwner owner);

    // False once the secret service turned out to be unavailable.
    qk::Rx<bool> persistent{true};
    bool isPersistent() const { return persistent.value(); }
    const QString &service() const { return m_service; }

private:
    void fallBackToMemory(const QString &reason);
    qk::Future<void> writeItem(const QString &key, const QString &value);
    qk::Future<void> removeItem(const QString &key);
    // Runs one change of the index after the ones before it.
    qk::Future<void> updateIndex(const QString &key, std::optional<SecretOwner> owner);
    qk::Future<QHash<QString, SecretOwner>> loadIndex();

    QString m_service;
    QHash<QString, QString> m_memory;
    qk::Future<void> m_indexChain = qk::Future<void>::ready();
};
