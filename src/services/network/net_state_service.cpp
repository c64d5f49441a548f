/*
 * Finds out whether outside hosts can be reached and keeps the answer in an observable state.
 * probeIfStale passes a call on to probe once the last result is old enough, and probe lets
 * callers share a run that is still waiting. runProbe gets the addresses, starts one request for
 * each without waiting in between, and settles on the first success or the last failure. It can
 * outlive the service while it waits, so it checks a shared flag before it touches members again.
 */
#include "services/network/net_state_service.h"

#include "platform/clock.h"
#include "services/api/http_client.h"
#include "services/logger/app_logger.h"

#include <QPointer>
#include <QUrl>

#include <memory>

QString netStateName(NetState state)
{
    return state == NetState::open ? QStringLiteral("open") : QStringLiteral("restricted");
}

QString netStateText(NetState state)
{
    return QStringLiteral("NetState.") + netStateName(state);
}

const QStringList NetStateService::fallbackTargets = {QStringLiteral("https://www.buzzsprout.com/"),
                                                      QStringLiteral("https://www.podbean.com/")};

namespace {
bool isWebAddress(const QString &address)
{
    // Strict parsing refuses malformed addresses instead of repairing them. An ftp address with a
    // host still fails on its scheme.
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}
} // namespace

qk::Future<bool> defaultNetProbe(const QString &address, int timeoutMs)
{
    if (!isWebAddress(address))
        return qk::Future<bool>::ready(false);

    HttpClientOptions options;
    options.connectTimeoutMs = timeoutMs;
    options.transferTimeoutMs = timeoutMs;
    options.totalTimeoutMs = timeoutMs;
    // A redirect is already a reply from the host, which is all the probe needs to know.
    options.followRedirects = false;
    options.maxManagers = 1;
    auto *transport = new HttpTransport(options);
    QPointer<HttpTransport> guard(transport);

    HttpRequest request;
    request.method = "GET";
    request.path = address;
    request.setHeader("User-Agent", "quokka/1.0");
    // Both ends of the range count, so 0-1 asks for two bytes.
    request.setHeader("Range", "bytes=0-1");
    request.setHeader("Accept", "*/*");

    qk::Promise<bool> outcome;
    // Closing forces the connection shut whatever the outcome.
    auto finish = [outcome, guard](bool reachable) {
        // Both the timer and the reply can get here, so a second call must leave the first result
        // standing. The guard is null once the transport has been deleted.
        outcome.setValue(reachable);
        if (guard) {
            guard->closeAll();
            guard->deleteLater();
        }
    };
    // Wall-clock bound on top of the transport's own limits: a server that trickles a byte now
    // and then would otherwise keep the probe alive.
    qk::Clock::instance().singleShot(timeoutMs, transport, [finish] { finish(false); });

    const qk::Future<HttpResponse> reply = transport->perform(request, QUrl(address, QUrl::StrictMode));
    reply.onFinished([reply, finish] {
        if (!reply.hasError()) {
            finish(true);
            return;
        }
        try {
            std::rethrow_exception(reply.error());
        } catch (const HttpFailure &f) {
            // A failure that carries a response means the server did answer, so the host counts as
            // reachable.
            finish(f.response().has_value());
        } catch (...) {
            finish(false);
        }
    });
    return outcome.future();
}

NetStateService::NetStateService(LoadTargets loadTargets, Probe probe, QStringList fallback, QObject *parent)
    : QObject(parent)
    , m_loadTargets(std::move(loadTargets))
    , m_probe(std::move(probe))
    , m_fallback(std::move(fallback))
{}

// runProbe holds its own share of this flag, so a run that resumes after this point sees false and
// leaves without touching the service.
NetStateService::~NetStateService()
{
    *m_alive = false;
}

qk::Future<void> NetStateService::probe()
{
    if (m_inFlight)
        return *m_inFlight;
    qk::Future<void> run = qk::toFuture(runProbe());
    // A run that finished without waiting has nothing left to share, so it is not recorded as in
    // flight.
    if (run.isReady())
        return run;
    m_inFlight = run;
    QPointer<NetStateService> self(this);
    run.onFinished([self] {
        if (self)
            self->m_inFlight.reset();
    });
    return run;
}

qk::Future<void> NetStateService::probeIfStale()
{
    // An age of 599,999 ms is still fresh, while 600,000 ms starts a new probe, as does having no
    // earlier result.
    if (m_lastProbeAt && qk::Clock::instance().nowMs() - *m_lastProbeAt < kStaleAfterMs)
        return qk::Future<void>::ready();
    return probe();
}

QCoro::Task<void> NetStateService::runProbe()
{
    // The service may be destroyed while a probe waits (the server client aborts its requests when
    // it goes); nothing of it is touched after that.
    const std::shared_ptr<bool> alive = m_alive;
    QStringList targets;
    // A missing loader, an error and an empty answer all leave the list empty and so lead to the
    // fallback addresses.
    try {
        if (m_loadTargets)
            targets = co_await m_loadTargets();
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Load net probe targets failed"), e);
        targets.clear();
    } catch (...) {
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Load net probe targets failed"),
                                QStringLiteral("unknown error"));
        targets.clear();
    }
    if (!*alive)
        co_return;
    // Only web addresses may come from the server's list.
    targets.removeIf([](const QString &t) { return !isWebAddress(t); });
    if (targets.isEmpty())
        targets = m_fallback;

    // With three targets, two failures bring the counter from 3 to 1. A third failure makes it 0
    // and gives false, while a success gives true at once and leaves the counter alone.
    qk::Promise<bool> anyReachable;
    auto remaining = std::make_shared<int>(int(targets.size()));
    for (const QString &target : targets) {
        qk::Future<bool> one;
        // A probe that throws on starting becomes a failed one, so the counter still gets its turn
        // for that target.
        try {
            one = m_probe(target, kProbeTimeoutMs);
        } catch (...) {
            one = qk::Future<bool>::ready(false);
        }
        // The captures are copies because the first success resumes the coroutine, and its locals
        // may be gone when slower probes answer.
        one.onFinished([one, anyReachable, remaining] {
            const bool reachable = !one.hasError() && one.result();
            if (reachable)
                anyReachable.setValue(true);
            else if (--*remaining == 0)
                anyReachable.setValue(false);
        });
    }
    const bool reachable = co_await anyReachable.future();
    if (!*alive)
        co_return;

    // Recorded for a negative result too, so probeIfStale waits just as long after either outcome.
    m_lastProbeAt = qk::Clock::instance().nowMs();
    const NetState next = reachable ? NetState::open : NetState::restricted;
    // The state starts as restricted, so a first run that reaches nothing changes and logs
    // nothing, while one that succeeds is logged as a flip.
    if (next != state()) {
        AppLogger::instance().i(QStringLiteral("Net state flipped %1 -> %2 (targets=%3)")
                                    .arg(netStateName(state()), netStateName(next))
                                    .arg(targets.size()));
        state = next;
    }
}
