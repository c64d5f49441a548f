/*
 * Converts between ISO-8601 text and microseconds since the Unix epoch. Parsing walks a Cursor
 * over the trimmed text, checks each part as it is read, turns the date into a day count and then
 * removes the offset, or asks QDateTime when the text gives no zone. Writing goes the other way,
 * splitting the count into days, seconds and microseconds with the remainders kept non-negative.
 * The two civil-date helpers are inverses and must keep the same epoch shift and March-based year.
 */
#include "models/iso_time.h"

#include <QDateTime>
#include <QTimeZone>

#include <limits>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, so a leap day falls at the end of
    // the shifted year. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor; year
    // -1 belongs to era -1, which keeps yoe within 0..399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

// Reverses daysFromCivil: day 0 becomes 719468, giving era 4, yoe 369, doy 306 and mp 10, hence
// 1970-01-01.
void civilFromDays(qint64 z, qint64 &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March-based shift: January and February belong to the next calendar year.
    y = qint64(yoe) + era * 400 + (m <= 2);
}

bool isLeap(qint64 y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be within 1..12, as it indexes the table.
unsigned daysInMonth(qint64 y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A reading position in the text. A failed eat or digits leaves pos where it was, and peek gives a
// null QChar at the end, so callers may test for a character without checking the length.
struct Cursor
{
    QStringView s;
    qsizetype pos = 0;
    bool atEnd() const { return pos >= s.size(); }
    QChar peek() const { return atEnd() ? QChar() : s[pos]; }
    bool eat(QChar c)
    {
        if (peek() != c)
            return false;
        ++pos;
        return true;
    }
    // Exactly n decimal digits.
    std::optional<int> digits(int n)
    {
        if (pos + n > s.size())
            return std::nullopt;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const char16_t u = s[pos + i].unicode();
            if (u < u'0' || u > u'9')
                return std::nullopt;
            v = v * 10 + (u - u'0');
        }
        pos += n;
        return v;
    }
};

constexpr qint64 kMicrosPerSecond = 1'000'000;

} // namespace

namespace iso8601 {

std::optional<qint64> parseToUtcMicros(QStringView text)
{
    Cursor c{text.trimmed()};
    if (c.s.isEmpty())
        return std::nullopt;

    qint64 year;
    // A signed year must have six digits, an unsigned one four.
    if (c.peek() == u'+' || c.peek() == u'-') {
        const bool negative = c.peek() == u'-';
        ++c.pos;
        const auto y = c.digits(6);
        if (!y)
            return std::nullopt;
        year = negative ? -*y : *y;
    } else {
        const auto y = c.digits(4);
        if (!y)
            return std::nullopt;
        year = *y;
    }
    // The first dash decides the form: 2024-03-05 and 20240305 are both read, while 2024-0305 is
    // refused.
    const bool extended = c.eat(u'-');
    const auto month = c.digits(2);
    if (!month || (extended && !c.eat(u'-')))
        return std::nullopt;
    const auto day = c.digits(2);
    // The order matters: the month's range is settled before daysInMonth uses it as an index.
    if (!day || *month < 1 || *month > 12 || *day < 1 || unsigned(*day) > daysInMonth(year, unsigned(*month)))
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    qint64 micros = 0;
    bool hasOffset = false;
    int offsetMinutes = 0;
    if (!c.atEnd()) {
        if (!c.eat(u'T') && !c.eat(u't') && !c.eat(u' '))
            return std::nullopt;
        const auto h = c.digits(2);
        if (!h)
            return std::nullopt;
        hour = *h;
        const bool colon = c.eat(u':');
        const auto mi = c.digits(2);
        if (!mi)
            return std::nullopt;
        minute = *mi;
        // Seconds are optional and must follow the hour's style: a colon after the hour requires
        // one here, otherwise a digit must come directly.
        if (colon ? c.eat(u':') : (c.peek().isDigit())) {
            const auto se = c.digits(2);
            if (!se)
                return std::nullopt;
            second = *se;
            if (c.eat(u'.') || c.eat(u',')) {
                int count = 0;
                while (!c.atEnd() && c.peek().isDigit() && c.peek().unicode() < 128) {
                    // Digits past the microsecond are read and dropped.
                    if (count < 6)
                        micros = micros * 10 + (c.peek().unicode() - u'0');
                    ++count;
                    ++c.pos;
                }
                if (count == 0)
                    return std::nullopt;
                // Scales a short fraction up to microseconds: ".5" reads as 5 with count 1, and
                // five more steps make it 500000.
                for (int i = count; i < 6; ++i)
                    micros *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        if (c.eat(u'Z') || c.eat(u'z')) {
            hasOffset = true;
        } else if (c.peek() == u'+' || c.peek() == u'-') {
            const int sign = c.peek() == u'-' ? -1 : 1;
            ++c.pos;
            const auto oh = c.digits(2);
            if (!oh)
                return std::nullopt;
            int om = 0;
            // The offset's minutes may be left out, and so may its colon: +05, +0530 and +05:30
            // are all accepted.
            if (!c.atEnd()) {
                c.eat(u':');
                const auto m = c.digits(2);
                if (!m)
                    return std::nullopt;
                om = *m;
            }
            if (*oh > 23 || om > 59)
                return std::nullopt;
            hasOffset = true;
            offsetMinutes = sign * (*oh * 60 + om);
        }
        // Text left over after the time or offset makes the whole value unreadable.
        if (!c.atEnd())
            return std::nullopt;
    }

    const qint64 days = daysFromCivil(year, unsigned(*month), unsigned(*day));
    qint64 seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    if (hasOffset) {
        // Local time is UTC plus the offset, so the offset is subtracted: 12:00+05:30 takes off
        // 330 minutes and gives 06:30 UTC.
        seconds -= qint64(offsetMinutes) * 60;
    } else {
        // Local wall time: the zone rules come from QDateTime; whole seconds are enough for that.
        const QDateTime local(QDate(int(year), *month, *day), QTime(hour, minute, second), Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        // Replaces the count above, which took the wall time as UTC. The fraction is added only
        // afterwards, so it survives in both branches.
        seconds = local.toSecsSinceEpoch();
    }
    return seconds * kMicrosPerSecond + micros;
}

void appendUtcMicros(QByteArray &out, qint64 microsSinceEpoch)
{
    qint64 seconds = microsSinceEpoch / kMicrosPerSecond;
    qint64 micros = microsSinceEpoch % kMicrosPerSecond;
    // Remainders take the sign of the dividend, so times before 1970 borrow a second. -500000
    // becomes second -1 with 500000 microseconds, and the day step below turns that into
    // 23:59:59.500 on 1969-12-31.
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --seconds;
    }
    qint64 days = seconds / 86400;
    qint64 secOfDay = seconds % 86400;
    if (secOfDay < 0) {
        secOfDay += 86400;
        --days;
    }
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // Written digit by digit: every cached episode carries one.
    char text[40];
    char *w = text;
    // Digits come out lowest first, so they are buffered and copied backwards after the zero
    // padding. The width is a minimum; longer numbers are not cut.
    const auto digits = [&w](quint64 value, int width) {
        char buffer[20];
        int n = 0;
        do {
            buffer[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int pad = n; pad < width; ++pad)
            *w++ = '0';
        while (n > 0)
            *w++ = buffer[--n];
    };
    // Matches the signed six-digit form the parser reads back.
    if (y < 0 || y > 9999) {
        *w++ = y < 0 ? '-' : '+';
        digits(quint64(y < 0 ? -y : y), 6);
    } else {
        digits(quint64(y), 4);
    }
    *w++ = '-';
    digits(m, 2);
    *w++ = '-';
    digits(d, 2);
    *w++ = 'T';
    digits(quint64(secOfDay / 3600), 2);
    *w++ = ':';
    digits(quint64(secOfDay / 60 % 60), 2);
    *w++ = ':';
    digits(quint64(secOfDay % 60), 2);
    *w++ = '.';
    // Two groups of three: 1234 microseconds give "001" and then "234", while 120000 stops at
    // "120".
    digits(quint64(micros / 1000), 3);
    if (micros % 1000 != 0)
        digits(quint64(micros % 1000), 3);
    *w++ = 'Z';
    out.append(text, w - text);
}

QString formatUtcMicros(qint64 microsSinceEpoch)
{
    QByteArray text;
    appendUtcMicros(text, microsSinceEpoch);
    return QString::fromLatin1(text);
}

} // namespace iso8601
