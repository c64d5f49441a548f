/*
 * Maps download records to rows of the episode_downloads table through the shared playback
 * database. The writes run their SQL at once inside attempt, so the future they hand back is
 * already finished, either ready or carrying the exception; reading has no such wrapper and throws
 * straight at the caller. The SELECT, the INSERT and the numbers used to read and bind depend on
 * one column order, so a new column has to be worked into all of them together.
 */
#include "services/download/episode_download_store.h"

namespace {

// The exception has to be captured inside the catch block, as std::current_exception gives null
// once the handler is left.
template<typename Fn>
qk::Future<void> attempt(Fn fn)
{
    try {
        fn();
        return qk::Future<void>::ready();
    } catch (...) {
        return qk::Future<void>::failed(std::current_exception());
    }
}

} // namespace

QList<EpisodeDownloadRecord> SqliteEpisodeDownloadStore::all()
{
    auto s = m_db->connection().prepare(
        "SELECT show_id, rss_guid, title, audio_url, show_title, cover_url, duration_ms, explicit, state, "
        "audio_path, audio_bytes, cover_path, subtitle_meta, created_at, updated_at FROM episode_downloads "
        "ORDER BY created_at DESC");
    QList<EpisodeDownloadRecord> out;
    while (s.step()) {
        EpisodeDownloadRecord r;
        // The reads below start at index 8, which is state in the SELECT. Result columns count
        // from 0 while bind counts from 1, so state is 8 here and 9 in upsert.
        readEpisodeColumns(s, r);
        r.done = s.integer(8) != 0;
        r.audioPath = s.text(9);
        r.audioBytes = s.optInteger(10).value_or(0);
        r.coverPath = s.optText(11);
        r.subtitleMeta = SubtitleCacheMeta::tryParse(s.text(12));
        r.createdAtMs = s.integer(13);
        r.updatedAtMs = s.integer(14);
        out << r;
    }
    return out;
}

qk::Future<void> SqliteEpisodeDownloadStore::upsert(const EpisodeDownloadRecord &r)
{
    return attempt([&] {
        // A record missing either half of its key is dropped without an error: the caller gets a
        // ready future although nothing was stored.
        if (r.showId.isEmpty() || r.rssGuid.isEmpty())
            return;
        auto s = m_db->connection().prepare(
            "INSERT INTO episode_downloads (show_id, rss_guid, title, audio_url, show_title, cover_url, "
            "duration_ms, explicit, state, audio_path, audio_bytes, cover_path, subtitle_meta, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
            "ON CONFLICT (show_id, rss_guid) DO UPDATE SET title = excluded.title, audio_url = "
            "excluded.audio_url, "
            "show_title = excluded.show_title, cover_url = excluded.cover_url, duration_ms = "
            "excluded.duration_ms, "
            "explicit = excluded.explicit, state = excluded.state, audio_path = excluded.audio_path, "
            "audio_bytes = excluded.audio_bytes, cover_path = excluded.cover_path, "
            "subtitle_meta = excluded.subtitle_meta, updated_at = excluded.updated_at");
        s.bind(1, r.showId).bind(2, r.rssGuid).bind(3, r.title).bind(4, r.audioUrl).bind(5, r.showTitle);
        s.bind(6, r.coverUrl).bind(7, r.durationMs).bind(8, r.isExplicit).bind(9, qint64(r.done ? 1 : 0));
        s.bind(10, r.audioPath).bind(11, r.audioBytes).bind(12, r.coverPath);
        s.bind(13, r.subtitleMeta ? r.subtitleMeta->encode() : QString());
        s.bind(14, r.createdAtMs).bind(15, r.updatedAtMs);
        s.exec();
    });
}

qk::Future<void> SqliteEpisodeDownloadStore::remove(const QString &showId, const QString &rssGuid)
{
    return attempt([&] {
        auto s =
            m_db->connection().prepare("DELETE FROM episode_downloads WHERE show_id = ?1 AND rss_guid = ?2");
        s.bind(1, showId).bind(2, rssGuid);
        s.exec();
    });
}

qk::Future<void> SqliteEpisodeDownloadStore::wipe()
{
    return attempt([&] { m_db->connection().execScript("DELETE FROM episode_downloads"); });
}
