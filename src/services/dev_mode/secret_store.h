// Secrets kept in the desktop's secret service (Secret Service over D-Bus). Where none runs, a
// secret lives in memory for this session only; it is never written anywhere in clear.
#pragma once

#include "platform/future.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class SecretStore : public QObject
{
    Q_OBJECT
public:
    explicit SecretStore(QString service = QStringLiteral("quokka"), QObject *parent = nullptr);

    // The process-wide store of the application's secrets.
    static SecretStore &instance();

    qk::Future<std::optional<QString>> read(const QString &key);
    qk::Future<void> write(const QString &key, const QString &value);
    qk::Future<void> remove(const QString &key);

    // False once the secret service turned out to be unavailable.
    bool isPersistent() const { return m_persistent; }
    const QString &service() const { return m_service; }

private:
    void fallBackToMemory(const QString &reason);

    QString m_service;
    bool m_persistent = true;
    QHash<QString, QString> m_memory;
};
