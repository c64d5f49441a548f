// Minor mode: a device-wide restriction for younger listeners behind a 4-digit PIN. While it is on,
// explicit shows and episodes are left out, outside links are disabled and the account deletion and
// full reset are refused. Wrong PINs when turning it off lock the switch for growing periods.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QDateTime>
#include <QObject>

#include <optional>

namespace qk {
class KeyValueStore;
}

enum class MinorModeDisableAttemptStatus
{
    ready,
    success,
    incorrect,
    locked
};

struct MinorModeDisableAttemptResult
{
    MinorModeDisableAttemptStatus status = MinorModeDisableAttemptStatus::ready;
    int failedAttempts = 0;
    // Only with locked.
    std::optional<QDateTime> lockedUntil;
};

class MinorModeService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kEnabledKey = "minor_mode.enabled.v1";
    static constexpr const char *kPinHashKey = "minor_mode.pin_hash.v1";
    static constexpr const char *kPromptSuppressedKey = "minor_mode.prompt_suppressed.v1";
    static constexpr const char *kAttemptsKey = "minor_mode.disable_attempts.v1";
    static constexpr const char *kLockedUntilKey = "minor_mode.disable_locked_until.v1";

    // store: the key-value store (none: every read is empty and writes go nowhere).
    explicit MinorModeService(qk::KeyValueStore *store, QObject *parent = nullptr);

    // The registered service, or null.
    static MinorModeService *to();

    qk::Rx<bool> isEnabled{false};
    qk::Rx<bool> hasPin{false};
    qk::Rx<bool> isPromptSuppressed{false};

    void onInit();

    // Exactly four ASCII digits.
    static bool isValidPin(const QString &pin);
    static QString hashPin(const QString &pin);
    // How long the switch locks after the nth failure in a row (none below the fourth).
    static std::optional<int> lockSecondsAfter(int failures);

    qk::Future<bool> enableWithPin(const QString &pin);
    qk::Future<MinorModeDisableAttemptResult> disableWithPin(const QString &pin);
    MinorModeDisableAttemptResult disableAttemptState();
    qk::Future<void> setPromptSuppressed();
    bool shouldPromptOnLaunch() const;

private:
    bool readFlag(const char *key) const;
    QString readPinHash() const;
    int64_t readInt(const char *key) const;
    bool matchesStoredPin(const QString &pin) const;
    MinorModeDisableAttemptResult registerDisableFailure(int previous);
    void clearDisableAttemptState();

    qk::KeyValueStore *m_store;
};

// After minor mode was switched on: an explicit episode playing stops and explicit queue entries go.
qk::Future<void> sweepExplicitPlayback();
