/*
 * Keeps each user's unfinished transcription requests as one JSON object in the key-value store.
 * Every operation turns the user id into a key through keyFor, reads the whole object back into
 * records, and, when it changes something, writes the whole object again. No records are cached
 * between calls, so the store is the single source of state. Reading is forgiving: unusable text
 * or entries count as absent, and a guest has no entries. The futures returned are already
 * complete, since the work is done before the call returns.
 */
#include "services/transcription/pending_transcription.h"

#include "platform/key_value_store.h"

#include <QMap>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

using Json = nlohmann::json;

// Null gives an empty text, a string its own content, and any other value its JSON form: the
// number 42 becomes "42" and true becomes "true".
QString textOf(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Accepts 1500 and the text " 1500 ", both as 1500. A fractional number such as 1500.5, or a text
// such as "1.5", gives none.
std::optional<qint64> integerOf(const Json &value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// The pointer refers into the object and is valid only as long as that object lives unchanged.
const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing, null or blank member gives none, so an empty title or cover is never kept as a value.
std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    if (!v)
        return std::nullopt;
    const QString text = textOf(*v).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

void sortNewestFirst(QList<PendingTranscription> &records)
{
    // Stable, so records with the same time keep the order they came in.
    std::stable_sort(
        records.begin(), records.end(),
        [](const PendingTranscription &a, const PendingTranscription &b) { return a.addedAt > b.addedAt; });
}

} // namespace

PendingTranscription PendingTranscription::fromNowPlaying(const NowPlaying &nowPlaying, const QDateTime &time)
{
    PendingTranscription r;
    r.showId = nowPlaying.showId;
    r.rssGuid = nowPlaying.guid;
    r.title = nowPlaying.title;
    r.audioUrl = nowPlaying.audioUrl;
    r.addedAt = time.toUTC();
    r.showTitle = nowPlaying.showTitle;
    r.coverUrl = nowPlaying.coverUrl;
    r.durationMs = nowPlaying.durationMs;
    return r;
}

Json PendingTranscription::toJson() const
{
    // An invalid time is written as 0 and reads back as the start of 1970. The optional members
    // below are left out when unset, which fromJson reads as none again.
    Json o{{"show_id", showId.toStdString()},
           {"rss_guid", rssGuid.toStdString()},
           {"title", title.toStdString()},
           {"audio_url", audioUrl.toStdString()},
           // QDateTime holds whole milliseconds, so flooring is exact.
           {"added_at", addedAt.isValid() ? addedAt.toMSecsSinceEpoch() : 0}};
    if (showTitle)
        o["show_title"] = showTitle->toStdString();
    if (coverUrl)
        o["cover_url"] = coverUrl->toStdString();
    if (durationMs)
        o["duration_ms"] = *durationMs;
    return o;
}

PendingTranscription PendingTranscription::fromJson(const Json &object)
{
    PendingTranscription r;
    auto text = [&object](const char *key) {
        const Json *v = member(object, key);
        return v ? textOf(*v) : QString();
    };
    r.showId = text("show_id");
    r.rssGuid = text("rss_guid");
    r.title = text("title");
    r.audioUrl = text("audio_url");
    const Json *added = member(object, "added_at");
    // A missing or unreadable time becomes the start of 1970, so the record sorts behind those
    // added later and is among the first dropped when the list is trimmed.
    r.addedAt = QDateTime::fromMSecsSinceEpoch(added ? integerOf(*added).value_or(0) : 0, Qt::UTC);
    r.showTitle = optionalText(object, "show_title");
    r.coverUrl = optionalText(object, "cover_url");
    const Json *duration = member(object, "duration_ms");
    r.durationMs = duration ? integerOf(*duration) : std::nullopt;
    return r;
}

KeyValuePendingTranscriptionStore::KeyValuePendingTranscriptionStore(qk::KeyValueStore *store)
    : m_store(store)
{}

// The default container is looked up on each call, not at construction. The result can be null,
// which read treats as no records and write as nothing to do.
qk::KeyValueStore *KeyValuePendingTranscriptionStore::store() const
{
    return m_store ? m_store : qk::KeyValueStore::settings();
}

// Ids are trimmed, so " 42 " and "42" share the key ending in "42".
std::optional<QString> KeyValuePendingTranscriptionStore::keyFor(const std::optional<QString> &userId)
{
    const QString id = userId.value_or(QString()).trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(kKeyPrefix) + id;
}

// The guid inside a record counts, not the member name it is stored under. Records come back in
// the order of the JSON object, which is by name and not by time; entries sorts them.
QList<PendingTranscription> KeyValuePendingTranscriptionStore::read(const QString &key) const
{
    auto *kv = store();
    if (!kv)
        return {};
    try {
        const std::optional<QString> stored = kv->getString(key);
        if (!stored)
            return {};
        const Json value = Json::parse(stored->toStdString(), nullptr, false);
        if (!value.is_object())
            return {};
        QMap<QString, PendingTranscription> byGuid;
        QStringList order;
        for (const auto &[name, item] : value.items()) {
            if (!item.is_object())
                continue;
            PendingTranscription record = PendingTranscription::fromJson(item);
            if (record.rssGuid.isEmpty())
                continue;
            // When two members hold the same guid, the later one replaces the content but the
            // place of the first is kept.
            if (!byGuid.contains(record.rssGuid))
                order.append(record.rssGuid);
            byGuid.insert(record.rssGuid, record);
        }
        QList<PendingTranscription> records;
        for (const QString &guid : order)
            records.append(byGuid.value(guid));
        return records;
    } catch (...) {
        return {};
    }
}

void KeyValuePendingTranscriptionStore::write(const QString &key, const QList<PendingTranscription> &records)
{
    auto *kv = store();
    if (!kv)
        return;
    try {
        // The object is built from nothing, so records missing from the list disappear from the
        // store.
        Json object = Json::object();
        for (const PendingTranscription &record : records)
            object[record.rssGuid.toStdString()] = record.toJson();
        kv->setString(key,
                      QString::fromStdString(object.dump(-1, ' ', false, Json::error_handler_t::replace)));
    } catch (...) {
        // A lost write only means the request is not polled after the next start.
    }
}

QList<PendingTranscription>
KeyValuePendingTranscriptionStore::entries(const std::optional<QString> &userId) const
{
    const auto key = keyFor(userId);
    if (!key)
        return {};
    QList<PendingTranscription> records = read(*key);
    sortNewestFirst(records);
    return records;
}

qk::Future<void> KeyValuePendingTranscriptionStore::add(const std::optional<QString> &userId,
                                                        const PendingTranscription &record)
{
    const auto key = keyFor(userId);
    // Guests and records without a guid are ignored, and the caller gets a completed future
    // without an error.
    if (!key || record.rssGuid.isEmpty())
        return qk::Future<void>::ready();
    QList<PendingTranscription> records = read(*key);
    // Dropping the old record first makes add a replacement, so asking again for an episode does
    // not use up a second place.
    records.removeIf([&record](const PendingTranscription &r) { return r.rssGuid == record.rssGuid; });
    records.append(record);
    // With 100 stored, a new guid makes 101: sorting puts the oldest last and the resize cuts it
    // off. Below the limit no sort is needed, because the stored object does not keep list order.
    if (records.size() > kMaxRecords) {
        sortNewestFirst(records);
        records.resize(kMaxRecords);
    }
    write(*key, records);
    return qk::Future<void>::ready();
}

qk::Future<bool> KeyValuePendingTranscriptionStore::remove(const std::optional<QString> &userId,
                                                           const QString &rssGuid)
{
    const auto key = keyFor(userId);
    if (!key)
        return qk::Future<bool>::ready(false);
    QList<PendingTranscription> records = read(*key);
    const auto removed =
        records.removeIf([&rssGuid](const PendingTranscription &r) { return r.rssGuid == rssGuid; });
    // Nothing is written when the guid was not there. The false result lets a caller tell that
    // somebody else removed the record first.
    if (removed == 0)
        return qk::Future<bool>::ready(false);
    write(*key, records);
    return qk::Future<bool>::ready(true);
}
