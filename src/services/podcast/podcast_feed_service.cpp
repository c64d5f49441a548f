#include "services/podcast/podcast_feed_service.h"

#include "models/civil_date.h"

#include "services/logger/app_logger.h"
#include "services/podcast/rss_feed_cache_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>
#include <QXmlStreamReader>

#include <QCoroTask>

#include <gumbo.h>

#include <array>
#include <stdexcept>

// ---- PodcastFeedException ----

PodcastFeedException::PodcastFeedException(QString feedUrl_, QString cause_)
    : feedUrl(std::move(feedUrl_))
    , cause(std::move(cause_))
    , m_what(toString().toStdString())
{}

QString PodcastFeedException::toString() const
{
    return QStringLiteral("PodcastFeedException(") + feedUrl + QStringLiteral(", ") + cause +
           QStringLiteral(")");
}

namespace {

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PodcastFeedException &e) {
        return e.toString();
    } catch (...) {
        return AppLogger::describe(std::current_exception());
    }
}

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Decimal whole number with optional sign and blanks around it.
std::optional<int64_t> decimalNumber(QStringView text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 v = m.capturedView(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

using civil::daysFromCivil;

// ---- Worker threads ----

// Fetch threads still running when the application object goes away are stopped and joined, so
// none outlives the objects it posts its result to.
class FeedWorkerTracker : public QObject
{
public:
    explicit FeedWorkerTracker(QObject *parent)
        : QObject(parent)
    {}
    ~FeedWorkerTracker() override
    {
        QSet<QThread *> running;
        {
            QMutexLocker lock(&m_mutex);
            running = m_threads;
        }
        for (QThread *t : running) {
            t->quit();
            t->wait();
        }
    }
    void add(QThread *t)
    {
        QMutexLocker lock(&m_mutex);
        m_threads.insert(t);
    }
    void remove(QThread *t)
    {
        QMutexLocker lock(&m_mutex);
        m_threads.remove(t);
    }

    static FeedWorkerTracker *instance()
    {
        static QPointer<FeedWorkerTracker> tracker;
        if (!tracker)
            tracker = new FeedWorkerTracker(QCoreApplication::instance());
        return tracker;
    }

private:
    QMutex m_mutex;
    QSet<QThread *> m_threads;
};

// ---- Parsing ----

enum Field
{
    Enclosure,
    Guid,
    Title,
    PubDate,
    Duration,
    Description,
    Image,
    Explicit,
    FieldCount
};

const std::array<QString, FieldCount> &fieldNames()
{
    static const std::array<QString, FieldCount> names = {
        QStringLiteral("enclosure"),       QStringLiteral("guid"),
        QStringLiteral("title"),           QStringLiteral("pubDate"),
        QStringLiteral("itunes:duration"), QStringLiteral("description"),
        QStringLiteral("itunes:image"),    QStringLiteral("itunes:explicit")};
    return names;
}

// The first element of a name below some ancestor, and the text collected below it.
struct Capture
{
    bool found = false;
    int depth = -1; // depth of the element while its text is being collected, -1 once closed
    QString text;
    QString attribute;
};

// Limits on what an internal DTD may declare: entity expansion itself is bounded by the reader.
constexpr int kMaxEntityDeclarations = 256;
constexpr qsizetype kMaxEntityValueChars = 64 * 1024;

struct ItemState
{
    std::array<Capture, FieldCount> fields;
};

std::optional<RssEpisode> mapEpisode(ItemState &item)
{
    auto &f = item.fields;
    const QString audioUrl = f[Enclosure].attribute.trimmed();
    if (audioUrl.isEmpty() || !isWebAddress(audioUrl))
        return std::nullopt;
    RssEpisode e;
    e.audioUrl = audioUrl;
    const QString guid = f[Guid].text.trimmed();
    e.guidIsFallback = guid.isEmpty();
    e.guid = guid.isEmpty() ? audioUrl : guid;
    e.title = f[Title].text.trimmed();
    if (f[PubDate].found)
        e.setPublishedAtUtcMicros(parseRfc822DateMicros(f[PubDate].text));
    if (f[Duration].found)
        e.durationMs = parseDurationMs(f[Duration].text);
    e.description = std::move(f[Description].text);
    if (f[Image].found) {
        auto image = nullableText(f[Image].attribute);
        if (image && isWebAddress(*image))
            e.imageUrl = image;
    }
    if (f[Explicit].found) {
        const QString v = f[Explicit].text.trimmed().toLower();
        e.isExplicit = v == u"yes" || v == u"true" || v == u"explicit";
    }
    return e;
}

QString channelDescriptionOf(const Capture &description, const Capture &summary)
{
    QString source = description.text.trimmed();
    if (source.isEmpty())
        source = summary.text.trimmed();
    if (source.isEmpty())
        return {};
    return showNotePlainText(source);
}

// ---- Show-note text ----

bool isTrimSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000 || u == 0xFEFF;
}

QString trimAll(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isTrimSpace(s[b]))
        ++b;
    while (e > b && isTrimSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

struct BlockText
{
    QStringList blocks;
    QString current;
    void flush()
    {
        QString t = trimAll(current);
        current.clear();
        if (!t.isEmpty())
            blocks.append(t);
    }
    void append(const char *utf8)
    {
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        QString text = QString::fromUtf8(utf8);
        text.replace(spaces, QStringLiteral(" "));
        current += text;
    }
};

void visitNode(const GumboNode *node, BlockText &out)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        out.append(node->v.text.text);
        return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        break;
    default:
        return;
    }
    const GumboElement &el = node->v.element;
    const GumboTag tag = el.tag;
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD)
        return;
    if (tag == GUMBO_TAG_BR) {
        out.flush();
        return;
    }
    const bool block = tag == GUMBO_TAG_LI || tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV ||
                       tag == GUMBO_TAG_SECTION || tag == GUMBO_TAG_ARTICLE || tag == GUMBO_TAG_UL ||
                       tag == GUMBO_TAG_OL || tag == GUMBO_TAG_BLOCKQUOTE || tag == GUMBO_TAG_H1 ||
                       tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4 ||
                       tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
    if (block)
        out.flush();
    for (unsigned i = 0; i < el.children.length; ++i)
        visitNode(static_cast<const GumboNode *>(el.children.data[i]), out);
    if (block)
        out.flush();
}

} // namespace

bool isWebAddress(const QString &url)
{
    const QString scheme = QUrl(url.trimmed()).scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

std::optional<QString> nullableText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

QString showNotePlainText(const QString &html)
{
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    BlockText text;
    const GumboNode *root = output->root;
    const GumboNode *body = nullptr;
    if (root && root->type == GUMBO_NODE_ELEMENT) {
        for (unsigned i = 0; i < root->v.element.children.length; ++i) {
            auto *child = static_cast<const GumboNode *>(root->v.element.children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
                body = child;
        }
    }
    if (body) {
        for (unsigned i = 0; i < body->v.element.children.length; ++i)
            visitNode(static_cast<const GumboNode *>(body->v.element.children.data[i]), text);
        text.flush();
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return text.blocks.join(u'\n');
}

std::optional<int64_t> parseDurationMs(const QString &text)
{
    const QStringList pieces = text.trimmed().split(u':');
    auto piece = [&](qsizetype fromEnd) -> int64_t {
        const qsizetype i = pieces.size() - 1 - fromEnd;
        if (i < 0)
            return 0;
        return decimalNumber(pieces[i]).value_or(0);
    };
    int64_t total = 0;
    const int64_t parts[3] = {piece(2), piece(1), piece(0)};
    const int64_t factors[3] = {3600, 60, 1};
    for (int i = 0; i < 3; ++i) {
        int64_t scaled = 0;
        if (__builtin_mul_overflow(parts[i], factors[i] * 1000, &scaled) ||
            __builtin_add_overflow(total, scaled, &total))
            return 0;
    }
    if (total < 0)
        return std::nullopt;
    return total;
}

int zoneOffsetMinutes(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    const QString t = text->trimmed();
    if (t.isEmpty())
        return 0;
    if (t.startsWith(u'+') || t.startsWith(u'-')) {
        const int sign = t.startsWith(u'-') ? -1 : 1;
        const int64_t hours = decimalNumber(QStringView(t).mid(1, 2)).value_or(0);
        const int64_t minutes = t.size() > 3 ? decimalNumber(QStringView(t).mid(3)).value_or(0) : 0;
        const int64_t total = hours * 60 + minutes;
        return sign * int(std::clamp<int64_t>(total, 0, 1'000'000));
    }
    static const QHash<QString, int> zones = {
        {QStringLiteral("ut"), 0},     {QStringLiteral("gmt"), 0},    {QStringLiteral("utc"), 0},
        {QStringLiteral("z"), 0},      {QStringLiteral("est"), -300}, {QStringLiteral("edt"), -240},
        {QStringLiteral("cst"), -360}, {QStringLiteral("cdt"), -300}, {QStringLiteral("mst"), -420},
        {QStringLiteral("mdt"), -360}, {QStringLiteral("pst"), -480}, {QStringLiteral("pdt"), -420}};
    return zones.value(t.toLower(), 0);
}

std::optional<QDateTime> parseRfc822Date(const std::optional<QString> &input)
{
    const auto micros = parseRfc822DateMicros(input);
    if (!micros)
        return std::nullopt;
    const qint64 ms = *micros / 1000 - (*micros % 1000 < 0);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<qint64> parseRfc822DateMicros(const std::optional<QString> &input)
{
    if (!input)
        return std::nullopt;
    const QString text = input->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (auto iso = RssEpisode::parseIsoUtcMicros(text))
        return iso;
    static const QRegularExpression re(
        QStringLiteral("^(?:[A-Za-z]{3},\\s*)?([0-9]{1,2})\\s+([A-Za-z]{3})[A-Za-z]*\\s+([0-9]{2,4})\\s+"
                       "([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?(?:\\s+([+-][0-9]{4}|[A-Za-z]{1,5}))?"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    static const QHash<QString, int> months = {
        {QStringLiteral("jan"), 1},  {QStringLiteral("feb"), 2},  {QStringLiteral("mar"), 3},
        {QStringLiteral("apr"), 4},  {QStringLiteral("may"), 5},  {QStringLiteral("jun"), 6},
        {QStringLiteral("jul"), 7},  {QStringLiteral("aug"), 8},  {QStringLiteral("sep"), 9},
        {QStringLiteral("oct"), 10}, {QStringLiteral("nov"), 11}, {QStringLiteral("dec"), 12}};
    const int month = months.value(m.captured(2).toLower(), 0);
    if (month == 0)
        return std::nullopt;
    int64_t year = m.captured(3).toLongLong();
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    const int64_t days = daysFromCivil(year, month, m.captured(1).toLongLong());
    int64_t seconds = ((days * 24 + m.captured(4).toLongLong()) * 60 + m.captured(5).toLongLong()) * 60 +
                      (m.capturedLength(6) ? m.captured(6).toLongLong() : 0);
    seconds -= int64_t(zoneOffsetMinutes(m.capturedLength(7) ? std::optional<QString>(m.captured(7))
                                                             : std::nullopt)) *
               60;
    return seconds * 1'000'000;
}

bool sameEpisodes(const QList<RssEpisode> &fetched, const QList<RssEpisode> &cached)
{
    return fetched == cached;
}

namespace {

constexpr qsizetype kChunkChars = 64 * 1024;

// The document is handed to the reader in chunks, so that the reader never holds a second copy of
// a large feed. nextChunk gives an empty text once everything was handed over.
ParsedFeed parseFeedChunks(const std::function<QString()> &nextChunk)
{
    QXmlStreamReader reader;
    // Prefixes are matched as written; namespace declarations play no part.
    reader.setNamespaceProcessing(false);
    bool first = true;
    bool exhausted = false;
    auto readNext = [&]() {
        for (;;) {
            const auto token = reader.readNext();
            if (token != QXmlStreamReader::Invalid ||
                reader.error() != QXmlStreamReader::PrematureEndOfDocumentError || exhausted)
                return token;
            QString chunk = nextChunk();
            if (first && chunk.startsWith(QChar(0xFEFF)))
                chunk.remove(0, 1);
            first = false;
            if (chunk.isEmpty())
                exhausted = true;
            else
                reader.addData(chunk);
        }
    };
    auto done = [&](QXmlStreamReader::TokenType t) {
        return t == QXmlStreamReader::Invalid || t == QXmlStreamReader::EndDocument;
    };

    auto xmlError = [&reader]() {
        fail(QStringLiteral("XML error at line %1, column %2: %3")
                 .arg(reader.lineNumber())
                 .arg(reader.columnNumber())
                 .arg(reader.errorString()));
    };
    auto checkDtd = [&reader]() {
        const auto declarations = reader.entityDeclarations();
        if (declarations.size() > kMaxEntityDeclarations)
            fail(QStringLiteral("document type declares too many entities"));
        qsizetype total = 0;
        for (const auto &d : declarations)
            total += d.value().size();
        if (total > kMaxEntityValueChars)
            fail(QStringLiteral("document type declares oversized entities"));
    };

    // Find the channel: the first element of that name anywhere.
    bool inChannel = false;
    for (auto token = readNext(); !done(token); token = readNext()) {
        if (token == QXmlStreamReader::DTD)
            checkDtd();
        else if (token == QXmlStreamReader::StartElement && reader.qualifiedName() == u"channel") {
            inChannel = true;
            break;
        }
    }
    if (reader.hasError())
        xmlError();
    if (!inChannel)
        fail(QStringLiteral("channel not found"));

    ParsedFeed parsed;
    Capture channelDescription;
    Capture channelSummary;
    std::optional<ItemState> item;
    const auto &names = fieldNames();
    int depth = 0; // the channel element is depth 0

    // Every capture whose element is still open receives the text below it.
    auto appendText = [&](QStringView t) {
        if (channelDescription.depth >= 0)
            channelDescription.text += t;
        if (channelSummary.depth >= 0)
            channelSummary.text += t;
        if (item) {
            for (auto &c : item->fields) {
                if (c.depth >= 0)
                    c.text += t;
            }
        }
    };

    while (inChannel) {
        const auto token = readNext();
        if (done(token))
            break;
        switch (token) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            const QStringView name = reader.qualifiedName();
            if (depth == 1 && !item && name == u"item") {
                item.emplace();
                break;
            }
            if (!channelDescription.found && name == u"description") {
                channelDescription.found = true;
                channelDescription.depth = depth;
            }
            if (!channelSummary.found && name == u"itunes:summary") {
                channelSummary.found = true;
                channelSummary.depth = depth;
            }
            if (item) {
                for (int i = 0; i < FieldCount; ++i) {
                    Capture &c = item->fields[size_t(i)];
                    if (c.found || name != names[size_t(i)])
                        continue;
                    c.found = true;
                    if (i == Enclosure)
                        c.attribute = reader.attributes().value(QLatin1String("url")).toString();
                    else if (i == Image)
                        c.attribute = reader.attributes().value(QLatin1String("href")).toString();
                    else
                        c.depth = depth;
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (depth == 0) {
                inChannel = false;
                break;
            }
            if (channelDescription.depth == depth)
                channelDescription.depth = -1;
            if (channelSummary.depth == depth)
                channelSummary.depth = -1;
            if (item) {
                for (auto &c : item->fields) {
                    if (c.depth == depth)
                        c.depth = -1;
                }
                if (depth == 1) {
                    if (auto episode = mapEpisode(*item))
                        parsed.episodes.append(std::move(*episode));
                    item.reset();
                }
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            appendText(reader.text());
            break;
        default:
            break;
        }
    }
    // The rest of the document must be well-formed too.
    for (auto token = readNext(); !done(token); token = readNext()) {
    }
    if (reader.hasError())
        xmlError();

    parsed.channelDescription = channelDescriptionOf(channelDescription, channelSummary);
    return parsed;
}

} // namespace

ParsedFeed parseFeed(const QString &text)
{
    qsizetype offset = 0;
    return parseFeedChunks([&]() {
        if (offset >= text.size())
            return QString();
        qsizetype n = std::min(kChunkChars, text.size() - offset);
        // Keep surrogate pairs together.
        if (offset + n < text.size() && text[offset + n - 1].isHighSurrogate())
            ++n;
        QString chunk = text.mid(offset, n);
        offset += n;
        return chunk;
    });
}

ParsedFeed parseFeedBytes(const QByteArray &body)
{
    // UTF-8 whatever the document declares; malformed sequences become U+FFFD.
    QStringDecoder decoder(QStringDecoder::Utf8);
    qsizetype offset = 0;
    return parseFeedChunks([&]() {
        QString chunk;
        while (chunk.isEmpty() && offset < body.size()) {
            const qsizetype n = std::min(kChunkChars, body.size() - offset);
            chunk = decoder.decode(QByteArrayView(body.constData() + offset, n));
            offset += n;
        }
        return chunk;
    });
}

ParsedFeed fetchAndParseFeed(const FeedRequest &request)
{
    const QUrl url(request.feedUrl.trimmed());
    if (!url.isValid() || !isWebAddress(request.feedUrl))
        fail(QStringLiteral("only http and https feed addresses are fetched"));

    QNetworkAccessManager network;
    QNetworkRequest http(url);
    http.setRawHeader("User-Agent", request.userAgent.toUtf8());
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    http.setMaximumRedirectsAllowed(request.maxRedirects);
    // Restarted by every received byte: a stalled server fails the fetch, a slow one does not.
    http.setTransferTimeout(int(request.timeout.count()));

    QNetworkReply *reply = network.get(http);
    QByteArray body;
    QString failure;
    QEventLoop loop;
    auto stop = [&](const QString &why) {
        if (failure.isEmpty())
            failure = why;
        reply->abort();
    };
    // Qt follows redirects itself (never from https to http, never to other schemes); this only
    // keeps the rule in one place should a redirect ever reach another scheme.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl &to) {
        if (!isWebAddress(to.toString()))
            stop(QStringLiteral("redirect to a non-web address refused: %1").arg(to.toString()));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > request.maxBodyBytes)
            stop(QStringLiteral("feed larger than %1 bytes").arg(request.maxBodyBytes));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (!failure.isEmpty())
            return;
        body += reply->readAll();
        if (body.size() > request.maxBodyBytes)
            stop(QStringLiteral("feed larger than %1 bytes").arg(request.maxBodyBytes));
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        // The thread was asked to stop (application exit).
        reply->abort();
        delete reply;
        fail(QStringLiteral("fetch cancelled"));
    }
    if (failure.isEmpty())
        body += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    const QString errorString = reply->errorString();
    delete reply;

    if (!failure.isEmpty())
        fail(failure);
    if (error == QNetworkReply::TooManyRedirectsError)
        fail(QStringLiteral("more than %1 redirects").arg(request.maxRedirects));
    if (error == QNetworkReply::InsecureRedirectError)
        fail(QStringLiteral("redirect from https to http refused"));
    if (status.isValid() && status.toInt() >= 300 && status.toInt() <= 399)
        fail(QStringLiteral("redirect not followed (HTTP status %1)").arg(status.toInt()));
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        fail(QStringLiteral("HTTP status %1").arg(status.toInt()));
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        fail(QStringLiteral("no data received for %1 ms").arg(request.timeout.count()));
    if (error != QNetworkReply::NoError)
        fail(QStringLiteral("network error %1: %2").arg(int(error)).arg(errorString));
    if (!status.isValid())
        fail(QStringLiteral("no HTTP status"));

    return parseFeedBytes(body);
}

qk::Future<ParsedFeed> loadAndParseFeed(const FeedRequest &request)
{
    qk::Promise<ParsedFeed> promise;
    QObject *target = QCoreApplication::instance();
    FeedWorkerTracker *tracker = FeedWorkerTracker::instance();
    QThread *thread = QThread::create([request, promise, target]() {
        std::exception_ptr error;
        std::optional<ParsedFeed> value;
        try {
            value = fetchAndParseFeed(request);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            target,
            [promise, error, value = std::move(value)]() mutable {
                if (error)
                    promise.setException(error);
                else
                    promise.setValue(std::move(*value));
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("feed-fetch"));
    tracker->add(thread);
    QObject::connect(thread, &QThread::finished, thread, [tracker = QPointer(tracker), thread] {
        if (tracker)
            tracker->remove(thread);
        thread->deleteLater();
    });
    thread->start();
    return promise.future();
}

// ---- CachedRssFeedService ----

namespace {

QCoro::Task<ParsedFeed> loadFeedTask(FeedRequest request)
{
    std::exception_ptr error;
    try {
        co_return co_await loadAndParseFeed(request);
    } catch (...) {
        error = std::current_exception();
    }
    const QString cause = describe(error);
    AppLogger::instance().w(QStringLiteral("RSS feed load failed: ") + request.feedUrl, cause);
    throw PodcastFeedException(request.feedUrl, cause);
}

QCoro::Task<void> revalidateTask(qk::Future<ParsedFeed> load, RssFeedCacheStore *cache, QString showId,
                                 QList<RssEpisode> cached, PodcastFeedService::EpisodesCallback onUpdate,
                                 PodcastFeedService::DescriptionCallback onChannelDescription,
                                 PodcastFeedService::ErrorCallback onError)
{
    ParsedFeed parsed;
    std::optional<PodcastFeedException> failure;
    try {
        parsed = co_await load;
    } catch (const PodcastFeedException &e) {
        failure = e;
    }
    if (failure) {
        if (onError)
            onError(*failure);
        co_return;
    }
    if (!parsed.channelDescription.isEmpty() && onChannelDescription)
        onChannelDescription(parsed.channelDescription);
    if (sameEpisodes(parsed.episodes, cached))
        co_return;
    co_await cache->write(showId, parsed.episodes);
    if (onUpdate)
        onUpdate(parsed.episodes);
}

} // namespace

CachedRssFeedService::CachedRssFeedService(RssFeedCacheStore *cache, std::chrono::milliseconds timeout,
                                           QString userAgent)
    : m_cache(cache)
    , m_timeout(timeout)
    , m_userAgent(std::move(userAgent))
{}

qk::Future<ParsedFeed> CachedRssFeedService::loadFeed(const QString &feedUrl)
{
    FeedRequest request;
    request.feedUrl = feedUrl;
    request.timeout = m_timeout;
    request.userAgent = m_userAgent;
    return qk::toFuture(loadFeedTask(std::move(request)));
}

SwrFeedRead CachedRssFeedService::readEpisodes(const QString &showId, const QString &feedUrl,
                                               EpisodesCallback onUpdate,
                                               DescriptionCallback onChannelDescription,
                                               ErrorCallback onError)
{
    QList<RssEpisode> cached = m_cache->read(showId);
    SwrFeedRead result;
    result.episodes = cached;
    result.revalidate = qk::toFuture(revalidateTask(loadFeed(feedUrl), m_cache, showId, std::move(cached),
                                                    std::move(onUpdate), std::move(onChannelDescription),
                                                    std::move(onError)));
    return result;
}

qk::Future<QList<RssEpisode>> CachedRssFeedService::loadEpisodes(const QString &feedUrl)
{
    return qk::toFuture([](qk::Future<ParsedFeed> load) -> QCoro::Task<QList<RssEpisode>> {
        ParsedFeed parsed = co_await load;
        co_return parsed.episodes;
    }(loadFeed(feedUrl)));
}
