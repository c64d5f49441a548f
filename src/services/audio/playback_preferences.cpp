/*
 * Turns stored playback settings into values the player can use, and back. A numeric read goes
 * through readNumber() and then a clamp, so an out-of-range value already in the store is
 * corrected on the way out too. Writes clamp before storing and return a future that is already
 * finished. With a null store, reads give their defaults and writes do nothing.
 */
#include "services/audio/playback_preferences.h"

#include <algorithm>
#include <cmath>

namespace {

qk::Future<void> done()
{
    return qk::Future<void>::ready();
}

} // namespace

// Accepts a number stored as a double, an integer or text, tried in that order.
std::optional<double> PlaybackPreferences::readNumber(const char *key) const
{
    if (!m_store)
        return std::nullopt;
    const QString k = QString::fromLatin1(key);
    // A stored infinity or NaN ends the lookup here; the other types are not tried.
    if (auto d = m_store->getDouble(k))
        return std::isfinite(*d) ? d : std::nullopt;
    if (auto i = m_store->getInt(k))
        return double(*i);
    // Text such as " 1.5 " gives 1.5, while "abc" or "inf" gives nothing and the caller's default
    // applies.
    if (auto s = m_store->getString(k)) {
        bool ok = false;
        const double d = s->trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

// NaN would pass through std::clamp, so it is caught first; infinity also gives 1.0, not 2.0. For
// example, 1.26 becomes 12.6, rounds to 13 and returns 1.3.
double PlaybackPreferences::clampSpeed(double speed)
{
    if (!std::isfinite(speed))
        return 1.0;
    return std::round(std::clamp(speed, 0.5, 2.0) * 10.0) / 10.0;
}

int PlaybackPreferences::clampSkipSeconds(int seconds)
{
    return std::clamp(seconds, 5, 60);
}

double PlaybackPreferences::clampSubtitleSplit(double split)
{
    if (!std::isfinite(split))
        return 2.0 / 3.0;
    return std::clamp(split, 0.55, 0.75);
}

double PlaybackPreferences::readSpeed() const
{
    return clampSpeed(readNumber(kSpeedKey).value_or(1.0));
}

qk::Future<void> PlaybackPreferences::writeSpeed(double speed)
{
    if (m_store)
        m_store->setDouble(QString::fromLatin1(kSpeedKey), clampSpeed(speed));
    return done();
}

// Fractions are cut before the range applies: 29.9 gives 29, and 3.7 gives 3, which is raised to
// 5.
static int readSkip(const std::optional<double> &v, int fallback)
{
    // Outside int range the clamp decides anyway; keep the conversion defined.
    if (!v)
        return fallback;
    return PlaybackPreferences::clampSkipSeconds(int(std::clamp(std::trunc(*v), -1e6, 1e6)));
}

int PlaybackPreferences::readSkipBackSeconds() const
{
    return readSkip(readNumber(kSkipBackKey), 15);
}

qk::Future<void> PlaybackPreferences::writeSkipBackSeconds(int seconds)
{
    if (m_store)
        m_store->setInt(QString::fromLatin1(kSkipBackKey), clampSkipSeconds(seconds));
    return done();
}

int PlaybackPreferences::readSkipForwardSeconds() const
{
    return readSkip(readNumber(kSkipForwardKey), 30);
}

qk::Future<void> PlaybackPreferences::writeSkipForwardSeconds(int seconds)
{
    if (m_store)
        m_store->setInt(QString::fromLatin1(kSkipForwardKey), clampSkipSeconds(seconds));
    return done();
}

bool PlaybackPreferences::readPlayerOpenFullscreen() const
{
    return m_store && m_store->getBool(QString::fromLatin1(kOpenFullscreenKey)).value_or(false);
}

qk::Future<void> PlaybackPreferences::writePlayerOpenFullscreen(bool value)
{
    if (m_store)
        m_store->setBool(QString::fromLatin1(kOpenFullscreenKey), value);
    return done();
}

double PlaybackPreferences::readSubtitleSplit() const
{
    return clampSubtitleSplit(readNumber(kSubtitleSplitKey).value_or(2.0 / 3.0));
}

qk::Future<void> PlaybackPreferences::writeSubtitleSplit(double split)
{
    if (m_store)
        m_store->setDouble(QString::fromLatin1(kSubtitleSplitKey), clampSubtitleSplit(split));
    return done();
}
