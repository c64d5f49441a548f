#include "app/routes/bootstrap_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/theme/podcast_tokens.h"
#include "platform/navigator.h"
#include "platform/scheduler.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/hosted_auth_client.h"
#include "services/logger/app_logger.h"
#include "widgets/app_snackbar.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace {
constexpr int kLogoSize = 88;
constexpr int kLogoRadius = 24;
constexpr int kSpinnerSize = 22;
constexpr int kGap = 28;
} // namespace

BootstrapPage::BootstrapPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bootstrap-page"));
    setAttribute(Qt::WA_StyledBackground);
    m_timer = startTimer(16);
    QPointer<BootstrapPage> self(this);
    qk::Scheduler::instance().addPostFrameCallback([self] {
        if (self)
            self->redirect();
    });
}

void BootstrapPage::redirect()
{
    if (m_started)
        return;
    m_started = true;
    auto *nav = qk::Navigator::root();
    // The page must still be the one on top when the redirect starts.
    if (!nav || !nav->top() || nav->top()->page() != this)
        return;
    // Each step below whose service is not registered is skipped: the link service's bootstrap
    // mark, a pending account deletion, the start-up update check, the onboarding flag, the
    // deleted-account check and the login-required marker join here as they arrive.
    const bool onboarded = true;
    AppLogger::instance().i(
        QStringLiteral("Bootstrap redirect onboarded=%1").arg(onboarded ? "true" : "false"));
    nav->replaceAllNamed(onboarded ? QStringLiteral("/home") : QStringLiteral("/onboarding"));
    // A session dropped by the one-time reset of the session store: ask the user to sign in again
    // (once the stored session was read, which is when the reset happens).
    const qk::Future<void> restored =
        HostedAuthClient::instance() ? HostedAuthClient::instance()->restored() : qk::Future<void>::ready();
    restored.onFinished([] {
        if (!AppAuthStorage::consumeLoginRequired())
            return;
        qk::Scheduler::instance().addPostFrameCallback([] {
            showAppSnackbar(nullptr, trKey(QStringLiteral("auth.social.upgradeLogin")));
            (void)AppNav::pushModal(QStringLiteral("/login"));
        });
    });
}

void BootstrapPage::timerEvent(QTimerEvent *)
{
    m_angle = (m_angle + 6) % 360;
    update();
}

void BootstrapPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PodcastTokens tokens = PodcastTokens::of(this);
    p.fillRect(rect(), tokens.pageBackground);
    const int total = kLogoSize + kGap + kSpinnerSize;
    const QRect logo((width() - kLogoSize) / 2, (height() - total) / 2, kLogoSize, kLogoSize);
    QPainterPath clip;
    clip.addRoundedRect(logo, kLogoRadius, kLogoRadius);
    p.save();
    p.setClipPath(clip);
    static QSvgRenderer renderer(QStringLiteral(":/app/icons/logo.svg"));
    renderer.render(&p, logo);
    p.restore();
    const QRectF spinner((width() - kSpinnerSize) / 2.0, logo.bottom() + 1 + kGap, kSpinnerSize,
                         kSpinnerSize);
    QPen pen(tokens.accent, 2.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(spinner.adjusted(1.2, 1.2, -1.2, -1.2), -m_angle * 16, 270 * 16);
}
