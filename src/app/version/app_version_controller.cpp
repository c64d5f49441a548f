/*
 * Decides whether the running build must or may be updated, and leads the user to the
 * forced-update page or the optional dialog. Startup and resume go through resolvePolicyForOpen,
 * which answers from the cached policy while the last check is fresh and otherwise calls
 * bootstrapBackend; the manual check calls that directly, and an upgrade-required response enters
 * through handleUpgradePayload. Policies are filtered against the current build before they are
 * published in policy and cached. Coroutines copy m_alive before waiting and test it afterwards,
 * since the controller may be destroyed meanwhile. Later calls to bootstrap rely on the first one
 * having started the startup run.
 */
#include "app/version/app_version_controller.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/root_route_observer.h"
#include "app/theme/podcast_tokens.h"
#include "app/version/android_apk_update_service.h"
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/api_client.h"
#include "services/logger/app_logger.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/overlay_route.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The server client's 426 hook; its owner tells whose hook is installed.
struct UpgradeHook
{
    // Not owned, and used without a check when the hook fires, so it has to outlive the installed
    // hook; onClose takes the hook off.
    AppVersionController *owner;
    void operator()(const nlohmann::json &data) const { owner->handleUpgradePayload(data); }
};

// For log lines only: an absent policy is written as the word null, so it can be told from an
// empty object.
QString policyJson(const std::optional<AppVersionPolicy> &policy)
{
    return policy ? QString::fromStdString(policy->toJson().dump()) : QStringLiteral("null");
}

// The first call yields the observable and the second reads it. A missing route name becomes an
// empty string, so callers can compare without unwrapping.
QString currentRoute()
{
    return RootRouteObserver::currentRouteName()().value_or(QString());
}

QLabel *dialogLabel(const QString &text, QWidget *parent, const QString &name, int pixelSize, bool bold)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // The title and message may come from the server. With QLabel's default automatic detection,
    // text that looks like HTML would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    if (bold)
        f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

// The optional-update dialog: the server's title and message when it sent them, "Later" and
// "Update now".
class OptionalUpdateCard : public QWidget
{
public:
    // The callbacks are moved into connections whose context is the card, so they are released
    // with it. Colours are read once here, from the theme current at construction.
    OptionalUpdateCard(const AppVersionPolicy &policy, std::function<void()> later,
                       std::function<void()> updateNow)
    {
        setObjectName(QStringLiteral("optional-update-dialog"));
        const ViewTheme t = ViewTheme::current();
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(24, 24, 24, 20);
        col->setSpacing(14);
        // An empty title falls back to the translated default, and the message below does so on
        // its own, so a server that sends just one of them still gets a complete dialog.
        col->addWidget(dialogLabel(policy.title.isEmpty() ? trKey(QStringLiteral("upgrade.optionalTitle"))
                                                          : policy.title,
                                   this, QStringLiteral("optional-update-title"), 20, true));
        col->addWidget(dialogLabel(policy.message.isEmpty() ? trKey(QStringLiteral("upgrade.optionalMessage"))
                                                            : policy.message,
                                   this, QStringLiteral("optional-update-message"), 15, false));
        auto *row = new QHBoxLayout();
        row->addStretch();
        auto *laterButton = new QPushButton(trKey(QStringLiteral("upgrade.later")), this);
        laterButton->setObjectName(QStringLiteral("optional-update-later"));
        laterButton->setCursor(Qt::PointingHandCursor);
        // HexArgb writes the alpha into the style sheet; the default colour name would drop it and
        // turn the 6% hover tint into a solid colour.
        laterButton->setStyleSheet(
            QStringLiteral(
                "QPushButton { border: none; padding: 10px 14px; color: %1; background: transparent;"
                " border-radius: 16px; } QPushButton:hover { background: %2; }"
                " QPushButton:focus { outline: none; border: 2px solid %3; }")
                .arg(t.onSurfaceVariant().name(QColor::HexArgb),
                     withOpacity(t.scheme.onSurface, 0.06).name(QColor::HexArgb),
                     t.tokens.accent.name(QColor::HexArgb)));
        auto *updateButton = new QPushButton(trKey(QStringLiteral("upgrade.updateNow")), this);
        updateButton->setObjectName(QStringLiteral("optional-update-now"));
        updateButton->setCursor(Qt::PointingHandCursor);
        updateButton->setIcon(Glyphs::icon(MediaGlyph::download, t.scheme.onPrimary));
        updateButton->setIconSize(QSize(18, 18));
        updateButton->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 10px 20px; color: %1; background: %2;"
                           " border-radius: 16px; font-weight: 700; } QPushButton:hover { background: %3; }"
                           " QPushButton:focus { outline: none; border: 2px solid %4; }")
                .arg(t.scheme.onPrimary.name(QColor::HexArgb), t.tokens.accent.name(QColor::HexArgb),
                     t.tokens.accentStrong.name(QColor::HexArgb), t.scheme.onSurface.name(QColor::HexArgb)));
        connect(laterButton, &QPushButton::clicked, this, std::move(later));
        connect(updateButton, &QPushButton::clicked, this, std::move(updateNow));
        row->addWidget(laterButton);
        row->addWidget(updateButton);
        col->addLayout(row);
        // The labels set no colour themselves and inherit WindowText from the card.
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, t.scheme.onSurface);
        setPalette(pal);
    }
    QSize sizeHint() const override
    {
        // The height is computed for the clamped width, because the wrapped labels need more lines
        // when narrowed. A natural width of 520 becomes 400 with the height for 400, and 200
        // becomes 280.
        const int w = std::clamp(QWidget::sizeHint().width(), 280, 400);
        return {w, heightForWidth(w)};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return layout()->totalHeightForWidth(w); }
};

} // namespace

AppVersionController::AppVersionController(AndroidApkUpdateService *apk, Deps deps, QObject *parent)
    : QObject(parent)
    , m_apk(apk)
    , m_deps(std::move(deps))
{}

// Coroutines in flight hold their own reference to this flag, so they can still read it after the
// controller is gone and return before touching a member.
AppVersionController::~AppVersionController()
{
    *m_alive = false;
}

AppVersionController *AppVersionController::to()
{
    return qk::Registry::instance().tryFind<AppVersionController>();
}

// Replaces whatever hook the client had. Without a registered client nothing is installed, and
// upgrade-required responses do not reach this controller.
void AppVersionController::onInit()
{
    if (auto *client = qk::Registry::instance().tryFind<ApiClient>())
        client->onUpgradeRequired = UpgradeHook{this};
}

void AppVersionController::onClose()
{
    if (auto *client = qk::Registry::instance().tryFind<ApiClient>()) {
        // target returns null when the hook is empty or of another type. The owner test keeps a
        // hook that another controller has installed since, so closing an old controller does not
        // disconnect its successor.
        const auto *hook = client->onUpgradeRequired.target<UpgradeHook>();
        if (hook && hook->owner == this)
            client->onUpgradeRequired = nullptr;
    }
}

// Turns a policy into what it means for this build. A force or optional policy survives only while
// the build still requires the update, so nullopt stands for both no policy and one already
// satisfied.
std::optional<AppVersionPolicy>
AppVersionController::effectivePolicyForCurrentBuild(const std::optional<AppVersionPolicy> &p) const
{
    if (!p)
        return std::nullopt;
    // A policy that is neither force nor optional passes without a build comparison, so callers
    // can still receive one and have to test its kind.
    if (!p->isForce() && !p->isOptional())
        return p;
    return p->requiresUpdateForBuild(m_deps.currentBuild()) ? p : std::nullopt;
}

// True when the server should be asked again: with no store or no recorded check, after a large
// clock jump, or once the freshness period has run out.
bool AppVersionController::shouldCheckVersionOnOpen() const
{
    const std::optional<int64_t> last =
        m_deps.store ? m_deps.store->getInt(QString::fromLatin1(kLastCheckedKey)) : std::nullopt;
    if (!last)
        return true;
    const int64_t now = qk::Clock::instance().nowMs();
    // The clock was set back after the last check. The elapsed time below would be negative and
    // count as fresh until the clock caught up, so only a small lead is tolerated and a larger one
    // forces a check.
    if (*last > now) {
        const int64_t ahead = *last - now;
        if (ahead <= kFutureSkewToleranceMs)
            return false;
        AppLogger::instance().w(
            QStringLiteral("[AppVersion] last check time is in the future; refreshing now "
                           "lastCheckedAt=%1 skew=%2s")
                .arg(*last)
                .arg(ahead / 1000));
        return true;
    }
    int64_t periodSeconds = kDefaultFreshnessSeconds;
    if (auto *runtime = qk::Registry::instance().tryFind<AppRuntimeConfigService>())
        periodSeconds = runtime->bootstrapTtl().count();
    // The period is in seconds and the clock in milliseconds: 600 s becomes 600000 ms, and an
    // elapsed time of exactly that much already counts as due.
    return now - *last >= periodSeconds * 1000;
}

std::optional<AppVersionPolicy> AppVersionController::readCachedPolicy() const
{
    if (!m_deps.store)
        return std::nullopt;
    const std::optional<QString> text = m_deps.store->getString(QString::fromLatin1(kCachedPolicyKey));
    if (!text)
        return std::nullopt;
    // The last argument turns exceptions off, so broken text comes back as a discarded value.
    // Valid JSON that is not an object, such as an array, is refused as well; in both cases the
    // stored text stays where it is.
    const nlohmann::json parsed = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        AppLogger::instance().w(QStringLiteral("Failed to parse cached app version policy"));
        return std::nullopt;
    }
    return AppVersionPolicy::fromJson(parsed);
}

// An empty policy removes the entry, so a later read finds nothing instead of a stale policy.
// Flushing is left to the callers.
void AppVersionController::writeCachedPolicy(const std::optional<AppVersionPolicy> &p)
{
    if (!m_deps.store)
        return;
    if (p)
        m_deps.store->setString(QString::fromLatin1(kCachedPolicyKey),
                                QString::fromStdString(p->toJson().dump()));
    else
        m_deps.store->remove(QString::fromLatin1(kCachedPolicyKey));
}

// Asks the server and publishes the answer. The second field of the result is true only when the
// server replied, which lets handleAppResumed tell "no update needed" from "could not find out".
// On failure it either falls back to the cache or rethrows, as useCacheOnFailure says. The source
// is taken by value because the coroutine may outlive the caller's string.
QCoro::Task<AppVersionController::CheckResult> AppVersionController::bootstrapBackend(QString source,
                                                                                      bool useCacheOnFailure)
{
    // Copied into the coroutine before the first wait; reading m_alive through this afterwards
    // would touch a controller that may be gone.
    const auto alive = m_alive;
    std::exception_ptr failure;
    try {
        const AppBootstrapPayload payload = co_await m_deps.bootstrap();
        if (!*alive)
            co_return CheckResult{};
        if (auto *runtime = qk::Registry::instance().tryFind<AppRuntimeConfigService>())
            runtime->applyRemoteConfig(payload.runtimeConfig);
        const std::optional<AppVersionPolicy> effective =
            effectivePolicyForCurrentBuild(payload.versionPolicy);
        // The check time is recorded only after a reply, so a failed request leaves the old time
        // in place and does not start a new freshness period.
        if (m_deps.store) {
            m_deps.store->setInt(QString::fromLatin1(kLastCheckedKey), qk::Clock::instance().nowMs());
            m_deps.store->flush();
        }
        // An empty result is published and cached too, which clears an earlier policy once the
        // server stops asking this build to update.
        policy.set(effective);
        writeCachedPolicy(effective);
        if (m_deps.store)
            m_deps.store->flush();
        AppLogger::instance().i(
            QStringLiteral("[AppVersion] bootstrap success source=%1 useCacheOnFailure=%2 "
                           "recordCheckTime=true policy=%3")
                .arg(source, useCacheOnFailure ? "true" : "false", policyJson(effective)));
        co_return CheckResult{effective, true};
    } catch (...) {
        // Catches a failure of any step in the block, not just the request. The handling follows
        // outside, after another look at the alive flag.
        failure = std::current_exception();
    }
    if (!*alive)
        co_return CheckResult{};
    AppLogger::instance().w(QStringLiteral("App version check failed (%1)").arg(source),
                            AppLogger::describe(failure));
    // The manual check takes this way out: it reports the failure itself, and the cached policy is
    // not consulted.
    if (!useCacheOnFailure)
        std::rethrow_exception(failure);
    const std::optional<AppVersionPolicy> cached = readCachedPolicy();
    const std::optional<AppVersionPolicy> effective = effectivePolicyForCurrentBuild(cached);
    // The cached policy no longer applies, for instance because the app has been updated since it
    // was saved, so it is dropped.
    if (cached && !effective) {
        writeCachedPolicy(std::nullopt);
        if (m_deps.store)
            m_deps.store->flush();
    }
    // Without a reply, only a cached policy that blocks this build is acted on, so going offline
    // does not lift a forced update. Anything else gives an empty result and leaves the published
    // policy as it was.
    if (effective && effective->blocksBuild(m_deps.currentBuild())) {
        policy.set(effective);
        AppLogger::instance().i(QStringLiteral("[AppVersion] using cached force policy source=%1 policy=%2")
                                    .arg(source, policyJson(effective)));
        co_return CheckResult{effective, false};
    }
    co_return CheckResult{};
}

// Picks between cache and server for startup and resume. Members are used only before the wait, so
// no alive test is needed after it.
QCoro::Task<AppVersionController::CheckResult> AppVersionController::resolvePolicyForOpen(QString source)
{
    const std::optional<AppVersionPolicy> cached = readCachedPolicy();
    const std::optional<AppVersionPolicy> effective = effectivePolicyForCurrentBuild(cached);
    // A force known from memory or from the cache overrides the freshness period. Otherwise a user
    // held on the forced page would have to wait for the period to end before a lifted force was
    // noticed.
    const bool forceKnown = (policy() && policy()->isForce()) || (effective && effective->isForce());
    if (!forceKnown && !shouldCheckVersionOnOpen()) {
        if (cached && !effective) {
            writeCachedPolicy(std::nullopt);
            if (m_deps.store)
                m_deps.store->flush();
        }
        // The cached answer replaces the published one, even when it is empty; the result is
        // marked as not answered by the server.
        policy.set(effective);
        AppLogger::instance().i(QStringLiteral("[AppVersion] bootstrap skipped by ttl source=%1 policy=%2")
                                    .arg(source, policyJson(effective)));
        co_return CheckResult{effective, false};
    }
    try {
        // An exception that still escapes becomes an empty result, so runStartup goes on and
        // resets isChecking.
        co_return co_await bootstrapBackend(source, true);
    } catch (...) {
        co_return CheckResult{};
    }
}

// The startup check runs once per controller. Later calls wait for that same run and then navigate
// again, by the policy published at that moment and not by the startup result.
qk::Future<void> AppVersionController::bootstrap()
{
    if (!m_startup) {
        m_startup = qk::toFuture(runStartup());
        return *m_startup;
    }
    // The lambda takes self and the future as parameters because those are copied into the
    // coroutine. Captures would belong to the temporary lambda, which is destroyed at the end of
    // this statement while the coroutine may still be waiting. The other coroutine lambdas below
    // follow the same rule.
    return qk::toFuture([](AppVersionController *self, qk::Future<void> startup) -> QCoro::Task<void> {
        const auto alive = self->m_alive;
        co_await startup;
        if (*alive)
            self->navigateFor(self->policy());
    }(this, *m_startup));
}

// isChecking stays set for the whole check, which makes handleAppResumed stand back until startup
// has finished.
QCoro::Task<void> AppVersionController::runStartup()
{
    const auto alive = m_alive;
    isChecking.set(true);
    const CheckResult result = co_await resolvePolicyForOpen(QStringLiteral("startup"));
    if (!*alive)
        co_return;
    isChecking.set(false);
    navigateFor(result.policy);
}

void AppVersionController::navigateFor(const std::optional<AppVersionPolicy> &p)
{
    if (!p)
        return;
    if (p->isForce()) {
        goToForceUpgrade();
    } else if (p->isOptional()) {
        // The dialog waits until a frame has been drawn, while the forced page is opened at once.
        // The guarded pointer covers a controller destroyed before the callback runs.
        QPointer<AppVersionController> self(this);
        qk::Scheduler::instance().addPostFrameCallback([self] {
            if (self)
                (void)self->showOptionalPrompt();
        });
    }
}

// Does nothing before the first bootstrap call or while the startup check is running, so a resume
// cannot race with it.
qk::Future<void> AppVersionController::handleAppResumed()
{
    if (!m_startup || isChecking())
        return qk::Future<void>::ready();
    return qk::toFuture([](AppVersionController *self) -> QCoro::Task<void> {
        const auto alive = self->m_alive;
        const CheckResult result = co_await self->resolvePolicyForOpen(QStringLiteral("resume"));
        if (!*alive)
            co_return;
        // The order matters: a force wins, then leaving the forced page, then the optional dialog.
        // The page is left only on evidence, meaning a policy that is not a force or a reply from
        // the server. A failed check with no blocking cached policy has neither and keeps the user
        // there.
        if (result.policy && result.policy->isForce()) {
            self->goToForceUpgrade();
        } else if (currentRoute() == QLatin1String(kForceUpgradeRoute) &&
                   (result.policy || result.answered)) {
            // The server no longer forces this build: start again from the bootstrap page.
            if (auto *nav = qk::Navigator::root())
                nav->replaceAllNamed(QStringLiteral("/"));
        } else if (result.policy && result.policy->isOptional()) {
            // The returned future therefore finishes only when the dialog has closed. Nothing of
            // self is used after this wait.
            co_await self->showOptionalPrompt();
        }
    }(this));
}

// Skips the freshness period and asks the server each time. A call made while a check is running
// joins it and gets the same future.
qk::Future<void> AppVersionController::checkUpdateManually()
{
    if (isManualChecking())
        return *m_manual;
    isManualChecking.set(true);
    m_manual = qk::toFuture([](AppVersionController *self) -> QCoro::Task<void> {
        const auto alive = self->m_alive;
        std::optional<CheckResult> result;
        std::exception_ptr failure;
        try {
            // With false, a failure arrives as an exception, so the user can be told of it instead
            // of being shown a cached answer.
            result = co_await self->bootstrapBackend(QStringLiteral("manual"), false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive)
            co_return;
        // Reset ahead of both outcomes, so that a failed check can be repeated as well.
        self->isManualChecking.set(false);
        if (failure) {
            AppLogger::instance().w(QStringLiteral("Manual app version check failed"),
                                    AppLogger::describe(failure));
            self->toast(QStringLiteral("settings.checkUpdate.failed"));
            co_return;
        }
        const std::optional<AppVersionPolicy> &p = result->policy;
        // An empty policy here means the server replied and this build needs nothing, since
        // failures have already returned. The optional prompt is shown even for a build the user
        // postponed, because this time they asked for it.
        if (!p || p->status == QLatin1String("none"))
            self->toast(QStringLiteral("settings.checkUpdate.latest"));
        else if (p->isForce())
            self->goToForceUpgrade();
        else if (p->isOptional())
            (void)self->showOptionalPrompt(true);
    }(this));
    return *m_manual;
}

// Handles the body of an upgrade-required response. The response itself is taken as the demand:
// any policy left after the build filter leads to the forced page, without testing isForce().
void AppVersionController::handleUpgradePayload(const nlohmann::json &data)
{
    const std::optional<AppVersionPolicy> effective =
        effectivePolicyForCurrentBuild(AppVersionPolicy::fromJson(data));
    if (!effective)
        return;
    policy.set(effective);
    // Not awaited, and the check time is not recorded: this was no bootstrap call.
    writeCachedPolicy(effective);
    goToForceUpgrade();
}

void AppVersionController::goToForceUpgrade()
{
    // Several requests may be refused one after another; once the page is open, further calls
    // leave it alone.
    if (currentRoute() == QLatin1String(kForceUpgradeRoute))
        return;
    // Closed while its route is still there, before the navigator replaces the pages below it.
    closeOptionalDialog();
    if (auto *nav = qk::Navigator::root())
        nav->replaceAllNamed(QString::fromLatin1(kForceUpgradeRoute));
}

// Shows at most one dialog at a time. The future is ready at once when there is nothing to show,
// and otherwise completes when the dialog closes.
qk::Future<void> AppVersionController::showOptionalPrompt(bool ignoreDismissed)
{
    const std::optional<AppVersionPolicy> p = policy();
    if (!p || !p->isOptional() || m_dialogShowing)
        return qk::Future<void>::ready();
    const int64_t postponed =
        m_deps.store ? m_deps.store->getInt(QString::fromLatin1(kDismissedBuildKey)).value_or(0) : 0;
    // The stored number is the newest build the user put off. With 120 stored, a policy for 120
    // stays quiet and one for 121 prompts again; with nothing stored the value is 0.
    if (!ignoreDismissed && postponed >= p->latestBuild)
        return qk::Future<void>::ready();
    m_dialogShowing = true;
    QPointer<AppVersionController> self(this);
    const qk::Future<QVariant> closed = AppNav::showGlobalDialog(
        [self, p](OverlayRoute &) -> QWidget * {
            auto *card = new OptionalUpdateCard(
                *p,
                [self] {
                    if (self)
                        (void)self->dismissOptionalUpdate();
                },
                [self] {
                    if (!self)
                        return;
                    // Closes the dialog before opening the page and records no dismissal, so the
                    // prompt can come back if the update is not carried out.
                    self->closeOptionalDialog();
                    (void)self->openUpdate();
                });
            // Remembered so that closeOptionalDialog can find the route the card belongs to.
            if (self)
                self->m_dialogContent = card;
            return card;
        },
        false);
    qk::Promise<void> done;
    // The flag is cleared here and not where the dialog is closed, so each way of closing it
    // allows the next prompt. The promise is fulfilled even when the controller is gone; otherwise
    // a waiting handleAppResumed would never finish.
    closed.onFinished([self, done] {
        if (self) {
            self->m_dialogShowing = false;
            self->m_dialogContent = nullptr;
        }
        done.setValue();
    });
    return done.future();
}

void AppVersionController::closeOptionalDialog()
{
    // The member is cleared before the pop, so a second call finds nothing to close. The pointer
    // is also null when the card has already been deleted.
    const QPointer<QWidget> content = m_dialogContent;
    m_dialogContent = nullptr;
    if (content) {
        if (OverlayRoute *route = OverlayRoute::of(content))
            route->pop();
    }
}

// Stores the offered build, so the automatic prompt stays away until a newer one is offered. The
// published policy is kept; without a policy or a store the dialog just closes.
qk::Future<void> AppVersionController::dismissOptionalUpdate()
{
    if (const std::optional<AppVersionPolicy> p = policy(); p && m_deps.store) {
        m_deps.store->setInt(QString::fromLatin1(kDismissedBuildKey), p->latestBuild);
        m_deps.store->flush();
    }
    closeOptionalDialog();
    return qk::Future<void>::ready();
}

QList<QUrl> AppVersionController::updateUrlCandidates() const
{
    // No store and no installer here: every channel's target is the product's download page.
    QList<QUrl> out;
    // Strict parsing rejects a malformed address instead of repairing it. An address that is not
    // https or has no host yields an empty list, and openUpdate then shows its failure message.
    const QUrl page(m_deps.updatePageUrl.trimmed(), QUrl::StrictMode);
    if (page.isValid() && page.scheme() == QLatin1String("https") && !page.host().isEmpty())
        out << page;
    return out;
}

// Repeated taps while a page is being opened share one attempt and its future.
qk::Future<void> AppVersionController::openUpdate()
{
    if (isOpeningUpdate())
        return *m_opening;
    isOpeningUpdate.set(true);
    m_opening = qk::toFuture([](AppVersionController *self) -> QCoro::Task<void> {
        const auto alive = self->m_alive;
        bool opened = false;
        for (const QUrl &url : self->updateUrlCandidates()) {
            if (!url.isValid())
                continue;
            // A candidate that throws is logged and the next one is tried; opened is still false
            // then, because the assignment did not take place.
            try {
                opened = co_await AppNav::openExternalUrl(url);
            } catch (const std::exception &e) {
                if (!*alive)
                    co_return;
                AppLogger::instance().w(
                    QStringLiteral("Open update url failed: %1").arg(url.toString(QUrl::FullyEncoded)), e);
            }
            // Tested after each wait, before the loop or the code below it uses self again.
            if (!*alive)
                co_return;
            if (opened)
                break;
        }
        self->isOpeningUpdate.set(false);
        if (!opened)
            showAppSnackbar(AppNav::shellPaneContext(), trKey(QStringLiteral("upgrade.openStoreFailed")));
    }(this));
    return *m_opening;
}

// Limits the value to 0..1 for the progress display, and gives 0 when there is no download
// service.
double AppVersionController::androidApkDownloadProgress() const
{
    return m_apk ? std::clamp(m_apk->progress(), 0.0, 1.0) : 0.0;
}

// Empty while there is no service or no label. The percentage is added only once progress is above
// zero and is rounded: 0.456 gives 46%.
QString AppVersionController::androidApkProgressLabel() const
{
    if (!m_apk || m_apk->progressLabel().isEmpty())
        return {};
    QString label = trKey(m_apk->progressLabel());
    if (m_apk->progress() > 0)
        label += QStringLiteral(" %1%").arg(std::lround(m_apk->progress() * 100));
    return label;
}

// Expects a translation key, not finished text; the title is the same for each outcome of the
// manual check.
void AppVersionController::toast(const QString &key)
{
    SnackbarOptions options;
    options.title = trKey(QStringLiteral("settings.checkUpdate"));
    options.closePrevious = true;
    showAppSnackbar(AppNav::shellPaneContext(), trKey(key), options);
}
