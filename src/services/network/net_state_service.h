// Whether the device can reach outside podcast hosts: a few two-byte probes, all at once; any
// reply at all means reachable. The server client sends the result with every request.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>

#include <QStringList>
#include <memory>

#include <functional>
#include <optional>

enum class NetState
{
    open,
    restricted
};

// "open" or "restricted".
QString netStateName(NetState state);
// "NetState.open" or "NetState.restricted".
QString netStateText(NetState state);

// One GET of the first two bytes, redirects not followed, bounded by timeoutMs of wall-clock time
// (qk::Clock). True for any reply whatever its status; false for a failure, a time-out or an
// address that is not http or https.
qk::Future<bool> defaultNetProbe(const QString &address, int timeoutMs);

class NetStateService : public QObject
{
    Q_OBJECT
public:
    using LoadTargets = std::function<qk::Future<QStringList>()>;
    using Probe = std::function<qk::Future<bool>(const QString &address, int timeoutMs)>;

    static constexpr int kProbeTimeoutMs = 3000;
    static constexpr qint64 kStaleAfterMs = 600'000;
    static const QStringList fallbackTargets;

    // fallback: the addresses probed when the server gives none (the public sites above, unless a
    // test environment names its own).
    explicit NetStateService(LoadTargets loadTargets, Probe probe = defaultNetProbe,
                             QStringList fallback = fallbackTargets, QObject *parent = nullptr);
    ~NetStateService() override;

    qk::Rx<NetState> state{NetState::restricted};

    // Single flight: callers during a run share its future. Never fails.
    qk::Future<void> probe();
    // Probes only when there was no probe in the last 600 s.
    qk::Future<void> probeIfStale();
    QString headerValue() const { return netStateName(state()); }
    bool isRestricted() const { return state() == NetState::restricted; }

    std::optional<qint64> lastProbeAt() const { return m_lastProbeAt; }
    bool inFlight() const { return m_inFlight.has_value(); }

private:
    QCoro::Task<void> runProbe();

    LoadTargets m_loadTargets;
    Probe m_probe;
    QStringList m_fallback;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::optional<qint64> m_lastProbeAt;
    std::optional<qk::Future<void>> m_inFlight;
};
