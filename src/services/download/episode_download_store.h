// Persistence of the download records (device-wide, no user column) in the playback database.
#pragma once

#include "models/episode_download_record.h"
#include "platform/future.h"
#include "services/playback/playback_database.h"

#include <QList>

#include <memory>

class EpisodeDownloadStore
{
public:
    virtual ~EpisodeDownloadStore() = default;
    // Every row, newest first by creation time. Throws when the database refuses.
    virtual QList<EpisodeDownloadRecord> all() = 0;
    // Inserts the row, or updates every column but created_at, which keeps its first value.
    virtual qk::Future<void> upsert(const EpisodeDownloadRecord &record) = 0;
    virtual qk::Future<void> remove(const QString &showId, const QString &rssGuid) = 0;
    virtual qk::Future<void> wipe() = 0;
    virtual bool isAvailable() const = 0;
};

class SqliteEpisodeDownloadStore final : public EpisodeDownloadStore
{
public:
    explicit SqliteEpisodeDownloadStore(std::shared_ptr<PlaybackDatabase> db)
        : m_db(std::move(db))
    {}
    QList<EpisodeDownloadRecord> all() override;
    qk::Future<void> upsert(const EpisodeDownloadRecord &record) override;
    qk::Future<void> remove(const QString &showId, const QString &rssGuid) override;
    qk::Future<void> wipe() override;
    bool isAvailable() const override { return true; }

private:
    std::shared_ptr<PlaybackDatabase> m_db;
};

// Stands in when the database could not be opened.
class UnavailableEpisodeDownloadStore final : public EpisodeDownloadStore
{
public:
    QList<EpisodeDownloadRecord> all() override { return {}; }
    qk::Future<void> upsert(const EpisodeDownloadRecord &) override { return qk::Future<void>::ready(); }
    qk::Future<void> remove(const QString &, const QString &) override { return qk::Future<void>::ready(); }
    qk::Future<void> wipe() override { return qk::Future<void>::ready(); }
    bool isAvailable() const override { return false; }
};
