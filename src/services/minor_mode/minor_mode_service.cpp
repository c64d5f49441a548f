/*
 * Keeps a switch that a four-digit PIN turns on and off, holding the flags, the PIN's hash, the
 * failure count and the lock end in a key-value store. onInit copies the flags into observables,
 * so it has to run before those are read. Both turning on and turning off compare hashes through
 * matchesStoredPin. Turning off first asks disableAttemptState for a running lock, then either
 * clears the failure record or passes the count on to registerDisableFailure. A separate function
 * at the end stops explicit playback and clears explicit queue entries.
 */
#include "services/minor_mode/minor_mode_service.h"

#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/queue/play_queue_service.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {
QString keyOf(const char *key)
{
    return QString::fromLatin1(key);
}
} // namespace

MinorModeService::MinorModeService(qk::KeyValueStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{}

MinorModeService *MinorModeService::to()
{
    return qk::Registry::instance().tryFind<MinorModeService>();
}

void MinorModeService::onInit()
{
    // hasPin comes first because isEnabled is worked out from it: a stored enabled flag without a
    // stored hash reads as off.
    hasPin.set(!readPinHash().isEmpty());
    isEnabled.set(hasPin.value() && readFlag(kEnabledKey));
    isPromptSuppressed.set(readFlag(kPromptSuppressedKey));
}

bool MinorModeService::isValidPin(const QString &pin)
{
    static const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    return fourDigits.match(pin).hasMatch();
}

// Gives the SHA-256 of the PIN's UTF-8 bytes as 64 lowercase hex characters. The stored value has
// this form, so a change here would stop every PIN already stored from matching.
QString MinorModeService::hashPin(const QString &pin)
{
    return QString::fromLatin1(QCryptographicHash::hash(pin.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<int> MinorModeService::lockSecondsAfter(int failures)
{
    if (failures <= 3)
        return std::nullopt;
    if (failures == 4)
        return 60;
    if (failures == 5)
        return 300;
    if (failures == 6)
        return 900;
    return 3600;
}

bool MinorModeService::readFlag(const char *key) const
{
    return m_store && m_store->getBool(keyOf(key)) == true;
}

QString MinorModeService::readPinHash() const
{
    // Trimming makes a blank stored value count as no PIN in onInit, and keeps stray spaces from
    // spoiling the comparison in matchesStoredPin.
    return m_store ? m_store->getString(keyOf(kPinHashKey)).value_or(QString()).trimmed() : QString();
}

int64_t MinorModeService::readInt(const char *key) const
{
    if (!m_store)
        return 0;
    if (const auto n = m_store->getInt(keyOf(key)))
        return *n;
    // A count written as text ("4") reads as its number.
    bool ok = false;
    // Text that is not a number gives 0, the same as an absent key: no failures, or no lock.
    const int64_t parsed = m_store->getString(keyOf(key)).value_or(QString()).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

bool MinorModeService::matchesStoredPin(const QString &pin) const
{
    // Without a stored hash the left side is empty and cannot equal a 64-character digest, so the
    // answer is false.
    return readPinHash() == hashPin(pin);
}

qk::Future<bool> MinorModeService::enableWithPin(const QString &pin)
{
    if (!isValidPin(pin))
        return qk::Future<bool>::ready(false);
    // The first successful call sets the PIN; later calls have to repeat it. A wrong PIN here is
    // refused without being counted as a failure.
    if (hasPin.value()) {
        if (!matchesStoredPin(pin))
            return qk::Future<bool>::ready(false);
    } else if (m_store) {
        m_store->setString(keyOf(kPinHashKey), hashPin(pin));
        hasPin.set(true);
    } else {
        hasPin.set(true);
    }
    if (m_store)
        m_store->setBool(keyOf(kEnabledKey), true);
    clearDisableAttemptState();
    isEnabled.set(true);
    return qk::Future<bool>::ready(true);
}

qk::Future<MinorModeDisableAttemptResult> MinorModeService::disableWithPin(const QString &pin)
{
    const MinorModeDisableAttemptResult state = disableAttemptState();
    // The lock is checked before the PIN, so while it runs even the right PIN is refused, and the
    // attempt is not counted.
    if (state.status == MinorModeDisableAttemptStatus::locked)
        return qk::Future<MinorModeDisableAttemptResult>::ready(state);
    if (hasPin.value() && isValidPin(pin) && matchesStoredPin(pin)) {
        if (m_store)
            m_store->setBool(keyOf(kEnabledKey), false);
        clearDisableAttemptState();
        isEnabled.set(false);
        return qk::Future<MinorModeDisableAttemptResult>::ready(
            MinorModeDisableAttemptResult{MinorModeDisableAttemptStatus::success, 0, std::nullopt});
    }
    // A malformed PIN such as "12" ends up here too and counts like a wrong one.
    return qk::Future<MinorModeDisableAttemptResult>::ready(registerDisableFailure(state.failedAttempts));
}

MinorModeDisableAttemptResult MinorModeService::disableAttemptState()
{
    const int count = int(readInt(kAttemptsKey));
    const int64_t lockedUntil = readInt(kLockedUntilKey);
    if (lockedUntil > 0) {
        // At exactly the stored millisecond the lock is already over.
        if (lockedUntil > qk::Clock::instance().nowMs())
            return {MinorModeDisableAttemptStatus::locked, count,
                    QDateTime::fromMSecsSinceEpoch(lockedUntil)};
        // Only the lock end is removed; the count stays, so the periods keep growing. After four
        // failures and the 60 s wait, a fifth wrong PIN locks for 300 s.
        if (m_store)
            m_store->remove(keyOf(kLockedUntilKey));
    }
    return {MinorModeDisableAttemptStatus::ready, count, std::nullopt};
}

MinorModeDisableAttemptResult MinorModeService::registerDisableFailure(int previous)
{
    const int n = previous + 1;
    if (m_store)
        m_store->setInt(keyOf(kAttemptsKey), n);
    const std::optional<int> lock = lockSecondsAfter(n);
    if (!lock) {
        if (m_store)
            m_store->remove(keyOf(kLockedUntilKey));
        return {MinorModeDisableAttemptStatus::incorrect, n, std::nullopt};
    }
    // The end is stored as a point in time, not as a length, so a later read needs only the clock.
    // A fourth failure at 1,000,000 ms locks until 1,060,000 ms.
    const int64_t until = qk::Clock::instance().nowMs() + int64_t(*lock) * 1000;
    if (m_store)
        m_store->setInt(keyOf(kLockedUntilKey), until);
    return {MinorModeDisableAttemptStatus::locked, n, QDateTime::fromMSecsSinceEpoch(until)};
}

void MinorModeService::clearDisableAttemptState()
{
    if (!m_store)
        return;
    m_store->remove(keyOf(kAttemptsKey));
    m_store->remove(keyOf(kLockedUntilKey));
}

qk::Future<void> MinorModeService::setPromptSuppressed()
{
    // Set even without a store, so shouldPromptOnLaunch answers false for as long as this object
    // lives.
    isPromptSuppressed.set(true);
    if (m_store)
        m_store->setBool(keyOf(kPromptSuppressedKey), true);
    return qk::Future<void>::ready();
}

bool MinorModeService::shouldPromptOnLaunch() const
{
    return !isEnabled.value() && !isPromptSuppressed.value();
}

qk::Future<void> sweepExplicitPlayback()
{
    // The lambda is gone once this statement ends while its coroutine may still be waiting, so it
    // must not capture anything.
    return qk::toFuture([]() -> QCoro::Task<void> {
        auto &registry = qk::Registry::instance();
        if (auto *player = registry.tryFind<AudioPlayerService>()) {
            const NowPlayingPtr now = player->nowPlaying.value();
            if (now && now->isExplicit) {
                const qk::Future<void> stopped = player->stop();
                co_await stopped;
            }
        }
        if (auto *queue = registry.tryFind<PlayQueueService>()) {
            const qk::Future<void> removed = queue->removeExplicit();
            co_await removed;
        }
    }());
}
