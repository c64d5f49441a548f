/*
 * Shows the settings tab: the account card, the groups of rows and the actions behind them.
 * SettingsTab observes the services and rebuilds its whole column from their current values, at
 * most once per turn of the event loop for queued changes. Taps go to SettingsTabState or straight
 * to AppNav; the state object opens a sheet or dialog and writes the pick to the owning service. A
 * row's label is not updated by the pick itself: the service's observable changes, and the rebuild
 * it queues shows the new value.
 */
#include "features/settings/settings_tab.h"

#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/sign_in_gate.h"
#include "app/theme/app_theme.h"
#include "features/settings/account_links_provider.h"
#include "features/settings/settings_account_card.h"
#include "features/settings/settings_controls.h"
#include "features/settings/theme_sheet.h"
#include "features/settings/window_close_dialog.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/auth_controller.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/window_close/window_close_service.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/settings_rows.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int kGroupGap = 16;

// A locale other than English or Japanese is labelled as Chinese, whatever its language.
QString languageKeyFor(const QLocale &locale)
{
    const QString code = QLocale::languageToCode(locale.language());
    if (code == QLatin1String("en"))
        return QStringLiteral("language.en");
    if (code == QLatin1String("ja"))
        return QStringLiteral("language.ja");
    return QStringLiteral("language.zh");
}

} // namespace

// ---- SettingsTabState ----

SettingsTabState::SettingsTabState(SettingsTab *tab)
    : QObject(tab)
    , m_tab(tab)
{
    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(kScrollToTopMs);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    // The animation only produces numbers; this moves the scroll bar to each of them, as long as
    // the tab and its list exist.
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_tab && m_tab->list())
            m_tab->list()->verticalScrollBar()->setValue(v.toInt());
    });
}

// Animates from the present position to the top. With animations off, or at the top already, the
// bar is set directly.
void SettingsTabState::scrollToTop()
{
    if (!m_tab || !m_tab->list())
        return;
    QScrollBar *bar = m_tab->list()->verticalScrollBar();
    // A run still in progress is stopped first, or its next value would move the bar again after
    // the jump below. A second call halfway, say at 300 of 600, then starts afresh from 300 with
    // the full duration.
    m_scroll->stop();
    if (!qk::Navigator::animationsEnabled() || bar->value() == bar->minimum()) {
        bar->setValue(bar->minimum());
        return;
    }
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(bar->minimum());
    m_scroll->start();
}

// There are three ways on: without an auth controller the login page is pushed on the root
// navigator, a guest goes through the sign-in gate, and a signed-in user gets the profile page
// inside the settings tab.
void SettingsTabState::openAccount()
{
    auto *auth = AuthController::to();
    if (!auth) {
        if (qk::Navigator *root = qk::Navigator::root())
            root->pushNamed(QStringLiteral("/login"));
        return;
    }
    if (!auth->isLoggedIn()) {
        (void)requireLogin();
        return;
    }
    AppNav::pushInTab(QStringLiteral("/settings/profile"), AppNav::kSettingsNav, {}, true);
}

void SettingsTabState::openPlaybackSettings()
{
    AppNav::pushInTab(QStringLiteral("/playback-settings"), AppNav::kSettingsNav, {}, true);
}

// Offers "system" and then each supported locale, and applies the pick. The returned future
// completes once the sheet is done and the pick was handed over; it does not wait for the
// controller to finish the change, and it completes also when nothing was picked.
qk::Future<void> SettingsTabState::pickAppLanguage(QWidget *row)
{
    auto *localization = qk::Registry::instance().tryFind<LocalizationController>();
    if (!localization)
        return qk::Future<void>::ready();
    const bool follows = localization->followsSystem.value();
    QList<SettingsOption<QString>> options;
    options.append({trKey(QStringLiteral("language.system")), follows, QStringLiteral("system")});
    for (const QLocale &locale : LocalizationService::supportedLocales()) {
        const QString tag = LocalizationService::localeToTag(locale);
        // While the system is followed no locale is marked, even though one is in force, so just
        // the "system" entry is selected. With Japanese chosen by hand the Japanese entry is
        // marked and "system" is not.
        const bool selected =
            !follows && LocalizationService::localeToTag(localization->locale.value()) == tag;
        options.append({trKey(languageKeyFor(locale)), selected, tag});
    }
    const qk::Future<std::optional<QString>> picked =
        showSettingsOptionSheet(row, options, trKey(QStringLiteral("settings.appLanguage")));
    qk::Promise<void> done;
    // The sheet can stay open for long, so the controller is held by a guarded pointer and tested
    // again before the write.
    QPointer<LocalizationController> guarded(localization);
    picked.onFinished([picked, guarded, done] {
        // A failed sheet is treated as one without a pick; testing hasError() first keeps result()
        // from being read after a failure.
        const std::optional<QString> value = picked.hasError() ? std::nullopt : picked.result();
        if (value && guarded) {
            if (*value == QLatin1String("system"))
                (void)guarded->followSystem();
            else
                (void)guarded->setLocale(LocalizationService::localeFromTag(*value));
        }
        done.setValue();
    });
    return done.future();
}

qk::Future<void> SettingsTabState::showThemeSheet(QWidget *row)
{
    auto *theme = qk::Registry::instance().tryFind<AppThemeController>();
    if (!theme)
        return qk::Future<void>::ready();
    // The leading colons are needed: inside this member its own name hides the free function. The
    // sheet is given the controller itself, so its result is not used here, and the future
    // completes however the sheet ended.
    const qk::Future<QVariant> shown = ::showThemeSheet(row, theme);
    qk::Promise<void> done;
    shown.onFinished([done] { done.setValue(); });
    return done.future();
}

// Offers the two native languages the service names. If the stored value is neither of them, no
// option is marked, although the row in rebuild() then reads as Chinese. As with the application
// language, the future does not wait for the write.
qk::Future<void> SettingsTabState::pickNativeLang(QWidget *row)
{
    auto *language = qk::Registry::instance().tryFind<LanguageSettingsService>();
    if (!language)
        return qk::Future<void>::ready();
    const QString current = language->nativeLang.value();
    const QString zh = QString::fromLatin1(LanguageSettingsService::kZhHans);
    const QString ja = QString::fromLatin1(LanguageSettingsService::kJa);
    const QList<SettingsOption<QString>> options = {
        {trKey(QStringLiteral("language.zh")), current == zh, zh},
        {trKey(QStringLiteral("language.ja")), current == ja, ja},
    };
    const qk::Future<std::optional<QString>> picked =
        showSettingsOptionSheet(row, options, trKey(QStringLiteral("settings.nativeLanguage")),
                                trKey(QStringLiteral("settings.nativeLanguage.hint")));
    qk::Promise<void> done;
    QPointer<LanguageSettingsService> guarded(language);
    picked.onFinished([picked, guarded, done] {
        const std::optional<QString> value = picked.hasError() ? std::nullopt : picked.result();
        // Re-picking the language in force writes nothing.
        if (value && guarded && *value != guarded->nativeLang.value())
            (void)guarded->setNativeLang(*value);
        done.setValue();
    });
    return done.future();
}

qk::Future<void> SettingsTabState::pickWindowClose(QWidget *row)
{
    auto *windowClose = WindowCloseService::to();
    if (!windowClose)
        return qk::Future<void>::ready();
    // effective() is what marks the option, the same value the row's label shows, so the sheet and
    // the row agree.
    const WindowCloseBehavior current = windowClose->effective();
    const QList<SettingsOption<WindowCloseBehavior>> options = {
        {windowCloseLabel(WindowCloseBehavior::tray), current == WindowCloseBehavior::tray,
         WindowCloseBehavior::tray},
        {windowCloseLabel(WindowCloseBehavior::quit), current == WindowCloseBehavior::quit,
         WindowCloseBehavior::quit},
    };
    const qk::Future<std::optional<WindowCloseBehavior>> picked =
        showSettingsOptionSheet(row, options, trKey(QStringLiteral("windowClose.title")));
    qk::Promise<void> done;
    picked.onFinished([picked, done] {
        const std::optional<WindowCloseBehavior> value = picked.hasError() ? std::nullopt : picked.result();
        // Any pick is written again, the one in force included: the host hears it once more.
        if (auto *service = WindowCloseService::to(); value && service)
            (void)service->setBehavior(*value);
        done.setValue();
    });
    return done.future();
}

// Asks, stops playback, then logs out. The returned future ends normally when the user declines
// and also when stopping or logging out fails, since the failure is caught, logged and shown as a
// toast.
qk::Future<void> SettingsTabState::confirmLogout()
{
    // The tab comes in as a parameter and not as a capture: parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, which is gone after the first
    // suspension. QPointer turns null if the tab is destroyed during a wait.
    return qk::toFuture([](QPointer<SettingsTab> tab) -> QCoro::Task<void> {
        ConfirmDialogOptions options;
        options.title = trKey(QStringLiteral("auth.logout"));
        options.destructive = true;
        const qk::Future<bool> asked = showConfirmDialog(
            tab, trKey(QStringLiteral("auth.logout")), trKey(QStringLiteral("auth.logoutConfirm")), options);
        const bool confirmed = co_await asked;
        // Looked up only after the dialog has closed, so a controller that went away meanwhile
        // ends the logout here instead of leaving a stale pointer.
        AuthController *auth = AuthController::to();
        if (!confirmed || !auth)
            co_return;
        std::exception_ptr failure;
        // One try block spans both steps, so if stop() fails, logout() is not called, the session
        // stays and the user gets the toast.
        try {
            // The position is saved and playback ends before the session goes.
            if (auto *player = AudioPlayerService::to()) {
                const qk::Future<void> stopped = player->stop();
                co_await stopped;
            }
            const qk::Future<void> out = auth->logout();
            co_await out;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        // The log entry is written in any case; the toast needs the tab as its context and is left
        // out when that is gone.
        AppLogger::instance().w(QStringLiteral("Logout failed"), errorTextOf(failure));
        if (tab)
            showSettingsToast(tab, QStringLiteral("auth.logout"), trKey(QStringLiteral("auth.logoutFailed")),
                              3000);
    }(m_tab));
}

// ---- SettingsTab ----

SettingsTab::SettingsTab(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings-tab"));
    // Made before the first rebuild(), whose rows capture it. It is a child of the tab and
    // outlasts the rows that each rebuild throws away.
    m_state = new SettingsTabState(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("settings-tab-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(20, 24, 20, shellContentBottomInset(this));
    m_column->setSpacing(0);
    m_list->setWidget(new AdaptiveContentWidth(body));
    // Not through a style sheet, which would take over the scroll bar's drawing.
    m_list->setAutoFillBackground(false);
    // The scroll area switched its widget's fill on in setWidget(), so these calls must stay after
    // it; paintEvent() supplies the background.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->widget()->setAutoFillBackground(false);
    layout->addWidget(m_list);

    auto &registry = qk::Registry::instance();
    // The listeners share this callback. A theme choice that changes the mode, the palette and the
    // view theme in one turn therefore costs one rebuild, not three.
    auto queue = [this] { queueRebuild(); };
    // A service is observed only if it is registered by now, whereas rebuild() looks the services
    // up anew each time. One registered later gets its row at the next rebuild, but its own
    // changes do not cause one.
    if (auto *auth = AuthController::to())
        m_workers << auth->session.listen(this, queue);
    if (auto *localization = registry.tryFind<LocalizationController>())
        m_workers << localization->locale.listen(this, queue)
                  << localization->followsSystem.listen(this, queue);
    if (auto *theme = registry.tryFind<AppThemeController>())
        m_workers << theme->themeMode.listen(this, queue) << theme->palette.listen(this, queue);
    if (auto *language = registry.tryFind<LanguageSettingsService>())
        m_workers << language->nativeLang.listen(this, queue);
    if (auto *windowClose = WindowCloseService::to())
        m_workers << windowClose->behavior.listen(this, queue);
    if (auto *minor = registry.require<MinorModeService>())
        m_workers << minor->isEnabled.listen(this, queue);
    followTheme(this, queue);
    // Called directly and not queued, so the tab has its content as soon as it is constructed.
    rebuild();
}

void SettingsTab::scrollToTop()
{
    m_state->scrollToTop();
}

void SettingsTab::queueRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before rebuilding, so that a change arriving during the rebuild is queued and not
        // lost.
        m_queued = false;
        rebuild();
    });
}

// Empties the column and fills it again from the services' present values; nothing is carried over
// but the scroll position. Rows whose service is missing are left out, so the groups vary in
// length. An action must not keep a pointer to a row across a rebuild without guarding it.
void SettingsTab::rebuild()
{
    // Must be read before the column is cleared, because the range shrinks with the content and
    // takes the value with it.
    const int scrolled = m_list->verticalScrollBar()->value();
    clearLayout(m_column);
    auto &registry = qk::Registry::instance();
    const ViewTheme t = ViewTheme::current();
    // The rows capture this local and not the tab: the state object stays the same from one
    // rebuild to the next.
    SettingsTabState *state = m_state;
    AuthController *auth = AuthController::to();
    const AuthSessionPtr session = auth ? auth->session.value() : nullptr;

    auto *title = settingsLabel(trKey(QStringLiteral("settings.title")),
                                TextStyles::font(TextStyles::Role::headlineSmall, QFont::ExtraBold),
                                t.scheme.onSurface);
    title->setObjectName(QStringLiteral("settings-title"));
    title->setContentsMargins(4, 0, 4, 16);
    m_column->addWidget(title);
    m_column->addWidget(new SettingsAccountCard(auth, [state] { state->openAccount(); }));
    m_column->addSpacing(kGroupGap);

    // Group 1: how the application looks and speaks.
    QList<QWidget *> first;
    if (auto *localization = registry.tryFind<LocalizationController>())
        first << settingsRow(SettingsGlyph::globe, QStringLiteral("settings.appLanguage"),
                             "settings-app-language",
                             new SettingsTrailingLabel(trKey(localization->languageLabelKey())),
                             [state](SettingsTile *row) { (void)state->pickAppLanguage(row); });
    if (auto *theme = registry.tryFind<AppThemeController>()) {
        // A row takes a single trailing widget, so the palette swatch and the mode's label are put
        // into one container.
        auto *trailing = new QWidget;
        auto *row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *swatch = new PaletteSwatch(theme->palette.value(), 16, trailing);
        swatch->setObjectName(QStringLiteral("settings-theme-swatch"));
        row->addWidget(swatch);
        row->addWidget(new SettingsTrailingLabel(trKey(theme->themeModeLabelKey()), trailing));
        first << settingsRow(SettingsGlyph::halfCircle, QStringLiteral("settings.theme"), "settings-theme",
                             trailing, [state](SettingsTile *row) { (void)state->showThemeSheet(row); });
    }
    auto *firstGroup = new SettingsGroup(first);
    firstGroup->setObjectName(QStringLiteral("settings-group-appearance"));
    m_column->addWidget(firstGroup);
    // A guest has no links to show, so the provider is asked only with a session. It may also
    // return no section, and then neither the group nor the gap before it is added.
    auto *accountLinks = session ? registry.require<AccountLinksProvider>() : nullptr;
    if (accountLinks) {
        // Built anew on every rebuild, so a new user gets a new section.
        if (QWidget *links = accountLinks->createSection()) {
            links->setObjectName(QStringLiteral("settings-account-links"));
            // A card of its own, as every other group of rows.
            auto *group = new SettingsGroup({links});
            group->setObjectName(QStringLiteral("settings-group-account-links"));
            m_column->addSpacing(kGroupGap);
            m_column->addWidget(group);
        }
    }
    m_column->addSpacing(kGroupGap);

    // Group 2: listening and reading.
    QList<QWidget *> second;
    second << settingsRow(SettingsGlyph::speedometer, QStringLiteral("settings.playback"),
                          "settings-playback", nullptr,
                          [state](SettingsTile *) { state->openPlaybackSettings(); });
    if (auto *language = registry.tryFind<LanguageSettingsService>()) {
        // The label knows two cases: the Japanese value reads as Japanese, anything else as
        // Chinese.
        const bool ja = language->nativeLang.value() == QLatin1String(LanguageSettingsService::kJa);
        second << settingsRow(SettingsGlyph::textFormat, QStringLiteral("settings.nativeLanguage"),
                              "settings-native-language",
                              new SettingsTrailingLabel(
                                  trKey(ja ? QStringLiteral("language.ja") : QStringLiteral("language.zh"))),
                              [state](SettingsTile *row) { (void)state->pickNativeLang(row); });
    }
    second << settingsRow(SettingsGlyph::book, QStringLiteral("localDict.title"), "settings-dictionary",
                          nullptr, [](SettingsTile *) {
                              AppNav::pushInTab(QStringLiteral("/settings/local-dict"), AppNav::kSettingsNav,
                                                {}, true);
                          });
    if (auto *windowClose = WindowCloseService::to())
        second << settingsRow(SettingsGlyph::crossedSquare, QStringLiteral("windowClose.title"),
                              "settings-window-close",
                              new SettingsTrailingLabel(windowCloseLabel(windowClose->effective())),
                              [state](SettingsTile *row) { (void)state->pickWindowClose(row); });
    auto *secondGroup = new SettingsGroup(second);
    secondGroup->setObjectName(QStringLiteral("settings-group-listening"));
    m_column->addWidget(secondGroup);
    m_column->addSpacing(kGroupGap);

    // Group 3: minor mode, contact and about.
    QList<QWidget *> third;
    // The label reflects the state at build time; the listener on isEnabled in the constructor
    // keeps it current by queuing a rebuild.
    if (auto *minor = registry.require<MinorModeService>())
        third << settingsRow(
            SettingsGlyph::shield, QStringLiteral("minorMode.title"), "settings-minor-mode",
            new SettingsTrailingLabel(trKey(minor->isEnabled.value()
                                                ? QStringLiteral("minorMode.status.enabled")
                                                : QStringLiteral("minorMode.status.disabled"))),
            [](SettingsTile *) {
                AppNav::pushInTab(QStringLiteral("/settings/minor-mode"), AppNav::kSettingsNav, {}, true);
            });
    third << settingsRow(SettingsGlyph::chatBubbles, QStringLiteral("contact.title"), "settings-contact",
                         nullptr, [](SettingsTile *) {
                             AppNav::pushInTab(QStringLiteral("/settings/contact-us"), AppNav::kSettingsNav,
                                               {}, true);
                         });
    third << settingsRow(
        SettingsGlyph::info, QStringLiteral("settings.about"), "settings-about", nullptr,
        [](SettingsTile *) { AppNav::pushInTab(QStringLiteral("/about"), AppNav::kSettingsNav, {}, true); });
    auto *thirdGroup = new SettingsGroup(third);
    thirdGroup->setObjectName(QStringLiteral("settings-group-about"));
    m_column->addWidget(thirdGroup);

    // The logout row exists only with a session. Logging out changes the session observable, and
    // the rebuild that follows removes the row together with the account links.
    if (session) {
        m_column->addSpacing(kGroupGap);
        auto *logout = settingsRow(SettingsGlyph::signOut, QStringLiteral("auth.logout"), "settings-logout",
                                   nullptr, [state](SettingsTile *) { (void)state->confirmLogout(); });
        auto *group = new SettingsGroup({logout});
        group->setObjectName(QStringLiteral("settings-group-logout"));
        m_column->addWidget(group);
    }
    // Takes up the spare height, so the groups stay at the top with their natural heights when the
    // window is taller than the column.
    m_column->addStretch(1);
    // Deferred a turn so the new rows can be laid out and the range can grow back; set at once,
    // the value could be clamped to the emptied column. If the column became shorter, the bar
    // stops at its new end.
    QTimer::singleShot(0, this, [this, scrolled] { m_list->verticalScrollBar()->setValue(scrolled); });
}

void SettingsTab::changeEvent(QEvent *e)
{
    // The texts are translated while the rows are built, so a new language needs the full rebuild.
    if (e->type() == QEvent::LanguageChange)
        queueRebuild();
    QWidget::changeEvent(e);
}

void SettingsTab::paintEvent(QPaintEvent *)
{
    // The scroll area, its viewport and its content do not fill their own backgrounds, so this
    // colour is the one seen behind the groups.
    QPainter p(this);
    p.fillRect(rect(), settingsBackgroundColor());
}
