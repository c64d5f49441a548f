/*
 * Turns raw numbers and times into short display text. Byte sizes get fixed unit suffixes, while
 * episode lengths and recent times go through the translator. formatRelativeTime only supplies the
 * clock's time and the interface language; formatRelativeTimeAt does the work, so its thresholds
 * depend on its arguments and the local time zone.
 */
#include "utils/format_helpers.h"

#include "app/localization/translator.h"
#include "platform/clock.h"

#include <QLocale>

#include <cmath>

QString formatByteSize(int64_t bytes)
{
    constexpr int64_t kKiB = 1024;
    constexpr int64_t kMiB = kKiB * 1024;
    constexpr int64_t kGiB = kMiB * 1024;
    if (bytes >= kGiB)
        return QString::number(double(bytes) / double(kGiB), 'f', 1) + QStringLiteral(" GB");
    if (bytes >= kMiB)
        return QString::number(double(bytes) / double(kMiB), 'f', 1) + QStringLiteral(" MB");
    // Rounded to whole units: 1536 bytes give "2 KB", and 1048575, one byte short of the next
    // unit, gives "1024 KB".
    if (bytes >= kKiB)
        return QString::number(int64_t(std::round(double(bytes) / double(kKiB)))) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" B");
}

// 20000 ms rounds to 0 and is raised to 1; 90000 ms is 1.5 and gives 2.
std::optional<QString> episodeDurationLabel(std::optional<int64_t> durationMs)
{
    if (!durationMs || *durationMs <= 0)
        return std::nullopt;
    // std::round rounds halves away from zero; a short episode still reads "1 min".
    const int64_t minutes = std::max<int64_t>(1, int64_t(std::round(double(*durationMs) / 60000.0)));
    return trParams(QStringLiteral("showDetail.minutes"),
                    {{QStringLiteral("count"), QString::number(minutes)}});
}

namespace {

QString countText(const char *key, int64_t count)
{
    return trParams(QString::fromLatin1(key), {{QStringLiteral("count"), QString::number(count)}});
}

QString currentLanguageCode()
{
    const AppTranslator &tr = AppTranslator::instance();
    if (!tr.hasLocale())
        return QStringLiteral("zh");
    // QLocale already maps deprecated codes (iw, in, ji) to their current ones.
    const QString name = tr.locale.value().name();
    // Keeps the part before the first underscore: "en_US" gives "en".
    return name.section(u'_', 0, 0);
}

} // namespace

QString formatRelativeTimeAt(const QDateTime &time, const QDateTime &now, const QString &languageCode)
{
    const QDateTime t = time.toLocalTime();
    const QDateTime n = now.toLocalTime();
    const int64_t elapsedMs = t.msecsTo(n);
    // Whole elapsed units, truncated towards zero; a future time counts as "just now".
    const int64_t minutes = elapsedMs / 60000;
    // Each unit is counted from the full span, and the first one below its limit is used: 5400000
    // ms is 90 minutes, too many for minutes, so it reads as 1 hour.
    const int64_t hours = elapsedMs / 3600000;
    const int64_t days = elapsedMs / 86400000;
    if (minutes < 1)
        return trKey(QStringLiteral("time.justNow"));
    if (minutes < 60)
        return countText("time.minutesAgo", minutes);
    if (hours < 24)
        return countText("time.hoursAgo", hours);
    if (days < 7)
        return countText("time.daysAgo", days);

    // From seven days on the local calendar date is shown, with the year only when it differs from
    // now's: Dec 31, 2024 seen on Jan 10, 2025 keeps its year.
    const QDate date = t.date();
    const bool otherYear = date.year() != n.date().year();
    if (languageCode == QLatin1String("en")) {
        static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        QString text = QString::fromLatin1(kMonths[date.month() - 1]) + u' ' + QString::number(date.day());
        if (otherYear)
            text += QStringLiteral(", ") + QString::number(date.year());
        return text;
    }
    // Every language code but "en" gets this form, such as 3月5日.
    QString text = QString::number(date.month()) + QStringLiteral("月") + QString::number(date.day()) +
                   QStringLiteral("日");
    if (otherYear)
        text = QString::number(date.year()) + QStringLiteral("年") + text;
    return text;
}

QString formatRelativeTime(const QDateTime &time)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(qk::Clock::instance().nowMs());
    return formatRelativeTimeAt(time, now, currentLanguageCode());
}
