/*
 * Searches the iTunes podcast catalogue and merges the results of several storefronts. search
 * starts run, which sends one request under time and size limits and turns the JSON reply into
 * show items; a refused address, a failed transfer or an unusable reply ends it with an exception.
 * appleSearchStorefronts names the countries to ask, and mergeAppleSearchResults joins the lists,
 * giving earlier ones precedence.
 */
#include "services/search/apple_catalog_search.h"

#include "app/config/app_config.h"

#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

#include <QCoroNetworkReply>

#include <stdexcept>

namespace {

bool isWebAddress(const QString &address)
{
    // The scheme alone is not enough: an https address without a host is refused, just like a file
    // or data address.
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

} // namespace

AppleCatalogSearch::AppleCatalogSearch(QString baseUrl)
    : m_baseUrl(baseUrl.isEmpty() ? AppConfig::resolved().catalogBaseUrl : std::move(baseUrl))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    // The path is appended with its own slash, so a base ending in one would give //search.
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

AppleCatalogSearch::~AppleCatalogSearch() = default;

qk::Future<QList<SearchShowItem>> AppleCatalogSearch::search(const QString &term, const QString &country)
{
    return qk::toFuture(run(term, country));
}

QCoro::Task<QList<SearchShowItem>> AppleCatalogSearch::run(QString term, QString country)
{
    QString why;
    // Checked before the request is made, so the search term is not sent to a refused address.
    if (!isAllowedServerUrl(m_baseUrl, &why))
        throw std::runtime_error(QStringLiteral("catalogue address refused: %1").arg(why).toStdString());
    QUrl url(m_baseUrl + QStringLiteral("/search"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("term"), term);
    query.addQueryItem(QStringLiteral("media"), QStringLiteral("podcast"));
    query.addQueryItem(QStringLiteral("entity"), QStringLiteral("podcast"));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kResultLimit));
    query.addQueryItem(QStringLiteral("country"), country);
    url.setQuery(query);
    QNetworkRequest request(url);
    // Limits the time in which no bytes move, not the length of the whole transfer.
    request.setTransferTimeout(kReceiveTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    QPointer<QNetworkReply> guard(reply);
    bool tooLarge = false, connectTimedOut = false;
    auto *connectTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    connectTimer->start(kConnectTimeoutMs);
    QObject::connect(connectTimer, &QTimer::timeout, reply, [reply, &connectTimedOut] {
        connectTimedOut = true;
        reply->abort();
    });
    // The timer runs until the headers arrive, so it covers the wait for the server's answer as
    // well as the connection.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, connectTimer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, &tooLarge](qint64 received, qint64 total) {
                         // The total is -1 while the size is unknown, so the bytes received are
                         // checked too. A declared size over the limit stops the download early.
                         if (received > kMaxReplyBytes || total > kMaxReplyBytes) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    co_await reply;
    // Nothing may reach this frame's flags once it is left.
    connectTimer->stop();
    reply->disconnect();
    // Frees the reply on every way out, including the throws below. deleteLater is used because
    // the coroutine may be resumed from one of the reply's own signals, where a direct delete
    // would pull the object from under its caller.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    // The flags come before the reply's error, because abort() sets an error too and the general
    // message would hide the cause.
    if (tooLarge)
        throw std::runtime_error("iTunes search response too large");
    if (connectTimedOut)
        throw std::runtime_error("iTunes search connect timed out");
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error(
            QString(QStringLiteral("iTunes search failed: ") + reply->errorString()).toStdString());
    const QByteArray body = reply->readAll();
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // fails the next test.
    const nlohmann::json decoded = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!decoded.is_object() || !decoded.contains("results") || !decoded["results"].is_array())
        throw std::runtime_error("iTunes search response has no results");
    QList<SearchShowItem> items;
    for (const auto &entry : decoded["results"]) {
        if (!entry.is_object())
            continue;
        auto item = SearchShowItem::fromApple(entry, country);
        // An entry that gives no item is dropped without failing the rest.
        if (!item)
            continue;
        // Covers come from an outside service: only web addresses are loaded.
        if (!item->coverUrl.isEmpty() && !isWebAddress(item->coverUrl))
            item->coverUrl.clear();
        items << *item;
    }
    co_return items;
}

QStringList appleSearchStorefronts(const QString &nativeLang)
{
    // The us storefront comes first, so its entries win in the merge when the lists keep this
    // order: ja gives us and jp, zh-Hans gives us and cn, any other language us alone.
    QStringList out{QStringLiteral("us")};
    QString native;
    if (nativeLang == u"zh-Hans")
        native = QStringLiteral("cn");
    else if (nativeLang == u"ja")
        native = QStringLiteral("jp");
    if (!native.isEmpty() && !out.contains(native))
        out << native;
    return out;
}

QList<SearchShowItem> mergeAppleSearchResults(const QList<QList<SearchShowItem>> &lists)
{
    constexpr int kMax = 50;
    QList<SearchShowItem> out;
    QSet<qint64> seen;
    for (const auto &list : lists)
        for (const SearchShowItem &item : list) {
            if (out.size() >= kMax)
                return out;
            // Items without a collectionId cannot be compared and are dropped. For the lists [1,
            // 2] and [2, 3] the result is 1, 2, 3, with 2 taken from the first list.
            if (!item.collectionId || seen.contains(*item.collectionId))
                continue;
            seen.insert(*item.collectionId);
            out << item;
        }
    return out;
}
