/*
 * Holds the current takedown list in one observable and answers lookups from it. onInit fills it
 * from the stored JSON, and refresh then replaces it with the server's answer and writes that back
 * to storage. Every lookup reads the same list, so a new list takes effect for all callers at
 * once. Failures while loading or storing never reach callers: the list held before stays in use.
 */
#include "services/takedown/takedown_service.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/logger/app_logger.h"

#include <QCoroTask>
#include <QPointer>

namespace {

QString describe(const std::exception_ptr &error)
{
    return AppLogger::describe(error);
}

} // namespace

TakedownService::TakedownService(Fetch fetch, qk::KeyValueStore *storage, ManagingTest isManaging,
                                 QObject *parent)
    : QObject(parent)
    , m_fetch(std::move(fetch))
    , m_storage(storage ? storage : qk::KeyValueStore::settings())
    , m_isManaging(std::move(isManaging))
{}

TakedownService &TakedownService::to()
{
    return qk::Registry::instance().find<TakedownService>();
}

void TakedownService::onInit()
{
    readStored();
}

void TakedownService::readStored()
{
    TakedownList stored;
    if (m_storage) {
        try {
            // The settings store keeps the list's JSON object as its text.
            if (auto text = m_storage->getString(QString::fromLatin1(kStorageKey))) {
                const std::string utf8 = text->toStdString();
                // With exceptions off, broken text parses to a discarded value, which is not an
                // object, so the list stays empty.
                const auto value = nlohmann::json::parse(utf8, nullptr, false);
                if (value.is_object())
                    stored = TakedownList::fromJson(value);
            }
        } catch (...) {
            stored = TakedownList{};
        }
    }
    list.set(std::move(stored));
}

qk::Future<void> TakedownService::refresh()
{
    if (m_inflight)
        return *m_inflight;
    qk::Promise<void> done;
    // Set before the fetch starts: if the fetch ended at once, the callback below would clear the
    // value first and a later assignment would leave a finished refresh in place for good.
    m_inflight = done.future();
    // The fetch may end after this service is gone (it is aborted when the server client goes).
    refreshOnce().onFinished([self = QPointer<TakedownService>(this), done] {
        // Cleared before the promise is fulfilled, so that a waiter calling refresh again starts a
        // new fetch instead of getting this one back.
        if (self)
            self->m_inflight.reset();
        done.setValue();
    });
    return done.future();
}

qk::Future<void> TakedownService::refreshOnce()
{
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures would die with the temporary lambda at the first suspension.
    return qk::toFuture([](QPointer<TakedownService> self) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            std::optional<TakedownList> fresh = co_await self->m_fetch(self->list().version);
            if (!self || !fresh)
                co_return;
            // The answer replaces the whole list, without merging, and is in use before it is
            // stored, so a failed write does not hold it back.
            self->list.set(*fresh);
            if (self->m_storage) {
                try {
                    self->m_storage->setString(
                        QString::fromLatin1(kStorageKey),
                        QString::fromStdString(fresh->toJson().dump(
                            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
                } catch (...) {
                    // The new list is in use for this run; the next start asks for the full list again.
                }
            }
            AppLogger::instance().i(QStringLiteral("Takedowns updated shows=%1 episodes=%2")
                                        .arg(fresh->showIds.size())
                                        .arg(fresh->episodeKeys.size()));
        } catch (...) {
            // Kept for the log below and not rethrown, so refresh completes normally and the old
            // list remains.
            error = std::current_exception();
        }
        if (error && self)
            AppLogger::instance().w(QStringLiteral("Load takedowns failed"), describe(error));
    }(QPointer<TakedownService>(this)));
}

bool TakedownService::isShowTakenDown(const QString &showId) const
{
    return list().showIds.contains(showId);
}

bool TakedownService::isEpisodeTakenDown(const QString &showId, const QString &rssGuid) const
{
    return list().episodeKeys.contains(TakedownList::episodeKey(showId, rssGuid));
}

// An absent id is never taken down.
bool TakedownService::isAppleCollectionTakenDown(std::optional<int64_t> collectionId) const
{
    return collectionId && list().appleCollectionIds.contains(*collectionId);
}

bool TakedownService::managing() const
{
    return m_isManaging && m_isManaging();
}

QList<RssEpisode> TakedownService::visibleEpisodes(const QString &showId,
                                                   const QList<RssEpisode> &episodes) const
{
    // Moderators must still see the listed episodes to manage them.
    if (managing())
        return episodes;
    const auto &keys = list().episodeKeys;
    if (keys.isEmpty())
        return episodes;
    QList<RssEpisode> out;
    out.reserve(episodes.size());
    for (const RssEpisode &e : episodes) {
        if (!keys.contains(TakedownList::episodeKey(showId, e.guid)))
            out.append(e);
    }
    return out;
}

QList<RssEpisode> visibleRssEpisodes(const QString &showId, const QList<RssEpisode> &episodes)
{
    if (auto *service = qk::Registry::instance().tryFind<TakedownService>())
        return service->visibleEpisodes(showId, episodes);
    return episodes;
}
