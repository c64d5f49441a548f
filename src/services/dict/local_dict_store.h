// The offline word database file: its path, its download and verification, the read-only SQLite
// handle and the two queries. Only read by the application; replaced whole by a download.
#pragma once

#include "platform/future.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SqlConnection;
class QNetworkAccessManager;

// One stardict row as read; missing texts are empty, except word, which becomes the query.
struct LocalDictRow
{
    QString word;
    QString phonetic;
    QString translation;
    QString exchange;
    QString tag;
    qint64 collins = 0;
    qint64 oxford = 0;
    bool operator==(const LocalDictRow &) const = default;
};

struct LocalMeadowRow
{
    QString word;
    QString content;
    bool operator==(const LocalMeadowRow &) const = default;
};

class LocalDictStore
{
public:
    virtual ~LocalDictStore() = default;
    virtual std::optional<LocalDictRow> lookup(const QString &word) = 0;
    virtual std::optional<LocalMeadowRow> lookupMeadow(const QString &word) = 0;
    virtual bool exists() = 0;
    virtual std::optional<qint64> sizeBytes() = 0;
    // Fetches, verifies and installs the database; progress goes from 0 to 1. Fails by throwing.
    virtual qk::Future<void> download(const QString &gzipUrl, std::function<void(double)> onProgress,
                                      const QString &sha256Url) = 0;
    virtual void remove() = 0;
    virtual void close() = 0;
};

// Bounds on what a download may take. The real files are about 74 MB packed and 190 MB unpacked.
struct LocalDictDownloadLimits
{
    int connectTimeoutMs = 15'000;
    int idleTimeoutMs = 30'000; // without any data
    qint64 maxBodyBytes = 512LL << 20;
    qint64 maxSidecarBytes = 4 << 10;
    qint64 maxUnpackedBytes = 2LL << 30;
};

class LocalDictStoreImpl final : public LocalDictStore
{
public:
    static constexpr const char *kFileName = "ecdict-v2.db";
    static constexpr const char *kGzipPath = "/storage/apps/quokka/dict/ecdict-v2.db.gz";
    static constexpr const char *kSha256Path = "/storage/apps/quokka/dict/ecdict-v2.db.gz.sha256";

    // folder: the application-support folder; empty: the platform's.
    explicit LocalDictStoreImpl(QString supportFolder = {}, LocalDictDownloadLimits limits = {});
    ~LocalDictStoreImpl() override;

    std::optional<LocalDictRow> lookup(const QString &word) override;
    std::optional<LocalMeadowRow> lookupMeadow(const QString &word) override;
    bool exists() override;
    std::optional<qint64> sizeBytes() override;
    qk::Future<void> download(const QString &gzipUrl, std::function<void(double)> onProgress,
                              const QString &sha256Url) override;
    void remove() override;
    void close() override;

    // The database path, worked out once: the first time, earlier databases and the leftovers of a
    // killed download are deleted.
    QString dbPath();
    bool isOpen() const { return bool(m_db); }

    // The stripped key: ASCII letters and digits of the word, lower case.
    static QString strippedKey(const QString &word);

private:
    SqlConnection *open();
    QString m_folder;
    LocalDictDownloadLimits m_limits;
    std::optional<QString> m_dbPath;
    std::unique_ptr<SqlConnection> m_db;
    std::unique_ptr<QNetworkAccessManager> m_http;
};
