#include "models/rss_episode.h"

#include "models/civil_date.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

RssEpisode::RssEpisode(QString guid_, bool guidIsFallback_, QString title_,
                       std::optional<QDateTime> publishedAt_, std::optional<int64_t> durationMs_,
                       QString audioUrl_, QString description_, std::optional<QString> imageUrl_,
                       bool explicitFlag)
    : guid(std::move(guid_))
    , guidIsFallback(guidIsFallback_)
    , title(std::move(title_))
    , publishedAt(std::move(publishedAt_))
    , durationMs(durationMs_)
    , audioUrl(std::move(audioUrl_))
    , description(std::move(description_))
    , imageUrl(std::move(imageUrl_))
    , isExplicit(explicitFlag)
{}

namespace {

bool sameTime(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->toMSecsSinceEpoch() == b->toMSecsSinceEpoch() && a->timeSpec() == b->timeSpec();
}

using civil::daysFromCivil;

// The text form of a JSON value: texts unchanged, numbers in decimal, booleans as words; null and
// absence are missing.
template<typename Json>
std::optional<QString> textForm(const Json &v)
{
    if (v.is_null())
        return std::nullopt;
    if (v.is_string())
        return QString::fromStdString(v.template get<std::string>());
    if (v.is_boolean())
        return v.template get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

template<typename Json>
std::optional<QString> member(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return textForm(*it);
}

// A whole number in text: blanks around it, an optional sign, decimal digits or hexadecimal after 0x.
std::optional<int64_t> wholeNumber(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?)(?:0[xX]([0-9a-fA-F]+)|([0-9]+))\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    qint64 value =
        m.capturedLength(2) ? m.captured(2).toLongLong(&ok, 16) : m.captured(3).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return m.captured(1) == u"-" ? -value : value;
}

template<typename Json>
RssEpisode readCache(const Json &o)
{
    RssEpisode e;
    e.guid = member(o, "guid").value_or(QString());
    e.title = member(o, "title").value_or(QString());
    e.audioUrl = member(o, "audio_url").value_or(QString());
    e.description = member(o, "description").value_or(QString());
    if (auto text = member(o, "published_at"); text && !text->isEmpty())
        e.publishedAt = RssEpisode::parseIsoDateTime(*text);
    if (o.is_object()) {
        if (auto it = o.find("duration_ms"); it != o.end()) {
            if (it->is_number_integer()) {
                if (it->is_number_unsigned()) {
                    auto u = it->template get<uint64_t>();
                    if (u <= uint64_t(std::numeric_limits<int64_t>::max()))
                        e.durationMs = int64_t(u);
                } else {
                    e.durationMs = it->template get<int64_t>();
                }
            } else if (auto text = textForm(*it)) {
                e.durationMs = wholeNumber(*text);
            }
        }
        auto flag = [&](const char *key) {
            auto it = o.find(key);
            return it != o.end() && it->is_boolean() && it->template get<bool>();
        };
        e.isExplicit = flag("explicit");
        e.guidIsFallback = flag("guid_is_fallback");
    }
    if (auto image = member(o, "image_url")) {
        const QString trimmed = image->trimmed();
        if (!trimmed.isEmpty())
            e.imageUrl = trimmed;
    }
    return e;
}

std::string utf8(const QString &s)
{
    return s.toStdString();
}

} // namespace

bool operator==(const RssEpisode &a, const RssEpisode &b)
{
    return a.guid == b.guid && a.guidIsFallback == b.guidIsFallback && a.title == b.title &&
           sameTime(a.publishedAt, b.publishedAt) && a.durationMs == b.durationMs &&
           a.audioUrl == b.audioUrl && a.description == b.description && a.imageUrl == b.imageUrl &&
           a.isExplicit == b.isExplicit;
}

size_t qHash(const RssEpisode &e, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, e.guid);
    seed = combine(seed, e.guidIsFallback);
    seed = combine(seed, e.title);
    seed = combine(seed,
                   e.publishedAt ? e.publishedAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
    seed = combine(seed, e.durationMs ? *e.durationMs : std::numeric_limits<int64_t>::min());
    seed = combine(seed, e.audioUrl);
    seed = combine(seed, e.description);
    seed = combine(seed, e.imageUrl.has_value());
    seed = combine(seed, e.imageUrl.value_or(QString()));
    seed = combine(seed, e.isExplicit);
    return seed;
}

nlohmann::ordered_json RssEpisode::toCacheJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["guid"] = utf8(guid);
    o["title"] = utf8(title);
    if (publishedAt)
        o["published_at"] = utf8(formatIsoUtc(*publishedAt));
    if (durationMs)
        o["duration_ms"] = *durationMs;
    o["audio_url"] = utf8(audioUrl);
    o["description"] = utf8(description);
    if (imageUrl)
        o["image_url"] = utf8(*imageUrl);
    if (isExplicit)
        o["explicit"] = true;
    if (guidIsFallback)
        o["guid_is_fallback"] = true;
    return o;
}

RssEpisode RssEpisode::fromCacheJson(const nlohmann::json &object)
{
    return readCache(object);
}

RssEpisode RssEpisode::fromCacheJson(const nlohmann::ordered_json &object)
{
    return readCache(object);
}

std::optional<QDateTime> RssEpisode::parseIsoDateTime(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                       "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                       "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    auto num = [&](int group) -> int64_t {
        return m.capturedLength(group) ? m.captured(group).toLongLong() : 0;
    };
    const int64_t year = m.captured(1).toLongLong();
    int64_t millis = 0;
    if (m.capturedLength(7)) {
        QString fraction = m.captured(7).left(3);
        while (fraction.size() < 3)
            fraction.append(u'0');
        millis = fraction.toLongLong();
    }
    const int64_t days = daysFromCivil(year, num(2), num(3));
    int64_t ms = ((days * 24 + num(4)) * 60 + num(5)) * 60 * 1000 + num(6) * 1000 + millis;
    if (!m.capturedLength(8)) {
        // No zone: the fields are local wall-clock time.
        const QDateTime naive = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        QDateTime local(naive.date(), naive.time(), Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        return local.toUTC();
    }
    if (m.capturedLength(9)) {
        const int64_t offsetMinutes = num(10) * 60 + num(11);
        ms -= (m.captured(9) == u"-" ? -1 : 1) * offsetMinutes * 60 * 1000;
    }
    QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (!utc.isValid())
        return std::nullopt;
    return utc;
}

QString RssEpisode::formatIsoUtc(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    const int year = d.year();
    QString yearText = year >= 0 && year <= 9999
                           ? QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'))
                           : (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
                                 QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
        .arg(yearText)
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(t.msec(), 3, 10, QLatin1Char('0'));
}
