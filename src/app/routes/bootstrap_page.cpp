#include "app/routes/bootstrap_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/root_route_observer.h"
#include "app/theme/podcast_tokens.h"
#include "app/version/app_version_controller.h"
#include "features/account/account_deletion_flow.h"
#include "platform/navigator.h"
#include "platform/process_clock.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/auth/account_deletion_service.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/deleted_account_guard.h"
#include "services/auth/hosted_auth_client.h"
#include "services/deeplink/podcast_link_service.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "widgets/app_snackbar.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTimer>

namespace {
constexpr int kLogoSize = 88;
constexpr int kLogoRadius = 24;
constexpr int kSpinnerSize = 22;
constexpr int kGap = 28;

// Logs once, when the page that replaced this one has painted: the first page a user can act on.
// The start-up benchmark waits for this line.
class FirstPagePaint : public QObject
{
public:
    FirstPagePaint(QWidget *page, QString route)
        : QObject(page)
        , m_route(std::move(route))
    {
        page->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Logged once the paint that is starting now has been handed to the window system.
            QTimer::singleShot(0, this, [this] {
                AppLogger::instance().i(
                    QStringLiteral("[Startup] first page %1 painted %2 ms after process start")
                        .arg(m_route)
                        .arg(qk::msSinceProcessStart()));
                deleteLater();
            });
        }
        return false;
    }

private:
    QString m_route;
};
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
    (void)qk::toFuture(runRedirect(this));
}

bool BootstrapPage::isShown() const
{
    auto *nav = qk::Navigator::root();
    return nav && nav->top() && nav->top()->page() == this;
}

QCoro::Task<void> BootstrapPage::runRedirect(BootstrapPage *page)
{
    QPointer<BootstrapPage> self(page);
    // The page must still be the one on top when the redirect starts.
    if (!self->isShown())
        co_return;
    auto &registry = qk::Registry::instance();
    // Links that arrive from here on wait for the redirect, the deletion flow included.
    if (auto *links = registry.tryFind<PodcastLinkService>())
        links->markBootstrapStarted();
    // A deletion cut off earlier finishes first; on success it restarts the program.
    if (auto *deletion = registry.tryFind<AccountDeletionService>()) {
        bool pending = false;
        const qk::Future<bool> stored = deletion->hasPendingDeletion();
        try {
            pending = co_await stored;
        } catch (const std::exception &e) {
            AppLogger::instance().w(QStringLiteral("Reading the account deletion receipt failed"), e);
        }
        if (pending) {
            const qk::Future<void> resumed = AccountDeletionFlow::run(self, true);
            co_await resumed;
            if (!self || !self->isShown())
                co_return;
        }
    }
    if (auto *version = registry.tryFind<AppVersionController>()) {
        co_await version->bootstrap();
        // The forced-update page may already have replaced this page: say so either way.
        if (RootRouteObserver::currentRouteName()() == QStringLiteral("/force-upgrade")) {
            AppLogger::instance().i(QStringLiteral("Bootstrap intercepted by force upgrade"));
            co_return;
        }
        if (!self || !self->isShown())
            co_return;
    }
    auto *language = registry.tryFind<LanguageSettingsService>();
    const bool onboarded = !language || language->onboardingCompleted();
    AppLogger::instance().i(
        QStringLiteral("Bootstrap redirect onboarded=%1").arg(onboarded ? "true" : "false"));
    DeletedAccountGuard::checkAfterStartup();
    const QString next = onboarded ? QStringLiteral("/home") : QStringLiteral("/onboarding");
    qk::Navigator::root()->replaceAllNamed(next);
    if (qk::Route *top = qk::Navigator::root()->top(); top && top->page())
        new FirstPagePaint(top->page(), next);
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
    // A link that came with the start opens once the shell (or onboarding) stands; the registered
    // service is looked up again, since the awaits above may have outlived it.
    if (auto *after = qk::Registry::instance().tryFind<PodcastLinkService>())
        after->scheduleConsumeAfterBootstrap();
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
