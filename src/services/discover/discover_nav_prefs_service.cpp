/*
 * Keeps each user's order and hidden set of podcast categories as JSON in the key-value store and
 * merges them with the categories on offer. Reads go through resolve(), which repairs the stored
 * lists against the current categories. Edits start from that resolved result, change the id lists
 * and pass both to write(), which stores them and raises revision. Nothing is cached between
 * calls, so the current user and the stored text are looked up anew each time.
 */
#include "services/discover/discover_nav_prefs_service.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/discover/podcast_categories_provider.h"
#include "services/logger/app_logger.h"

#include <nlohmann/json.hpp>

namespace {

// Reads leniently: a missing key or a non-array gives an empty list, the number 26 becomes "26"
// and nulls are skipped. Other values are kept as their JSON text; resolve() drops whatever
// matches no category.
QStringList textList(const nlohmann::json &object, const char *key)
{
    QStringList out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return out;
    for (const auto &v : *it) {
        if (v.is_string())
            out << QString::fromStdString(v.get<std::string>());
        else if (v.is_number_integer())
            out << QString::number(v.get<qint64>());
        else if (v.is_number_unsigned())
            out << QString::number(v.get<quint64>());
        else if (!v.is_null())
            out << QString::fromStdString(v.dump());
    }
    return out;
}

nlohmann::json jsonList(const QStringList &ids)
{
    // Started as an array on purpose: a default json value is null, and an empty list would be
    // stored as that instead of [].
    nlohmann::json out = nlohmann::json::array();
    for (const QString &id : ids)
        out.push_back(id.toStdString());
    return out;
}

QStringList idsOf(const QList<PodcastCategory> &categories)
{
    QStringList out;
    for (const PodcastCategory &c : categories)
        out << c.genreId;
    return out;
}

} // namespace

DiscoverNavPrefsService::DiscoverNavPrefsService(qk::KeyValueStore *store,
                                                 std::function<std::optional<QString>()> currentUserId,
                                                 const PodcastCategoriesProvider *provider)
    : m_store(store)
    , m_currentUserId(std::move(currentUserId))
    , m_provider(provider)
{}

DiscoverNavPrefsService *DiscoverNavPrefsService::to()
{
    return qk::Registry::instance().tryFind<DiscoverNavPrefsService>();
}

// Worked out on each read and write, so a change of user switches lists by itself. A missing
// callback, no id and a blank id all share the guest key; " 42 " and "42" are the same user.
QString DiscoverNavPrefsService::currentKey() const
{
    const std::optional<QString> id = m_currentUserId ? m_currentUserId() : std::nullopt;
    const QString trimmed = id ? id->trimmed() : QString();
    return kKeyPrefix + (trimmed.isEmpty() ? kGuestSuffix : trimmed);
}

std::pair<QStringList, QStringList> DiscoverNavPrefsService::readStored() const
{
    if (!m_store)
        return {};
    try {
        const auto text = m_store->getString(currentKey());
        if (!text)
            return {};
        // With exceptions turned off, malformed text gives a discarded value, which is no object
        // and so ends as empty lists, meaning the default order.
        const nlohmann::json value = nlohmann::json::parse(text->toStdString(), nullptr, false);
        if (!value.is_object())
            return {};
        return {textList(value, "order"), textList(value, "hidden")};
    } catch (...) {
        return {};
    }
}

// The fixed category is left out because it is never stored in the order and cannot be hidden.
QStringList DiscoverNavPrefsService::Resolved::movableIds() const
{
    QStringList ids = idsOf(visible);
    ids.removeAll(PodcastCategoriesProvider::kFixedGenreId);
    return ids;
}

QStringList DiscoverNavPrefsService::Resolved::hiddenIds() const
{
    return idsOf(hidden);
}

// Example with F fixed and categories F, A, B, C: a stored order of B, X, B and hidden A, B first
// give order B and hidden A. C is in neither list and joins the order, so F, B, C are visible and
// A is hidden.
DiscoverNavPrefsService::Resolved DiscoverNavPrefsService::resolve() const
{
    (void)revision();
    const PodcastCategoriesProvider *provider = m_provider ? m_provider : PodcastCategoriesProvider::to();
    const QList<PodcastCategory> categories =
        provider ? provider->categories() : PodcastCategoriesProvider::builtIn();
    QHash<QString, PodcastCategory> byId;
    for (const PodcastCategory &c : categories)
        byId.insert(c.genreId, c);
    const QString &fixed = PodcastCategoriesProvider::kFixedGenreId;

    const auto [storedOrder, storedHidden] = readStored();
    QStringList order, hidden;
    for (const QString &id : storedOrder)
        if (id != fixed && byId.contains(id) && !order.contains(id))
            order << id;
    // An id stored in both lists counts as visible, because the order was filled first.
    for (const QString &id : storedHidden)
        if (id != fixed && byId.contains(id) && !order.contains(id) && !hidden.contains(id))
            hidden << id;
    // Categories the user has never arranged, such as newly offered ones, show up at the end
    // instead of staying lost.
    for (const PodcastCategory &c : categories)
        if (c.genreId != fixed && !order.contains(c.genreId) && !hidden.contains(c.genreId))
            order << c.genreId;

    Resolved r;
    // Always first, wherever stored data may have put it; reorderVisible relies on this.
    if (byId.contains(fixed))
        r.visible << byId.value(fixed);
    for (const QString &id : order)
        r.visible << byId.value(id);
    for (const QString &id : hidden)
        r.hidden << byId.value(id);
    return r;
}

QList<PodcastCategory> DiscoverNavPrefsService::visibleCategories() const
{
    return resolve().visible;
}

QList<PodcastCategory> DiscoverNavPrefsService::hiddenCategories() const
{
    return resolve().hidden;
}

// Replaces both lists under the current user's key. A failure is logged and not passed on: the
// returned future is ready in either case.
qk::Future<void> DiscoverNavPrefsService::write(const QStringList &order, const QStringList &hidden)
{
    try {
        if (m_store) {
            const nlohmann::json value{{"order", jsonList(order)}, {"hidden", jsonList(hidden)}};
            // The store answers reads with the new value at once, so quick successive moves build on
            // each other; the file follows.
            m_store->setString(currentKey(), QString::fromStdString(value.dump()));
        }
    } catch (...) {
        AppLogger::instance().w(QStringLiteral("Discover nav prefs write failed"),
                                AppLogger::describe(std::current_exception()));
    }
    // Outside the try, so that observers resolve again even after a failed write and show what the
    // store then answers.
    revision.set(revision() + 1);
    return qk::Future<void>::ready();
}

qk::Future<void> DiscoverNavPrefsService::hide(const QString &genreId)
{
    if (genreId == PodcastCategoriesProvider::kFixedGenreId)
        return qk::Future<void>::ready();
    const Resolved r = resolve();
    QStringList movable = r.movableIds();
    // False for an unknown or already hidden id, in which case nothing is written and revision
    // stays.
    if (!movable.removeOne(genreId))
        return qk::Future<void>::ready();
    QStringList hidden = r.hiddenIds();
    hidden << genreId;
    // The resolved lists are written, so stored ids that match no current category disappear from
    // the store with this edit.
    return write(movable, hidden);
}

qk::Future<void> DiscoverNavPrefsService::unhide(const QString &genreId)
{
    const Resolved r = resolve();
    QStringList hidden = r.hiddenIds();
    if (!hidden.removeOne(genreId))
        return qk::Future<void>::ready();
    QStringList movable = r.movableIds();
    // The category returns at the end of the visible ones; its former position is not kept.
    movable << genreId;
    return write(movable, hidden);
}

// Both indexes count in the visible list as shown, fixed category included, and to is the final
// position. With F, A, B, C, moving 1 to 3 gives F, B, C, A and stores B, C, A.
qk::Future<void> DiscoverNavPrefsService::reorderVisible(int from, int to)
{
    const Resolved r = resolve();
    const int count = int(r.visible.size());
    const bool hasFixed = count > 0 && r.visible.first().genreId == PodcastCategoriesProvider::kFixedGenreId;
    // QList::move needs both indexes in range. Position 0 is barred in both directions only while
    // the fixed category holds it.
    if (from < 0 || to < 0 || from >= count || to >= count || from == to ||
        (hasFixed && (from == 0 || to == 0)))
        return qk::Future<void>::ready();
    QStringList ids = idsOf(r.visible);
    ids.move(from, to);
    // Removed only after the move; doing it earlier would shift every index by one.
    ids.removeAll(PodcastCategoriesProvider::kFixedGenreId);
    return write(ids, r.hiddenIds());
}

// Call it after the user has changed. There is nothing to reload here: raising revision makes
// observers resolve again, and that reads under the new user's key.
void DiscoverNavPrefsService::reloadForCurrentUser()
{
    revision.set(revision() + 1);
}
