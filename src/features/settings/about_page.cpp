#include "features/settings/about_page.h"

#include "app/config/app_info_service.h"
#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "app/main.h"
#include "app/nav/app_nav.h"
#include "app/version/app_version_controller.h"
#include "features/discover/discover_controller.h"
#include "features/settings/settings_controls.h"
#include "platform/registry.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/logger/app_logger.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/reset/app_reset_service.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

// ---- VersionLabel ----

QString VersionLabel::shortText() const
{
    return trParams(QStringLiteral("settings.about.version"), {{QStringLiteral("version"), version}});
}

// Adds the build number to the version, for example 2.1.0 and 45. rebuild() picks this form while
// developer mode is on.
QString VersionLabel::fullText() const
{
    return trParams(
        QStringLiteral("settings.about.versionFull"),
        {{QStringLiteral("version"), version}, {QStringLiteral("build"), QString::number(build)}});
}

// ---- FitTextLabel ----

FitTextLabel::FitTextLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font)
    , m_color(color)
{
    // Ignored lets the layout make the label narrower than its text, so a long line does not widen
    // the page; paintEvent() shrinks the text instead.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize FitTextLabel::sizeHint() const
{
    const QFontMetrics fm(m_font);
    return {fm.horizontalAdvance(m_text), fm.height() + 2};
}

void FitTextLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double natural = QFontMetricsF(m_font).horizontalAdvance(m_text);
    // Shrinks but does not enlarge: text 400 wide in a label of 300 is drawn at 0.75, text 200
    // wide stays at 1.0.
    const double scale = natural > width() && natural > 0 ? width() / natural : 1.0;
    p.setPen(m_color);
    p.setFont(m_font);
    // The origin moves to the middle before scaling, so the text shrinks towards the centre. In
    // the other order the shift itself would be scaled and the text would sit off centre.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    // The rectangle is centred on the moved origin and uses the unscaled text width, since the
    // painter's scale applies to it as well. One unit of slack on either side keeps rounding from
    // clipping the text.
    p.drawText(QRectF(-natural / 2 - 1, -height() / 2.0, natural + 2, height()), Qt::AlignCenter, m_text);
}

// ---- the page ----

namespace {

// The logo, drawn from the application's vector artwork.
class AboutLogo : public QWidget
{
public:
    explicit AboutLogo(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("about-logo"));
        setFixedSize(88, 88);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The vector artwork is rendered into the widget's rectangle at paint time, so it is drawn
        // at the screen's own resolution.
        QSvgRenderer logo(QStringLiteral(":/app/icons/logo.svg"));
        logo.render(&p, QRectF(rect()));
    }
};

} // namespace

AboutPage::AboutPage(QWidget *parent)
    : SettingsPage(QStringLiteral("about-page"), QStringLiteral("settings.about"), parent)
    , m_dev(qk::Registry::instance().tryFind<DevModeService>())
{
    // The service may not be registered. m_dev is then null, menuRows() stops after its common
    // rows, and the developer actions return finished futures without doing anything.
    if (m_dev) {
        // A developer value shown on the page needs a listener here, or its row can go on showing
        // the old state until something else causes a rebuild.
        auto queue = [this] { queueRebuild(); };
        m_workers << m_dev->enabled.listen(this, queue) << m_dev->langTagEnabled.listen(this, queue)
                  << m_dev->daiTagEnabled.listen(this, queue)
                  << m_dev->translateEpisodeEnabled.listen(this, queue)
                  << m_dev->audioProxyEnabled.listen(this, queue)
                  << m_dev->queueSyncEnabled.listen(this, queue) << m_dev->chartStorefront.listen(this, queue)
                  << m_dev->debugToken.listen(this, queue);
    }
    rebuildNow();
}

AboutPage::~AboutPage()
{
    *m_alive = false;
}

bool AboutPage::eventFilter(QObject *watched, QEvent *event)
{
    // A tap counts when the left button is released. The event still goes on to the base class, so
    // counting it does not swallow it.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // rebuild() replaces both label pointers, so a release on a label from an earlier build is
        // not counted.
        if (watched == m_version)
            handleVersionTap();
        else if (watched == m_appName)
            handleAppNameTap();
    }
    return SettingsPage::eventFilter(watched, event);
}

void AboutPage::rebuild()
{
    const ViewTheme t = ViewTheme::current();
    QVBoxLayout *col = column();
    col->addSpacing(12);
    auto *logo = new AboutLogo;
    col->addWidget(logo, 0, Qt::AlignHCenter);
    col->addSpacing(12);
    m_appName =
        settingsLabel(trKey(QStringLiteral("app.name")),
                      TextStyles::font(TextStyles::Role::headlineSmall, QFont::Bold), t.scheme.onSurface);
    m_appName->setObjectName(QStringLiteral("about-app-name"));
    m_appName->setContentsMargins(10, 4, 10, 4);
    // The label is created anew by each rebuild and needs the filter again, as does the version
    // label below. The tap counters belong to the page, so a rebuild in the middle of the gesture
    // does not lose the count.
    m_appName->installEventFilter(this);
    col->addWidget(m_appName, 0, Qt::AlignHCenter);
    const AppInfoService &info = AppInfoService::instance();
    const VersionLabel version{info.versionName(), info.buildNumber()};
    const bool full = m_dev && m_dev->enabled.value();
    m_version = settingsLabel(full ? version.fullText() : version.shortText(),
                              TextStyles::font(TextStyles::Role::bodyMedium), t.onSurfaceVariant());
    m_version->setObjectName(QStringLiteral("about-version"));
    m_version->setContentsMargins(10, 4, 10, 4);
    m_version->installEventFilter(this);
    col->addWidget(m_version, 0, Qt::AlignHCenter);
    col->addSpacing(24);
    m_menu = new SettingsGroup(menuRows());
    m_menu->setObjectName(QStringLiteral("about-menu"));
    col->addWidget(m_menu);
    // The footer stands at the bottom edge when the content is shorter than the view.
    col->addStretch(1);
    col->addSpacing(24);
    auto *privacy =
        settingsTextButton(trKey(QStringLiteral("settings.about.privacyPolicy")), t.scheme.primary);
    privacy->setObjectName(QStringLiteral("about-privacy-policy"));
    connect(privacy, &QPushButton::clicked, this, [] { openPrivacyPolicy(); });
    col->addWidget(privacy, 0, Qt::AlignHCenter);
    auto *copyright = new FitTextLabel(trKey(QStringLiteral("settings.about.copyright")),
                                       TextStyles::font(TextStyles::Role::bodySmall), t.onSurfaceVariant());
    copyright->setObjectName(QStringLiteral("about-copyright"));
    col->addWidget(copyright);
}

QList<QWidget *> AboutPage::menuRows()
{
    QList<QWidget *> rows;
    rows << settingsRow(SettingsGlyph::circularArrows, QStringLiteral("settings.checkUpdate"),
                        "about-check-update", nullptr, [this](QWidget *) { checkForUpdate(); });
    rows << settingsRow(SettingsGlyph::documentPlain, QStringLiteral("settings.about.filingInfo"),
                        "about-filing-info", nullptr,
                        [this](QWidget *) { openInSettingsTab(QStringLiteral("/settings/filing-info")); });
    rows << settingsRow(SettingsGlyph::document, QStringLiteral("copyright.title"), "about-copyright-info",
                        nullptr,
                        [this](QWidget *) { openInSettingsTab(QStringLiteral("/settings/copyright-info")); });
    // The rows above are shown to everyone. Past this point m_dev is known to be non-null, which
    // the direct reads of its values below rely on.
    if (!m_dev || !m_dev->enabled.value())
        return rows;
    DevModeService *dev = m_dev;
    rows << settingsRow(SettingsGlyph::documentSearch, QStringLiteral("appLog.title"), "about-app-log",
                        nullptr,
                        [this](QWidget *) { openInSettingsTab(QStringLiteral("/settings/app-log")); });
    rows << settingsRow(SettingsGlyph::info, QStringLiteral("settings.appInfo"), "about-app-info", nullptr,
                        [this](QWidget *) { openInSettingsTab(QStringLiteral("/settings/app-info")); });
    rows << settingsRow(SettingsGlyph::textBadgeCheck, QStringLiteral("subtitleCorrection.review.title"),
                        "about-subtitle-corrections", nullptr, [this](QWidget *) {
                            openInSettingsTab(QStringLiteral("/settings/subtitle-corrections"));
                        });
    rows << settingsRow(SettingsGlyph::eyeSlash, QStringLiteral("takedown.manage.title"), "about-takedowns",
                        nullptr,
                        [this](QWidget *) { openInSettingsTab(QStringLiteral("/settings/takedowns")); });
    // The label shows the storefront at build time; after a tap the new value reaches it through
    // the listener in the constructor and the rebuild that follows.
    rows << settingsRow(SettingsGlyph::flag, QStringLiteral("devMode.chartStorefront"),
                        "about-chart-storefront", new SettingsTrailingLabel(dev->chartStorefront.value()),
                        [this](QWidget *) { (void)cycleChartStorefront(); });
    // Ties a switch's value to the member function that changes it, so one loop can build the
    // tiles. A new switch needs an entry in the table and a listener in the constructor.
    struct Switch
    {
        SettingsGlyph icon;
        const char *titleKey;
        const char *subtitleKey;
        const char *key;
        qk::Rx<bool> *value;
        qk::Future<void> (DevModeService::*set)(bool);
    };
    const Switch switches[] = {
        {SettingsGlyph::tag, "devMode.langTag.alwaysOn", nullptr, "about-lang-tag", &dev->langTagEnabled,
         &DevModeService::setLangTagEnabled},
        {SettingsGlyph::waveform, "devMode.daiTag.alwaysOn", nullptr, "about-dai-tag", &dev->daiTagEnabled,
         &DevModeService::setDaiTagEnabled},
        {SettingsGlyph::globe, "devMode.translate.alwaysOn", "devMode.translate.desc", "about-translate",
         &dev->translateEpisodeEnabled, &DevModeService::setTranslateEpisodeEnabled},
        {SettingsGlyph::cloud, "devMode.audioProxy", "devMode.audioProxy.desc", "about-audio-proxy",
         &dev->audioProxyEnabled, &DevModeService::setAudioProxyEnabled},
        {SettingsGlyph::cloudUp, "devMode.queueSync", "devMode.queueSync.desc", "about-queue-sync",
         &dev->queueSyncEnabled, &DevModeService::setQueueSyncEnabled},
    };
    QPointer<DevModeService> guarded(dev);
    for (const Switch &s : switches) {
        // Copied out of the table because the callback runs after switches has gone out of scope;
        // capturing s by reference would leave it dangling. The QPointer covers the case that the
        // service is deleted before the tile.
        auto set = s.set;
        auto *tile = makeSettingsSwitchTile(s.icon, trKey(QString::fromLatin1(s.titleKey)), s.value->value(),
                                            [guarded, set](bool on) {
                                                // Calls the chosen setter through the member
                                                // pointer. Its future is dropped, so the tap does
                                                // not wait for the setter to finish.
                                                if (guarded)
                                                    (void)(guarded.data()->*set)(on);
                                            });
        tile->setObjectName(QString::fromLatin1(s.key));
        // The two tag switches have a null subtitle key, which must not reach the translation.
        if (s.subtitleKey)
            tile->setSubtitle(trKey(QString::fromLatin1(s.subtitleKey)));
        rows << tile;
    }
    // Tells whether a token is set without putting its value on the page.
    rows << settingsRow(SettingsGlyph::shieldLock, QStringLiteral("devMode.debugToken"), "about-debug-token",
                        new SettingsTrailingLabel(trKey(dev->debugToken.value().isEmpty()
                                                            ? QStringLiteral("devMode.debugToken.unset")
                                                            : QStringLiteral("devMode.debugToken.set"))),
                        [this](QWidget *) { (void)editDebugToken(); });
    // The tapped row is handed on, so that the popover opens with the row as its context and not
    // the whole page.
    rows << settingsRow(SettingsGlyph::globe, QStringLiteral("devMode.env"), "about-environment",
                        new SettingsTrailingLabel(AppEnv::selected().name()),
                        [this](QWidget *row) { (void)editEnvironment(row); });
    return rows;
}

void AboutPage::openInSettingsTab(const QString &route)
{
    AppNav::pushInTab(route, AppNav::kSettingsNav);
}

void AboutPage::openPrivacyPolicy()
{
    (void)AppNav::openWebView(trKey(QStringLiteral("settings.about.privacyPolicy")),
                              localizedPrivacyPolicyUrl());
}

void AboutPage::handleVersionTap()
{
    // If kGestureTaps were 7, six taps would just count and the seventh would go on. The counter
    // is cleared before the toggle, so the next one needs the full number of taps again.
    if (++m_versionTaps < kGestureTaps)
        return;
    m_versionTaps = 0;
    (void)toggleDevMode();
}

qk::Future<void> AboutPage::toggleDevMode()
{
    if (!m_dev)
        return qk::Future<void>::ready();
    const qk::Future<bool> toggled = m_dev->toggle();
    // The toggle can finish after the page has closed. m_alive is destroyed with the page, so an
    // expired pointer tells the callback to keep away from this.
    std::weak_ptr<bool> alive = m_alive;
    qk::Promise<void> done;
    // The callback holds its own copy of toggled to read the outcome. Success shows the new state
    // and an error shows no toast, but done is set either way, so a caller waiting on the returned
    // future is not left hanging.
    toggled.onFinished([this, toggled, alive, done] {
        if (!alive.expired() && !toggled.hasError())
            showSettingsToast(this, QStringLiteral("settings.about"),
                              trKey(toggled.result() ? QStringLiteral("devMode.enabled")
                                                     : QStringLiteral("devMode.disabled")));
        done.setValue();
    });
    return done.future();
}

void AboutPage::handleAppNameTap()
{
    // Taps while a reset runs are not counted.
    if (m_resetting)
        return;
    if (++m_appNameTaps < kGestureTaps)
        return;
    m_appNameTaps = 0;
    (void)showResetConfirmDialog();
}

qk::Future<void> AboutPage::showResetConfirmDialog()
{
    auto *minor = qk::Registry::instance().require<MinorModeService>();
    // While minor mode is on the reset is refused before the question is asked, and the caller
    // gets a future that is already finished.
    if (minor && minor->isEnabled.value()) {
        showSettingsToast(this, QStringLiteral("reset.title"),
                          trKey(QStringLiteral("reset.minorModeBlocked")), 3000);
        return qk::Future<void>::ready();
    }
    ConfirmDialogOptions options;
    options.title = trKey(QStringLiteral("reset.title"));
    options.destructive = true;
    const qk::Future<bool> asked = showConfirmDialog(this, trKey(QStringLiteral("reset.confirm")),
                                                     trKey(QStringLiteral("reset.message")), options);
    std::weak_ptr<bool> alive = m_alive;
    qk::Promise<void> done;
    // A closed page, a failed dialog and a "no" are treated alike: nothing is reset. The expiry
    // test comes first because performReset() is called on the page.
    asked.onFinished([this, asked, alive, done] {
        if (alive.expired() || asked.hasError() || !asked.result()) {
            done.setValue();
            return;
        }
        // done is set when the reset ends, so the returned future covers the whole path from the
        // question to the outcome.
        const qk::Future<void> reset = performReset();
        reset.onFinished([done] { done.setValue(); });
    });
    return done.future();
}

qk::Future<void> AboutPage::performReset()
{
    // Set before the coroutine starts, so handleAppNameTap() ignores further taps from here on.
    m_resetting = true;
    // The page is passed as a parameter and not captured. Parameters are copied into the coroutine
    // frame, while captures belong to the lambda object, which is gone after this statement
    // although the coroutine may still be waiting. The QPointer reads null if the page is deleted
    // in between.
    return qk::toFuture([](QPointer<AboutPage> self) -> QCoro::Task<void> {
        AppLogger::instance().i(QStringLiteral("App reset requested from about app name"));
        std::exception_ptr failure;
        bool restarted = false;
        try {
            auto &registry = qk::Registry::instance();
            // Owns a service made for this one reset when none is registered. It is declared ahead
            // of the awaits in the same block, so the object outlives the running resetAll().
            std::unique_ptr<AppResetService> own;
            AppResetService *reset = registry.tryFind<AppResetService>();
            if (!reset) {
                own = std::make_unique<AppResetService>();
                reset = own.get();
            }
            const qk::Future<void> wiped = reset->resetAll(false);
            co_await wiped;
            AppLogger::instance().i(QStringLiteral("App reset done, restarting"));
            // Reached when the wipe went through; an exception from resetAll() skips the restart
            // and goes to the handler.
            const qk::Future<bool> restart = app::tryRestartApp();
            restarted = co_await restart;
        } catch (...) {
            // Kept for the code after the handler, which logs it and chooses the toast by it.
            failure = std::current_exception();
        }
        // m_resetting stays true on this path, so taps cannot begin a second reset while the
        // application restarts.
        if (restarted)
            co_return;
        if (failure)
            AppLogger::instance().w(QStringLiteral("App reset failed"), errorTextOf(failure));
        // The page may have closed during the awaits. The failure is logged before this test, so
        // it is recorded even then.
        if (!self)
            co_return;
        // Two cases arrive here: something threw, or the data is wiped but the restart did not
        // happen. The second asks the user to restart by hand. In both, taps on the name count
        // again.
        self->m_resetting = false;
        showSettingsToast(
            self, QStringLiteral("reset.title"),
            trKey(failure ? QStringLiteral("reset.failed") : QStringLiteral("reset.manualRestart")), 3000);
    }(QPointer<AboutPage>(this)));
}

void AboutPage::checkForUpdate()
{
    // Without a version controller no check can run, and the user gets the failure toast instead
    // of a tap with no response.
    if (auto *version = AppVersionController::to()) {
        (void)version->checkUpdateManually();
        return;
    }
    showSettingsToast(this, QStringLiteral("settings.checkUpdate"),
                      trKey(QStringLiteral("settings.checkUpdate.failed")), 3000);
}

qk::Future<void> AboutPage::cycleChartStorefront()
{
    if (!m_dev)
        return qk::Future<void>::ready();
    const qk::Future<QString> cycled = m_dev->cycleChartStorefront();
    qk::Promise<void> done;
    // The callback does not use the page, so it needs no check that the page still exists. The
    // discover controller is looked up once the change is done and may be absent, in which case
    // there is nothing to invalidate.
    cycled.onFinished([cycled, done] {
        // The charts follow the new storefront.
        if (!cycled.hasError())
            if (auto *discover = qk::Registry::instance().tryFind<DiscoverController>())
                discover->invalidateCharts();
        done.setValue();
    });
    return done.future();
}

qk::Future<void> AboutPage::editDebugToken()
{
    if (!m_dev)
        return qk::Future<void>::ready();
    const qk::Future<std::optional<QString>> edited = showDebugTokenDialog(this, m_dev->debugToken.value());
    // Held apart from the page, so a token that was entered is saved even if the page has closed
    // in the meantime.
    QPointer<DevModeService> dev(m_dev);
    qk::Promise<void> done;
    edited.onFinished([edited, dev, done] {
        // nullopt stands for a cancelled dialog. A field that was emptied and then saved is still
        // an answer and is passed to setDebugToken().
        if (!edited.hasError() && edited.result() && dev) {
            const qk::Future<void> saved = dev->setDebugToken(*edited.result());
            saved.onFinished([done] { done.setValue(); });
            // Leaves early so that done is set when saving ends, not as soon as it has begun.
            return;
        }
        done.setValue();
    });
    return done.future();
}

qk::Future<void> AboutPage::editEnvironment(QWidget *row)
{
    // Goes through picking, confirming, saving and restarting in that order, and a refusal at
    // either question ends it with nothing changed. As in performReset(), the pointers are
    // parameters so that they live in the coroutine frame.
    return qk::toFuture([](QPointer<AboutPage> self, QPointer<QWidget> row) -> QCoro::Task<void> {
        // Without a row the page itself serves as the popover's context.
        const qk::Future<std::optional<AppEnv>> shown =
            showEnvironmentPopover(row ? row.data() : self.data());
        const std::optional<AppEnv> picked = co_await shown;
        // Picking the environment that is already selected ends here without a question. The page
        // is tested as well, because the confirmation dialog opens on it.
        if (!picked || *picked == AppEnv::selected() || !self)
            co_return;
        ConfirmDialogOptions options;
        options.title = trKey(QStringLiteral("devMode.env"));
        const QString name = trKey(QStringLiteral("devMode.env.") + picked->name());
        const qk::Future<bool> asked = showConfirmDialog(
            self, trKey(QStringLiteral("common.confirm")),
            trParams(QStringLiteral("devMode.env.confirmRestart"), {{QStringLiteral("env"), name}}), options);
        const bool confirmed = co_await asked;
        if (!confirmed)
            co_return;
        // Saving is awaited before the restart, so the application does not go down ahead of the
        // stored choice. The page is not needed for these steps, so closing it after confirming
        // does not stop them.
        const qk::Future<void> saved = AppEnv::save(*picked);
        co_await saved;
        AppLogger::instance().i(QStringLiteral("[DevMode] env switched to ") + picked->name() +
                                QStringLiteral(", restart"));
        const qk::Future<bool> restart = app::tryRestartApp();
        const bool restarted = co_await restart;
        // The choice is stored at this point; the toast tells the user that it takes a restart by
        // hand.
        if (!restarted && self)
            showSettingsToast(self, QStringLiteral("devMode.env"),
                              trKey(QStringLiteral("devMode.env.manualRestart")), 3000);
    }(QPointer<AboutPage>(this), QPointer<QWidget>(row)));
}

// ---- the environment popover and the debug-token dialog ----

qk::Future<std::optional<AppEnv>> showEnvironmentPopover(QWidget *context)
{
    AdaptivePopoverOptions options;
    options.backgroundColor = ViewTheme::current().tokens.surface;
    const qk::Future<QVariant> shown = showAdaptivePopover(
        context,
        [](OverlayRoute &route) -> QWidget * {
            const ViewTheme t = ViewTheme::current();
            auto *sheet = new QWidget;
            sheet->setObjectName(QStringLiteral("environment-popover"));
            auto *col = new QVBoxLayout(sheet);
            col->setContentsMargins(8, 18, 8, 10);
            col->setSpacing(0);
            auto *title = settingsLabel(trKey(QStringLiteral("devMode.env")),
                                        TextStyles::font(TextStyles::Role::titleMedium, QFont::Bold),
                                        t.scheme.onSurface, sheet);
            title->setContentsMargins(14, 0, 14, 10);
            col->addWidget(title);
            QList<QWidget *> entries;
            // Guards the tap handlers: a tap that arrives after the route has been deleted does
            // nothing.
            QPointer<OverlayRoute> owner(&route);
            for (AppEnv env : AppEnv::values()) {
                const bool running = env == AppEnv::selected();
                auto *entry = new SettingsTile(running ? SettingsGlyph::checkmark : SettingsGlyph::none,
                                               trKey(QStringLiteral("devMode.env.") + env.name()));
                entry->setObjectName(QStringLiteral("environment-") + env.name());
                entry->setSubtitle(env.apiBaseUrl());
                entry->setTrailing(new QWidget);
                if (running) {
                    QFont bold = entry->titleLabel()->font();
                    bold.setBold(true);
                    entry->titleLabel()->setFont(bold);
                    QPalette pal = entry->titleLabel()->palette();
                    pal.setColor(QPalette::WindowText, t.tokens.accent);
                    entry->titleLabel()->setPalette(pal);
                }
                // The answer travels as a number and is turned back by position in
                // AppEnv::values(), so int(member()) must equal the environment's position there.
                // Reordering one without the other would select a different environment from the
                // one tapped.
                const int index = int(env.member());
                entry->setOnTap([owner, index] {
                    if (owner)
                        owner->pop(index);
                });
                entries << entry;
            }
            col->addWidget(new SettingsGroup(entries, sheet));
            return sheet;
        },
        380, options);
    qk::Promise<std::optional<AppEnv>> picked;
    shown.onFinished([shown, picked] {
        const QVariant v = shown.hasError() ? QVariant() : shown.result();
        // isValid() has to be tested, since an invalid QVariant, used above for an error, converts
        // to 0 and would pass for the first environment. With three environments 0 to 2 are
        // accepted, while -1 or 3 gives nullopt.
        if (!v.isValid() || v.toInt() < 0 || v.toInt() >= int(AppEnv::values().size())) {
            picked.setValue(std::nullopt);
            return;
        }
        picked.setValue(AppEnv::values()[size_t(v.toInt())]);
    });
    return picked.future();
}

namespace {

// Lets the developer edit the token and answers by closing its route: Save and Enter pop the text,
// Cancel pops an invalid QVariant. showDebugTokenDialog() tells the two apart by validity.
class DebugTokenCard : public QWidget
{
public:
    DebugTokenCard(OverlayRoute &route, const QString &current)
    {
        setObjectName(QStringLiteral("debug-token-dialog"));
        const ViewTheme t = ViewTheme::current();
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(24, 22, 24, 18);
        col->setSpacing(14);
        col->addWidget(settingsLabel(trKey(QStringLiteral("devMode.debugToken")),
                                     TextStyles::font(TextStyles::Role::titleLarge, QFont::DemiBold),
                                     t.scheme.onSurface, this));
        auto *fieldRow = new QHBoxLayout;
        auto *field = new QLineEdit(current, this);
        field->setObjectName(QStringLiteral("debug-token-field"));
        field->setPlaceholderText(QStringLiteral("X-Internal-Debug-Token"));
        // A credential: shown as dots unless the developer asks to see it.
        field->setEchoMode(QLineEdit::Password);
        field->setMinimumHeight(40);
        auto *reveal = new QToolButton(this);
        reveal->setObjectName(QStringLiteral("debug-token-reveal"));
        reveal->setCheckable(true);
        reveal->setCursor(Qt::PointingHandCursor);
        reveal->setIcon(
            QIcon(Glyphs::pixmap(SettingsGlyph::eyeSlash, 20, t.onSurfaceVariant(), devicePixelRatioF())));
        reveal->setAccessibleName(QStringLiteral("show"));
        // Just the echo mode changes, so the text and edits not yet saved stay as they are.
        connect(reveal, &QToolButton::toggled, field,
                [field](bool on) { field->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
        fieldRow->addWidget(field, 1);
        fieldRow->addWidget(reveal);
        col->addLayout(fieldRow);
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        auto *cancel = settingsTextButton(trKey(QStringLiteral("common.cancel")), t.onSurfaceVariant(), this);
        cancel->setObjectName(QStringLiteral("debug-token-cancel"));
        auto *save = settingsFilledButton(trKey(QStringLiteral("common.save")), t.scheme.primary,
                                          t.scheme.onPrimary, this);
        save->setObjectName(QStringLiteral("debug-token-save"));
        actions->addWidget(cancel);
        actions->addWidget(save);
        col->addLayout(actions);
        QPointer<OverlayRoute> r(&route);
        connect(cancel, &QPushButton::clicked, this, [r] {
            if (r)
                r->pop(QVariant());
        });
        // Shared by the Save button and the Enter key. A QVariant that holds an empty string is
        // still valid, so saving a cleared field differs from cancelling.
        auto submit = [r, field] {
            if (r)
                r->pop(QVariant(field->text()));
        };
        connect(save, &QPushButton::clicked, this, submit);
        connect(field, &QLineEdit::returnPressed, this, submit);
        // Queued so that it runs from the event loop after the constructor has returned; the card
        // has no parent yet and is not part of the dialog. qOverload<>() selects the setFocus()
        // that takes no argument.
        QMetaObject::invokeMethod(field, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
    }
    QSize sizeHint() const override { return {380, layout()->totalHeightForWidth(380)}; }
};

} // namespace

qk::Future<std::optional<QString>> showDebugTokenDialog(QWidget *context, const QString &current)
{
    // current is captured by value, so the builder has its own copy and does not depend on the
    // caller's string staying alive.
    const qk::Future<QVariant> closed = showPaneDialog(
        context, [current](OverlayRoute &route) -> QWidget * { return new DebugTokenCard(route, current); });
    qk::Promise<std::optional<QString>> answer;
    closed.onFinished([closed, answer] {
        // An error is turned into an invalid value and so counts as cancelled, which leaves the
        // stored token untouched in editDebugToken().
        const QVariant v = closed.hasError() ? QVariant() : closed.result();
        answer.setValue(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
    });
    return answer.future();
}
