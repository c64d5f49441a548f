/*
 * Turns word counts, widths and dates into the values the dashboard draws. The ring functions map
 * counts to angles, the calendar functions map a column and row to a date counted back from the
 * current week, and the text functions go through the translator. mondayOf anchors cellDate, which
 * monthLabel builds on, so a different week start would move the labels too. No state is kept
 * between calls.
 */
#include "features/vocabulary/vocab_dashboard_rules.h"

#include "app/localization/translator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VocabDashboardRules {

double ringRadius(double width, double height)
{
    return (std::min(width, height) - kRingStroke) / 2;
}

// Dividing the gap length by the radius gives an angle, so the radius must be above zero once two
// counts are positive. At radius 49.5 the gap is 16 / 49.5, about 0.32 radians, and a share under
// roughly 5% becomes a dot.
QList<RingArc> ringArcs(const QList<int> &counts, double radius)
{
    QList<int> kept;
    double total = 0;
    for (int i = 0; i < counts.size(); ++i)
        if (counts[i] > 0) {
            kept << i;
            total += counts[i];
        }
    QList<RingArc> arcs;
    if (kept.isEmpty())
        return arcs;
    if (kept.size() == 1)
        return {RingArc{kept[0], -std::numbers::pi / 2, 2 * std::numbers::pi, true}};
    const double gap = kRingGapArc / radius;
    double start = -std::numbers::pi / 2;
    for (int i : kept) {
        const double sweep = counts[i] / total * 2 * std::numbers::pi;
        if (sweep - gap > 0)
            arcs << RingArc{i, start + gap / 2, sweep - gap, false};
        else
            arcs << RingArc{i, start + sweep / 2, kDotSweep, false};
        // The full sweep is added, not the shortened one, so gaps do not push later segments
        // round.
        start += sweep;
    }
    return arcs;
}

QString percentText(int count, int total)
{
    if (total <= 0)
        return QStringLiteral("0%");
    // std::round rounds halves away from zero.
    return QString::number(qint64(std::round(count * 100.0 / total))) + u'%';
}

int calendarColumns(double width)
{
    // The last column has no gap after it, hence the added kCellGap: a width of 200 gives 185 /
    // 15, so 12 columns.
    const int fit = int(std::floor((width - kWeekdayWidth + kCellGap) / kPitch));
    return std::clamp(fit, 1, kMaxColumns);
}

int activityLevel(qint64 total)
{
    if (total <= 0)
        return 0;
    if (total < 5)
        return 1;
    if (total < 10)
        return 2;
    if (total < 20)
        return 3;
    return 4;
}

QDate mondayOf(const QDate &day)
{
    return day.addDays(-(day.dayOfWeek() - 1));
}

QDate cellDate(const QDate &today, int columns, int column, int row)
{
    return mondayOf(today).addDays(row - qint64(columns - column - 1) * 7);
}

std::optional<int> monthLabel(const QDate &today, int columns, int column)
{
    if (column > columns - 3)
        return std::nullopt;
    const QDate monday = cellDate(today, columns, column, 0);
    const QDate sunday = monday.addDays(6);
    // A Sunday dated 1 to 7 means the week holds the first of that month.
    if (sunday.day() <= 7)
        return sunday.month();
    if (column == 0 && monday.day() <= 21)
        return monday.month();
    return std::nullopt;
}

QStringList monthNames()
{
    QStringList names = trKey(QStringLiteral("vocabulary.calendar.months")).split(u',');
    // bubbleText indexes this list by month, so a short translation is padded with numbers.
    while (names.size() < 12)
        names << QString::number(names.size() + 1);
    return names;
}

double bubbleLeft(double centreX, double bubbleWidth, double bandWidth)
{
    // std::clamp needs a lower bound no greater than the upper one, which a wider bubble would
    // break.
    if (bubbleWidth > bandWidth)
        return 0;
    return std::clamp(centreX - bubbleWidth / 2, 0.0, bandWidth - bubbleWidth);
}

QString bubbleText(const QDate &date, const VocabActivity &activity)
{
    const QString label = trParams(QStringLiteral("vocabulary.calendar.date"),
                                   {{QStringLiteral("month"), monthNames()[date.month() - 1]},
                                    {QStringLiteral("day"), QString::number(date.day())}});
    const auto day = activity.days.constFind(date);
    // A stored day with nothing added or reviewed reads the same as a missing one.
    if (day != activity.days.constEnd() && day->added + day->reviewed != 0)
        return trParams(QStringLiteral("vocabulary.calendar.tip"),
                        {{QStringLiteral("date"), label},
                         {QStringLiteral("added"), QString::number(day->added)},
                         {QStringLiteral("reviewed"), QString::number(day->reviewed)}});
    return trParams(QStringLiteral("vocabulary.calendar.tipNone"), {{QStringLiteral("date"), label}});
}

} // namespace VocabDashboardRules
