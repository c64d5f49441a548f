// The puzzle's state machine: fetch a challenge, sample the drag, send the answer, count
// rejections and fetch a new puzzle 1200 ms (on qk::Clock) after each one.
#pragma once

#include "qk_slider_captcha/slider_captcha_client.h"

#include <QObject>

#include <memory>

// The usual path is idle, loading, ready, verifying, passed. A rejection passes through failed or
// failedTooMany back to loading; error can follow loading or verifying.
enum class SliderCaptchaKind
{
    idle,
    loading,
    ready,
    verifying,
    passed,
    failed,
    failedTooMany,
    error
};

struct SliderCaptchaState
{
    SliderCaptchaKind kind = SliderCaptchaKind::idle;
    std::optional<SliderVerifyResult> result; // passed
    QString message;                          // error
};

class SliderCaptchaController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRejections = 3;
    // Limits the samples taken before release, start included. The release adds one more, so a
    // full trail is sent with 31.
    static constexpr int kMaxSamples = 30;
    static constexpr int kReloadDelayMs = 1200;

    explicit SliderCaptchaController(std::shared_ptr<SliderCaptchaClient> client, QObject *parent = nullptr);

    const SliderCaptchaState &state() const { return m_state; }
    const std::optional<SliderChallenge> &challenge() const { return m_challenge; }
    const QList<SliderTrailPoint> &trail() const { return m_trail; }
    int rejections() const { return m_rejections; }

    qk::Future<void> load();
    void onDragStart(int x, int y);
    void onDragUpdate(int x, int y);
    // Yields none without a challenge or when the call fails; a rejection is delivered after the
    // delayed reload.
    qk::Future<std::optional<SliderVerifyResult>> onDragEnd(int x, int y);

Q_SIGNALS:
    void changed();

private:
    void setState(SliderCaptchaState state);

    std::shared_ptr<SliderCaptchaClient> m_client;
    SliderCaptchaState m_state;
    std::optional<SliderChallenge> m_challenge;
    QList<SliderTrailPoint> m_trail;
    // Monotonic time of the drag's start, from which sample times are counted; empty between
    // drags.
    std::optional<qint64> m_dragStartMs;
    // Rejections since the count last reached kMaxRejections, kept across reloads.
    int m_rejections = 0;
};
