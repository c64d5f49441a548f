/*
 * Drives the captcha from fetching a puzzle to the verdict: load() obtains a challenge, the drag
 * calls record a timed trail, and onDragEnd() sends it with the challenge's token. Steps are
 * published through setState(), whose signal tells the view to read state() again. A rejection
 * schedules another load() by itself, while an error schedules nothing and waits for a new call to
 * load(). Reply callbacks hold a QPointer, because the controller may be destroyed while a request
 * is running.
 */
#include "qk_slider_captcha/slider_captcha_controller.h"

#include "platform/clock.h"

#include <QPointer>

namespace {
// Rethrowing is the way to look inside an exception_ptr; anything not derived from std::exception
// gets a fixed text.
QString failureText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

SliderCaptchaController::SliderCaptchaController(std::shared_ptr<SliderCaptchaClient> client, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
{}

void SliderCaptchaController::setState(SliderCaptchaState state)
{
    // Stored before the signal, since listeners read state() from within it.
    m_state = std::move(state);
    Q_EMIT changed();
}

qk::Future<void> SliderCaptchaController::load()
{
    setState({SliderCaptchaKind::loading, std::nullopt, {}});
    QPointer<SliderCaptchaController> self(this);
    qk::Promise<void> done;
    qk::Future<SliderChallenge> fetched;
    // A client that throws before returning a future is turned into a failed future, so both kinds
    // of failure take the same path below.
    try {
        fetched = m_client->generate(QStringLiteral("sms"));
    } catch (...) {
        fetched = qk::Future<SliderChallenge>::failed(std::current_exception());
    }
    fetched.onFinished([self, fetched, done] {
        if (self) {
            if (fetched.hasError()) {
                self->setState({SliderCaptchaKind::error, std::nullopt, failureText(fetched.error())});
            } else {
                // Challenge and trail are replaced before ready is announced, because listeners
                // use the new challenge at once. A failed load leaves the previous challenge in
                // place.
                self->m_challenge = fetched.result();
                self->m_trail.clear();
                self->m_dragStartMs.reset();
                self->setState({SliderCaptchaKind::ready, std::nullopt, {}});
            }
        }
        // Finishes without an error even when the fetch failed or the controller is gone; the
        // outcome is in state().
        done.setValue();
    });
    return done.future();
}

void SliderCaptchaController::onDragStart(int x, int y)
{
    m_dragStartMs = qk::Clock::instance().monotonicMs();
    m_trail.clear();
    m_trail.append({0, x, y});
}

void SliderCaptchaController::onDragUpdate(int x, int y)
{
    // Moves without a started drag are ignored, and so are moves once the start and 29 updates
    // fill the trail.
    if (!m_dragStartMs || m_trail.size() >= kMaxSamples)
        return;
    m_trail.append({qk::Clock::instance().monotonicMs() - *m_dragStartMs, x, y});
}

qk::Future<std::optional<SliderVerifyResult>> SliderCaptchaController::onDragEnd(int x, int y)
{
    using Answer = std::optional<SliderVerifyResult>;
    if (!m_challenge)
        return qk::Future<Answer>::ready(std::nullopt);
    // The final sample is kept even when the trail is full.
    const qint64 t = m_dragStartMs ? qk::Clock::instance().monotonicMs() - *m_dragStartMs : 0;
    m_dragStartMs.reset();
    m_trail.append({t, x, y});
    setState({SliderCaptchaKind::verifying, std::nullopt, {}});
    // The call gets its own copy, as m_trail may be cleared by a later load.
    const QList<SliderTrailPoint> trail = m_trail;
    qk::Future<SliderVerifyResult> verified;
    try {
        verified = m_client->verify(m_challenge->token, x, y, trail);
    } catch (...) {
        verified = qk::Future<SliderVerifyResult>::failed(std::current_exception());
    }
    QPointer<SliderCaptchaController> self(this);
    qk::Promise<Answer> out;
    verified.onFinished([self, verified, out] {
        if (!self) {
            out.setValue(std::nullopt);
            return;
        }
        if (verified.hasError()) {
            self->setState({SliderCaptchaKind::error, std::nullopt, failureText(verified.error())});
            out.setValue(std::nullopt);
            return;
        }
        const SliderVerifyResult result = verified.result();
        if (result.passed) {
            self->setState({SliderCaptchaKind::passed, result, {}});
            out.setValue(result);
            return;
        }
        ++self->m_rejections;
        // The first two rejections give failed; the third gives failedTooMany and starts the count
        // again.
        if (self->m_rejections >= kMaxRejections) {
            self->m_rejections = 0;
            self->setState({SliderCaptchaKind::failedTooMany, std::nullopt, {}});
        } else {
            self->setState({SliderCaptchaKind::failed, std::nullopt, {}});
        }
        // The caller gets the rejection after the reload has finished, so by then the state is
        // past this attempt.
        qk::Clock::instance().singleShot(kReloadDelayMs, self, [self, result, out] {
            if (!self) {
                out.setValue(result);
                return;
            }
            const auto reloaded = self->load();
            reloaded.onFinished([out, result] { out.setValue(result); });
        });
    });
    return out.future();
}
