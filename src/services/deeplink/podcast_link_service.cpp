/*
 * Turns an incoming link into a pending target, waits until the current route can take it, and
 * publishes the result through opening. handleUri() parses and stores; a single-shot timer leads
 * to consumeTask(), which retries during startup, refuses taken-down content, and opens the show
 * or looks the episode up in its feed. One target is pending at a time, so a newer link replaces
 * an older one. Coroutines keep their own copy of m_alive and test it after a wait, because the
 * service may be gone by then.
 */
#include "services/deeplink/podcast_link_service.h"

#include "app/config/build_settings.h"
#include "platform/app_links.h"
#include "platform/registry.h"
#include "services/api/podcast_api.h"
#include "services/logger/app_logger.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/takedown/takedown_service.h"

#include <QTimer>
#include <QUrlQuery>

QString linkTargetText(const PodcastLinkTarget &target)
{
    if (const auto *show = std::get_if<ShowLinkTarget>(&target))
        return QStringLiteral("ShowLinkTarget(%1)").arg(show->showId);
    const auto &e = std::get<EpisodeLinkTarget>(target);
    return QStringLiteral("EpisodeLinkTarget(%1, %2)").arg(e.showId, e.guid);
}

namespace {

QStringList nonEmptySegments(const QString &path)
{
    QStringList out;
    for (const QString &s : path.split(u'/', Qt::SkipEmptyParts))
        out << s;
    return out;
}

// A URI component: everything but letters, digits and - _ . ! ~ * ' ( ) is percent-encoded.
QString encodeComponent(const QString &text)
{
    // Letters, digits and - . _ ~ are left alone by default; the argument adds the remaining
    // exceptions.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("!~*'()"));
}

// A query value: everything but letters, digits and - . _ ~ is encoded, and a space becomes "+".
QString encodeQueryValue(const QString &text)
{
    // Spaces are kept out of the encoding so they can become "+" afterwards; a real plus is
    // already %2B by then. "a+b c" gives "a%2Bb+c".
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(" ")).replace(u' ', u'+');
}

} // namespace

// m_base is parsed from the member because the parameter has already been moved from, so
// m_shareBaseUrl must stay declared before m_base.
PodcastLinkService::PodcastLinkService(PodcastApi *api, PodcastFeedService *feedService, QString shareBaseUrl,
                                       qk::AppLinks *appLinks, RouteName currentRouteName, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_feeds(feedService)
    , m_shareBaseUrl(std::move(shareBaseUrl))
    , m_base(m_shareBaseUrl)
    , m_appLinks(appLinks)
    , m_currentRouteName(std::move(currentRouteName))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { (void)consumePendingTarget(); });
}

namespace {

bool isTakenDown(const PodcastLinkTarget &target)
{
    // Without a registered takedown service nothing counts as taken down.
    auto *takedowns = qk::Registry::instance().tryFind<TakedownService>();
    if (!takedowns)
        return false;
    if (const auto *show = std::get_if<ShowLinkTarget>(&target))
        return takedowns->isShowTakenDown(show->showId);
    const auto &e = std::get<EpisodeLinkTarget>(target);
    // An episode is also refused when its whole show is taken down.
    return takedowns->isShowTakenDown(e.showId) || takedowns->isEpisodeTakenDown(e.showId, e.guid);
}

LinkOpeningPtr openingOf(LinkOpening::Kind kind, const QString &showId)
{
    auto opening = std::make_shared<LinkOpening>();
    opening->kind = kind;
    opening->showId = showId;
    return opening;
}

} // namespace

// The shared flag is cleared first, so a coroutine that resumes later returns without touching
// members.
PodcastLinkService::~PodcastLinkService()
{
    *m_alive = false;
    onClose();
}

bool PodcastLinkService::isValidShareBase(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty() &&
           u.path() == QLatin1String("/quokka") && !u.hasQuery() && !u.hasFragment();
}

QString PodcastLinkService::configuredShareBaseUrl()
{
    const QString configured = QStringLiteral(QUOKKA_SHARE_BASE_URL);
    if (isValidShareBase(configured))
        return configured;
    AppLogger::instance().w(QStringLiteral("[Links] Share base address is not https://<host>/quokka; "
                                           "using the built-in one"));
    return QStringLiteral("https://quokka.fm/quokka");
}

void PodcastLinkService::onClose()
{
    m_timer->stop();
    m_linkSubscription.cancel();
}

qk::Future<void> PodcastLinkService::init()
{
    // Later calls share the first call's future, so the link subscription and the initial read
    // happen once.
    if (!m_initFuture)
        m_initFuture = qk::toFuture(initOnce());
    return *m_initFuture;
}

QCoro::Task<> PodcastLinkService::initOnce()
{
    auto alive = m_alive;
    if (!m_appLinks)
        co_return;
    // Subscribed before the wait below, so a link that arrives while the initial one is being read
    // still reaches handleUri().
    m_linkSubscription =
        m_appLinks->latestLink().listen(this, [this](const QString &link) { handleUri(link); });
    try {
        const qk::ChannelReply reply = co_await m_appLinks->initialLink();
        if (!*alive)
            co_return;
        // A cold-start link is only stored; it opens once something schedules or runs a consume.
        if (reply.isSuccess() && reply.value().isString())
            handleUri(reply.value().toString(), true);
    } catch (...) {
        // The failure ends here, so the future from init() still completes normally.
        if (*alive)
            AppLogger::instance().w(QStringLiteral("Read initial app link failed"),
                                    AppLogger::describe(std::current_exception()));
    }
}

std::optional<PodcastLinkTarget> PodcastLinkService::tryParse(const QUrl &uri) const
{
    if (!uri.isValid())
        return std::nullopt;
    const QString scheme = uri.scheme().toLower();
    QStringList parts;
    if (scheme == QLatin1String("quokka")) {
        parts << uri.host(QUrl::FullyDecoded);
        parts << nonEmptySegments(uri.path(QUrl::FullyDecoded));
    } else if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        if (uri.host().toLower() != m_base.host().toLower())
            return std::nullopt;
        // Segments are split before decoding, so an encoded slash stays inside its segment.
        QStringList segments;
        for (const QString &raw : uri.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts))
            segments << QUrl::fromPercentEncoding(raw.toUtf8());
        const QStringList base = nonEmptySegments(m_base.path());
        if (segments.size() < base.size())
            return std::nullopt;
        for (qsizetype i = 0; i < base.size(); ++i)
            if (segments[i].toLower() != base[i].toLower())
                return std::nullopt;
        // With base path /quokka, /quokka/e/42 splits into quokka, e, 42 and leaves e, 42.
        parts = segments.mid(base.size());
    } else {
        return std::nullopt;
    }
    if (scheme == QLatin1String("quokka")) {
        // The own scheme's path is split before decoding as well.
        QStringList segments;
        for (const QString &raw : uri.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts))
            segments << QUrl::fromPercentEncoding(raw.toUtf8());
        parts = QStringList{uri.host(QUrl::FullyDecoded)} + segments;
    }
    // A kind and a show id are required; segments after them are ignored.
    if (parts.size() < 2)
        return std::nullopt;
    const QString kind = parts[0].toLower();
    const QString showId = parts[1];
    if (showId.isEmpty())
        return std::nullopt;
    if (kind == QLatin1String("show") || kind == QLatin1String("s"))
        return ShowLinkTarget{showId};
    if (kind == QLatin1String("episode") || kind == QLatin1String("e")) {
        QString query = uri.query(QUrl::FullyEncoded);
        QString guid;
        for (const QString &pair : query.split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            const QString name = eq < 0 ? pair : pair.left(eq);
            if (name != QLatin1String("g"))
                continue;
            QString value = eq < 0 ? QString() : pair.mid(eq + 1);
            // Must come before percent-decoding, or a plus sent as %2B would turn into a space.
            // "a%2Bb+c" reads back as "a+b c".
            value.replace(u'+', u' ');
            guid = QUrl::fromPercentEncoding(value.toUtf8());
            break;
        }
        guid = guid.trimmed();
        // An episode link without a usable guid still leads to its show.
        if (guid.isEmpty())
            return ShowLinkTarget{showId};
        return EpisodeLinkTarget{showId, guid};
    }
    return std::nullopt;
}

QString PodcastLinkService::clipTitle(const QString &title)
{
    if (title.size() <= kMaxTitleUnits)
        return title;
    // When the last unit kept would be the first half of a surrogate pair, the cut moves one unit
    // back so the character is dropped whole.
    const int cut = title.at(kMaxTitleUnits - 1).isHighSurrogate() ? kMaxTitleUnits - 1 : kMaxTitleUnits;
    return title.left(cut);
}

QString PodcastLinkService::buildShowLink(const QString &showId) const
{
    return m_shareBaseUrl + QStringLiteral("/s/") + encodeComponent(showId);
}

QString PodcastLinkService::buildEpisodeLink(const QString &showId, const QString &guid,
                                             const std::optional<QString> &title,
                                             std::optional<qint64> durationMs,
                                             const std::optional<QDateTime> &publishedAt) const
{
    // Only g is needed to find the episode again; tryParse() ignores the other parameters.
    QStringList params{QStringLiteral("g=") + encodeQueryValue(guid)};
    const QString trimmed = title ? title->trimmed() : QString();
    if (!trimmed.isEmpty())
        params << QStringLiteral("t=") + encodeQueryValue(clipTitle(trimmed));
    // Whole seconds, rounded down: 61999 ms becomes d=61.
    if (durationMs)
        params << QStringLiteral("d=") + QString::number(*durationMs / 1000);
    // The day is taken in UTC, so 00:30 on 2 May at +02:00 is written as 1 May.
    if (publishedAt && publishedAt->isValid())
        params << QStringLiteral("p=") + publishedAt->toUTC().date().toString(Qt::ISODate);
    return m_shareBaseUrl + QStringLiteral("/e/") + encodeComponent(showId) + u'?' + params.join(u'&');
}

void PodcastLinkService::handleUri(const QString &uri, bool coldStart)
{
    const auto target = tryParse(QUrl(uri));
    // An unrecognized link leaves an earlier pending target in place.
    if (!target)
        return;
    AppLogger::instance().i(
        QStringLiteral("Deep link received coldStart=%1 %2")
            .arg(coldStart ? QStringLiteral("true") : QStringLiteral("false"), linkTargetText(*target)));
    m_pending = target;
    if (!coldStart)
        scheduleConsume();
}

void PodcastLinkService::startTimer(int ms)
{
    // Restarting drops the earlier deadline, so links arriving close together end in one consume
    // after the last.
    m_timer->stop();
    m_timer->start(ms);
}

void PodcastLinkService::scheduleConsumeAfterBootstrap()
{
    // Cleared before scheduling, since consumeTask() only rearms the timer while this is set.
    m_bootstrapping = false;
    scheduleConsume();
}

void PodcastLinkService::scheduleConsume()
{
    startTimer(kConsumeDelayMs);
}

bool PodcastLinkService::consumeScheduled() const
{
    return m_timer->isActive();
}

int PodcastLinkService::consumeInterval() const
{
    return m_timer->interval();
}

qk::Future<void> PodcastLinkService::consumePendingTarget()
{
    return qk::toFuture(consumeTask());
}

QCoro::Task<> PodcastLinkService::consumeTask()
{
    auto alive = m_alive;
    // Waits for init() so that a cold-start link is already in m_pending when it is checked. A
    // failure there must not block a link that came another way.
    if (m_initFuture) {
        try {
            co_await *m_initFuture;
        } catch (...) {
        }
    }
    // Checked after the wait, since another run may have taken the target meanwhile.
    if (!*alive || !m_pending)
        co_return;
    const std::optional<QString> route = m_currentRouteName ? m_currentRouteName() : std::nullopt;
    // The target stays pending and no timer is started, so leaving these routes must be followed
    // by a new schedule or consume call.
    if (route == QStringLiteral("/force-upgrade") || route == QStringLiteral("/onboarding"))
        co_return;
    // No usable route yet: the target is kept and tried again after kRetryDelayMs.
    if (m_bootstrapping || !route || route->isEmpty() || *route == QLatin1String("/")) {
        startTimer(kRetryDelayMs);
        co_return;
    }
    const PodcastLinkTarget target = *m_pending;
    // Cleared before opening, so a second run cannot open the same target, and a link that arrives
    // during the episode lookup is kept as the next one.
    m_pending.reset();
    if (isTakenDown(target)) {
        AppLogger::instance().i(QStringLiteral("Deep link refused, taken down: ") + linkTargetText(target));
        opening.set(openingOf(LinkOpening::Kind::unavailable,
                              std::visit([](const auto &t) { return t.showId; }, target)));
        co_return;
    }
    if (const auto *show = std::get_if<ShowLinkTarget>(&target)) {
        openShow(show->showId);
        co_return;
    }
    const auto &e = std::get<EpisodeLinkTarget>(target);
    co_await openEpisode(e.showId, e.guid);
}

void PodcastLinkService::openShow(const QString &showId)
{
    opening.set(openingOf(LinkOpening::Kind::show, showId));
}

qk::Future<void> PodcastLinkService::openEpisode(const QString &showId, const QString &guid)
{
    return qk::toFuture(openEpisodeTask(showId, guid));
}

// Takes the strings by value because the coroutine outlives the caller's references once it
// suspends.
QCoro::Task<> PodcastLinkService::openEpisodeTask(QString showId, QString guid)
{
    auto alive = m_alive;
    try {
        // Thrown inside the try so that missing services take the same path as a failed request:
        // log, then open the show.
        if (!m_api || !m_feeds)
            throw std::runtime_error("podcast API or feed service not registered");
        const Show show = co_await m_api->getShow(showId);
        if (!*alive)
            co_return;
        // The feed address comes from the show record, so the two requests have to run in this
        // order.
        const QList<RssEpisode> episodes = co_await m_feeds->loadEpisodes(show.feedUrl);
        if (!*alive)
            co_return;
        for (const RssEpisode &episode : episodes) {
            if (episode.guid != guid)
                continue;
            AppLogger::instance().i(
                QStringLiteral("Deep link opens the player showId=%1 guid=%2").arg(showId, guid));
            auto found = std::make_shared<LinkOpening>();
            found->kind = LinkOpening::Kind::episode;
            found->showId = showId;
            found->episode = episode;
            found->coverUrl = show.coverUrl;
            found->showTitle = show.title;
            found->showAuthor = show.author;
            // Published only after every field is filled, so observers do not see a half-built
            // opening.
            opening.set(found);
            co_return;
        }
        AppLogger::instance().w(
            QStringLiteral("Deep link episode guid not found in feed, falling back to show showId=") +
            showId);
        openShow(showId);
    } catch (...) {
        // The exception may arrive after destruction, so the flag is tested before openShow()
        // touches a member.
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Deep link episode resolve failed showId=") + showId,
                                AppLogger::describe(std::current_exception()));
        openShow(showId);
    }
}
