/*
 * Reads and rewrites one string list in the settings store, choosing its key anew at each call
 * from the user id the callback gives. Recording builds a whole new list out of the filtered
 * stored one. Recording and clearing both end in the same write, which then bumps the revision for
 * observers.
 */
#include "services/search/search_history_service.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"

SearchHistoryService::SearchHistoryService(qk::KeyValueStore *store,
                                           std::function<std::optional<QString>()> currentUserId)
    : m_store(store)
    , m_currentUserId(std::move(currentUserId))
{}

SearchHistoryService *SearchHistoryService::to()
{
    return qk::Registry::instance().tryFind<SearchHistoryService>();
}

QString SearchHistoryService::currentKey() const
{
    // A missing callback, no id and a blank id all lead to the guest's list.
    const std::optional<QString> id = m_currentUserId ? m_currentUserId() : std::nullopt;
    const QString trimmed = id ? id->trimmed() : QString();
    return kKeyPrefix + (trimmed.isEmpty() ? QStringLiteral("__guest__") : trimmed);
}

QStringList SearchHistoryService::entries() const
{
    if (!m_store)
        return {};
    QStringList out;
    for (const QString &entry : m_store->getStringList(currentKey()).value_or(QStringList{})) {
        if (entry.isEmpty())
            continue;
        out << entry;
        if (out.size() == kMaxEntries)
            break;
    }
    return out;
}

qk::Future<void> SearchHistoryService::record(const QString &query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return qk::Future<void>::ready();
    QStringList list{trimmed};
    // Leaving out the entry that differs only in case moves it to the front in its new spelling:
    // recording " qt " over [news, Qt] stores [qt, news].
    for (const QString &entry : entries())
        if (entry.compare(trimmed, Qt::CaseInsensitive) != 0 && list.size() < kMaxEntries)
            list << entry;
    return write(list);
}

qk::Future<void> SearchHistoryService::clear()
{
    return write({});
}

qk::Future<void> SearchHistoryService::write(const QStringList &list)
{
    if (m_store)
        m_store->setStringList(currentKey(), list);
    revision.set(revision() + 1);
    return qk::Future<void>::ready();
}
