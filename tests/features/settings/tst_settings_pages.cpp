// The settings tab and its pages on real widgets, services and a real settings file: the sheets'
// dismissal and re-pick rules, the account card's cases and a failing sign-out, the about page's
// gestures and developer rows, the storage page's first frame and a clear that ends after the page
// closed, the skip slider and its tick marks, and the information pages' small rules.
#include "app/config/app_config.h"
#include "app/config/build_settings.h"
#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/settings/about_page.h"
#include "features/settings/information_pages.h"
#include "features/settings/playback_settings_page.h"
#include "features/settings/settings_account_card.h"
#include "features/settings/settings_tab.h"
#include "features/settings/storage_management_page.h"
#include "features/settings/window_close_dialog.h"
#include "platform/key_value_store.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "platform/navigator.h"
#include "platform/process_restart.h"
#include "platform/registry.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_gateway.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/language/language_settings_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/reset/app_reset_service.h"
#include "services/window_close/window_close_service.h"
#include "support/desktop_stand_ins.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// A sign-in gateway whose sign-out can be made to fail.
class FakeGateway : public AuthGateway
{
public:
    // Handed out by currentSession() and by the sign-in and profile calls. signOut() leaves it
    // untouched, so when a test sees the user signed out, that state comes from the controller and
    // not from here.
    AuthSessionPtr session;
    bool failSignOut = false;
    AuthSessionPtr currentSession() const override { return session; }
    // Drops the callback and returns an empty worker, so this gateway pushes no session changes.
    // Tests that need a signed-in user set the controller's session themselves.
    qk::Worker authStateChanges(QObject *, std::function<void(AuthSessionPtr)>) override { return {}; }
    qk::Future<void> sendOtp(const QString &, const QString &) override { return qk::Future<void>::ready(); }
    qk::Future<AuthSessionPtr> verifyOtp(const QString &, const QString &) override
    {
        return qk::Future<AuthSessionPtr>::ready(session);
    }
    qk::Future<AuthSessionPtr> signInWithPassword(const QString &, const QString &, const QString &) override
    {
        return qk::Future<AuthSessionPtr>::ready(session);
    }
    qk::Future<void> signOut() override
    {
        // Read on each call, so a test can let the first sign-out fail and the next one succeed on
        // the same gateway. The failure travels inside the future and is not thrown at the caller.
        if (failSignOut)
            return qk::Future<void>::failed(std::make_exception_ptr(std::runtime_error("network down")));
        return qk::Future<void>::ready();
    }
    qk::Future<AuthSessionPtr> updateNickname(const QString &) override
    {
        return qk::Future<AuthSessionPtr>::ready(session);
    }
    qk::Future<AuthSessionPtr> updateAvatarUrl(const QString &) override
    {
        return qk::Future<AuthSessionPtr>::ready(session);
    }
    qk::Future<void> markAppAccountReactivated(const std::optional<ReactivationProfile> &) override
    {
        return qk::Future<void>::ready();
    }
    qk::Future<void> clearAppAccountStatus() override { return qk::Future<void>::ready(); }
};

// A null argument leaves that field as a new session has it, which is a different case from a
// blank string: the account card tests use both.
AuthSessionPtr sessionOf(const char *nickname, const char *phone)
{
    auto s = std::make_shared<AuthSession>();
    s->userId = S("u1");
    s->accessToken = S("token");
    if (nickname)
        s->nickname = S(nickname);
    if (phone)
        s->phone = S(phone);
    return s;
}

// Takes the last route on the window as the top one, and gives null when no sheet or dialog is
// open, which some tests use to show that nothing was asked.
OverlayRoute *topOverlay(QWidget *window)
{
    const auto routes = OverlayRoute::routesOn(window);
    return routes.isEmpty() ? nullptr : routes.last();
}

// Picks the option by its zero-based position in the open sheet. A failed check here returns from
// this helper alone; the test that called it runs on with the failure recorded.
void tapOption(QWidget *window, int index)
{
    OverlayRoute *route = topOverlay(window);
    QVERIFY(route);
    auto *option = route->findChild<QAbstractButton *>(QStringLiteral("settings-option-%1").arg(index));
    QVERIFY(option);
    option->click();
}

// Sends just the release half of a click, which is what the about page's tap counters respond to.
// No button is held any more after a release, hence the empty buttons argument. sendEvent is
// synchronous, so the tap has been handled when this returns.
void release(QWidget *target)
{
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

} // namespace

// Each test that needs a page starts with freshWindow(), then registers the services it wants,
// then calls show(). The order matters because the pages look at what is registered: a row whose
// service is absent is left out.
class TstSettingsPages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The services get this as a plain pointer, so it has to outlive them. It is replaced only
    // after the registry has been cleared.
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<QWidget> m_window;
    // Shared by the tests and not reset between them, so a test sets the session and the failure
    // flag it depends on. It also has to outlive the auth services built over it.
    FakeGateway m_gateway;
    std::unique_ptr<AuthService> m_authService;
    // Numbers the settings files s1.json, s2.json and so on, so that no test reads values stored
    // by an earlier one.
    int m_n = 0;

    // A fresh settings file, registry and window.
    QWidget *freshWindow(QSize size = {480, 820})
    {
        // Taken down from the outside in: first the window, whose pages may still be using
        // services, then the services, which hold the old store, and then the store itself. In
        // another order something would be left pointing at a deleted object.
        m_window.reset();
        qk::Registry::instance().clear();
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_n)));
        qk::KeyValueStore::setSettings(m_store.get());
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        // The window given as parent owns the layout, so no pointer to it is kept.
        new QVBoxLayout(m_window.get());
        m_window->layout()->setContentsMargins(0, 0, 0, 0);
        return m_window.get();
    }
    // The registered minor mode, switched on with a PIN when on is asked for.
    MinorModeService *registerMinorMode(bool on)
    {
        auto *minor =
            qk::Registry::instance().put<MinorModeService>(std::make_unique<MinorModeService>(m_store.get()));
        if (on) {
            const qk::Future<bool> enabled = minor->enableWithPin(S("1234"));
            // QTRY_VERIFY contains a bare return, which doesn't compile in a function that returns
            // a value. Inside the void lambda it does, and a failure there ends just the lambda.
            [&] { QTRY_VERIFY(enabled.isReady()); }();
        }
        return minor;
    }
    template<typename P>
    P *show(P *page)
    {
        // Adds to the current window and does not replace what is there, so freshWindow() has to
        // come first, and a test that opens a second page deletes the first one itself.
        m_window->layout()->addWidget(page);
        m_window->show();
        // Wrapped in a lambda for the same reason as in registerMinorMode(): the macro's bare
        // return.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(m_window.get())); }();
        QCoreApplication::processEvents();
        return page;
    }
    template<typename T = QWidget>
    T *child(const char *name) const
    {
        return m_window->findChild<T *>(S(name));
    }
    void settle()
    {
        // Several rounds, because work done in one turn of the event loop can queue more for the
        // next. This serves the checks that nothing happened, where a polling macro would pass at
        // once and prove nothing.
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(1);
            QCoreApplication::processEvents();
        }
    }
    QString lastToast() const
    {
        // An empty string stands for no queue as well as for no toast showing, so comparing with
        // an empty string checks that the user was told nothing.
        ToastQueue *queue = ToastQueue::of(m_window.get(), false);
        return queue && queue->current() ? queue->current()->message() : QString();
    }

private slots:
    void initTestCase()
    {
        qk::Navigator::setAnimationsEnabled(false);
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        AppThemeHost::instance().setThemes(AppTheme::forPalette(AppPalette::coral, Brightness::light, en),
                                           AppTheme::forPalette(AppPalette::coral, Brightness::dark, en));
    }
    void cleanup()
    {
        // The window goes before the services its pages use, and the shared settings pointer is
        // cleared last. The store object itself stays until the next freshWindow() replaces it.
        m_window.reset();
        qk::Registry::instance().clear();
        qk::KeyValueStore::setSettings(nullptr);
    }

    // ---- the settings tab ----

    void nativeLanguageRepickWritesNothingWindowCloseRepickWritesAgain()
    {
        QWidget *window = freshWindow();
        auto *language = qk::Registry::instance().put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); }));
        (void)language->setNativeLang(S("ja"));
        // The host side of the close-to-tray channel records what it is told.
        qk::MessengerPair pair;
        QStringList written;
        qk::MethodChannel host(S(WindowCloseService::kChannel), pair.hostSide());
        // The handler has to be in place before the service is registered below, because the
        // service reports its setting without any action by the user.
        host.setMethodCallHandler([&](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            if (call.method == u"configure")
                written << call.arguments.toString();
            reply.success();
        });
        qk::Registry::instance().put<WindowCloseService>(
            std::make_unique<WindowCloseService>(pair.appSide(), m_store.get(), [] {
                return qk::Future<std::optional<WindowCloseBehavior>>::ready(std::nullopt);
            }));
        // The first report is waited for and then cleared, so the list at the end holds nothing
        // but what the sheet's picks caused.
        QTRY_COMPARE(written, QStringList{S("ask")});
        written.clear();
        auto *tab = show(new SettingsTab);
        // Although the host was just told "ask", the row shows the tray label while no choice has
        // been stored.
        QCOMPARE(
            static_cast<SettingsTrailingLabel *>(child<SettingsTile>("settings-window-close")->trailing())
                ->text(),
            trKey(S("windowClose.tray.windows")));

        int writes = 0;
        // Counts notifications from the language value. Picking the language in force and
        // dismissing the sheet must both leave the count at 0; the third pick then changes the
        // value.
        language->nativeLang.listen(this, [&] { ++writes; });
        (void)tab->state()->pickNativeLang(child("settings-native-language"));
        tapOption(window, 1); // "ja", the language in force
        settle();
        QCOMPARE(writes, 0);
        (void)tab->state()->pickNativeLang(child("settings-native-language"));
        topOverlay(window)->dismiss();
        settle();
        QCOMPARE(writes, 0);
        (void)tab->state()->pickNativeLang(child("settings-native-language"));
        tapOption(window, 0);
        settle();
        QCOMPARE(language->nativeLang.value(), S("zh-Hans"));

        (void)tab->state()->pickWindowClose(child("settings-window-close"));
        tapOption(window, 0); // tray, already in force: written again
        settle();
        (void)tab->state()->pickWindowClose(child("settings-window-close"));
        topOverlay(window)->dismiss();
        settle();
        // Exactly one entry is expected: the pick of the tray option was sent although the row
        // already showed it, and the dismissed sheet added nothing.
        QTRY_COMPARE(written, QStringList{S("tray")});
    }

    void rowsThatNeedAbsentServicesAreLeftOut()
    {
        // The registry is empty at this point, so the tab has to build without a single service.
        // Rows that need none remain, and the account card falls back to its sign-in texts.
        freshWindow();
        show(new SettingsTab);
        QVERIFY(child("settings-playback"));
        QVERIFY(child("settings-dictionary"));
        QVERIFY(child("settings-about"));
        QVERIFY(!child("settings-window-close"));
        QVERIFY(!child("settings-minor-mode"));
        QVERIFY(!child("settings-logout"));
        QCOMPARE(child<QLabel>("settings-account-title")->text(), trKey(S("auth.entry.login")));
        QCOMPARE(child<QLabel>("settings-account-subtitle")->text(), trKey(S("auth.login.subtitle")));
    }

    void appLanguageSheetMarksOnlySystemWhileFollowing()
    {
        QWidget *window = freshWindow();
        auto *localization =
            qk::Registry::instance().put<LocalizationController>(std::make_unique<LocalizationController>());
        localization->followsSystem.set(true);
        // A concrete locale is set as well, so a sheet that went by the locale alone would also
        // mark the English option.
        localization->locale.set(QLocale(S("en_US")));
        auto *tab = show(new SettingsTab);
        (void)tab->state()->pickAppLanguage(child("settings-app-language"));
        OverlayRoute *route = topOverlay(window);
        QVERIFY(route);
        // Gathers every checked option instead of testing the first one, so that a second mark
        // makes the comparison fail.
        QStringList selected;
        for (auto *option : route->findChildren<QAbstractButton *>())
            if (option->objectName().startsWith(S("settings-option-")) && option->isChecked())
                selected << option->objectName();
        QCOMPARE(selected, QStringList{S("settings-option-0")});
        // Closing without a choice must leave the app following the system.
        route->dismiss();
        settle();
        QVERIFY(localization->followsSystem.value());
    }

    void accountCardRows_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        const QString signedIn = trKey(S("auth.social.signedIn"));
        const QString edit = trKey(S("profile.editTitle"));
        QTest::newRow("guest") << false << QString() << QString() << trKey(S("auth.entry.login"))
                               << trKey(S("auth.login.subtitle"));
        QTest::newRow("no name, no phone") << true << QString() << QString() << signedIn << edit;
        // Three spaces count as no name, so the title falls to the phone number. A number starting
        // with +81 is masked with that country code; the bare number in the last row gets +86.
        // That row also shows the name being trimmed, from "  Kiko " to "Kiko".
        QTest::newRow("blank name falls to the phone")
            << true << S("   ") << S("+8613800138000") << S("masked:+86") << S("masked:+86");
        QTest::newRow("japanese phone")
            << true << QString() << S("+819012345678") << S("masked:+81") << S("masked:+81");
        QTest::newRow("name over phone")
            << true << S("  Kiko ") << S("13800138000") << S("Kiko") << S("masked:+86");
    }
    void accountCardRows()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, nickname);
        QFETCH(QString, phone);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        AuthService service(m_gateway);
        AuthController auth(service);
        AuthSessionPtr session;
        // isNull() separates a missing value from a blank one, which isEmpty() would not do for an
        // empty string. The temporary byte arrays last until the end of the full expression, and
        // sessionOf() copies their text, so the pointers are valid for as long as they are used.
        if (signedIn)
            session = sessionOf(nickname.isNull() ? nullptr : nickname.toUtf8().constData(),
                                phone.isNull() ? nullptr : phone.toUtf8().constData());
        const SettingsAccountCard::Row row = SettingsAccountCard::rowForSession(session, &auth);
        // The masked forms are the controller's; the card only picks the country code.
        auto expand = [&](QString text) {
            // The prefix is seven characters long, so mid(7) leaves the country code: "masked:+81"
            // becomes a call with "+81". Texts without the prefix are compared as they stand.
            if (text.startsWith(S("masked:")))
                return auth.maskPhoneNumber(phone, text.mid(7));
            return text;
        };
        QCOMPARE(row.title, expand(title));
        QCOMPARE(row.subtitle, expand(subtitle));
    }

    void failingSignOutIsReportedAndTheSessionStays()
    {
        QWidget *window = freshWindow();
        m_gateway.session = sessionOf("Kiko", nullptr);
        m_gateway.failSignOut = true;
        auto *service = qk::Registry::instance().put<AuthService>(std::make_unique<AuthService>(m_gateway));
        auto *auth = qk::Registry::instance().put<AuthController>(std::make_unique<AuthController>(*service));
        // Set by hand because the fake gateway sends no session changes.
        auth->session.set(m_gateway.session);
        auto *tab = show(new SettingsTab);
        QVERIFY(child("settings-logout"));
        QCOMPARE(child<QLabel>("settings-account-title")->text(), S("Kiko"));
        (void)tab->state()->confirmLogout();
        OverlayRoute *dialog = topOverlay(window);
        QVERIFY(dialog);
        dialog->findChild<QAbstractButton *>(S("confirm-dialog-confirm"))->click();
        // Polled, since the failure reaches the page through a future and then the toast queue.
        // The session and the sign-out row must both have survived it.
        QTRY_COMPARE(lastToast(), trKey(S("auth.logoutFailed")));
        QVERIFY(auth->isLoggedIn());
        QVERIFY(child("settings-logout"));

        // The same tab and the same gateway are used again, which shows that a failed attempt
        // doesn't stop the user from trying once more.
        m_gateway.failSignOut = false;
        (void)tab->state()->confirmLogout();
        topOverlay(window)->findChild<QAbstractButton *>(S("confirm-dialog-confirm"))->click();
        QTRY_VERIFY(!auth->isLoggedIn());
        // The sign-out group goes and the card returns to its sign-in form.
        QTRY_VERIFY(!child("settings-logout"));
        QTRY_COMPARE(child<QLabel>("settings-account-title")->text(), trKey(S("auth.entry.login")));
    }

    // Signing in while the tab is shown adds the account rows in place: the list's scroll range
    // grows by them, no row is squeezed below its height, and the last row ("Sign out") scrolls
    // clear of the shell's floating bars. Rendered in both themes.
    void signingInGrowsTheTabWithoutSqueezingRows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void signingInGrowsTheTabWithoutSqueezingRows()
    {
        QFETCH(bool, dark);
        AppThemeHost::instance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
        // Short enough that the signed-out list already scrolls.
        freshWindow({480, 420});
        // An earlier test can leave a signed-in session in the shared gateway, so it is cleared
        // before the auth services are built on it.
        m_gateway.session = nullptr;
        auto *service = qk::Registry::instance().put<AuthService>(std::make_unique<AuthService>(m_gateway));
        auto *auth = qk::Registry::instance().put<AuthController>(std::make_unique<AuthController>(*service));
        auto *tab = show(new SettingsTab);
        QScrollBar *bar = tab->list()->verticalScrollBar();
        settle();
        QVERIFY(!child("settings-logout"));
        // The scroll range has to be above zero beforehand. If the signed-out list fitted the
        // window, added rows could first fill the free space and the range would not show their
        // full height.
        const int before = bar->maximum();
        QVERIFY(before > 0);
        // Signs in while the tab is already on screen, so the rows have to be added to a live
        // layout and not to a newly built page.
        auth->session.set(sessionOf("Kiko", nullptr));
        QTRY_VERIFY(child("settings-logout"));
        QTRY_VERIFY(bar->maximum() > before);
        settle();
        // A layout that can't grow squeezes its rows below their size hint, and that is what this
        // looks for. Hidden rows are skipped, since they take no part in the layout.
        for (SettingsTile *tile : m_window->findChildren<SettingsTile *>())
            if (tile->isVisible())
                QVERIFY2(tile->height() >= tile->sizeHint().height(), qPrintable(tile->objectName()));
        bar->setValue(bar->maximum());
        settle();
        auto *logout = child("settings-logout");
        // Maps the lower edge of the row into viewport coordinates. With a viewport 400 high and
        // the edge at 310, for example, 90 pixels are left under the row, and that distance must
        // be at least the inset the shell asks for.
        const int logoutBottom = logout->mapTo(tab->list()->viewport(), QPoint(0, logout->height())).y();
        QVERIFY2(tab->list()->viewport()->height() - logoutBottom >= shellContentBottomInset(tab),
                 qPrintable(QString::number(tab->list()->viewport()->height() - logoutBottom)));
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty())
            m_window->grab().save(dir + S("/settings-signed-in-end-") + S(dark ? "dark" : "light") +
                                  S(".png"));
        // Puts the process-wide theme mode back for the following tests.
        AppThemeHost::instance().setThemeMode(ThemeMode::light);
    }

    void firstCloseDialogAnswersOrIsDismissed()
    {
        QWidget *window = freshWindow();
        show(new QWidget);
        // The dialog function takes no window argument, so the test makes its own window the
        // active one before calling it.
        window->activateWindow();
        qk::Future<std::optional<WindowCloseBehavior>> asked = showWindowCloseDialog();
        OverlayRoute *dialog = topOverlay(window);
        QVERIFY(dialog);
        QVERIFY(dialog->barrierDismissible());
        QCOMPARE(dialog->findChild<QAbstractButton *>(S("window-close-tray"))->text(),
                 windowCloseLabel(WindowCloseBehavior::tray));
        dialog->findChild<QAbstractButton *>(S("window-close-quit"))->click();
        QTRY_VERIFY(asked.isReady());
        // A button gives a definite answer, while closing the dialog another way gives an empty
        // one. The caller can therefore tell that no choice was made and doesn't have to treat it
        // as tray or quit.
        QCOMPARE(asked.result(), std::optional<WindowCloseBehavior>(WindowCloseBehavior::quit));
        asked = showWindowCloseDialog();
        topOverlay(window)->dismiss();
        QTRY_VERIFY(asked.isReady());
        QCOMPARE(asked.result(), std::nullopt);
    }

    // ---- the about page ----

    void versionTapsCountPerPageVisit()
    {
        freshWindow();
        auto *dev =
            qk::Registry::instance().put<DevModeService>(std::make_unique<DevModeService>(m_store.get()));
        auto *about = show(new AboutPage);
        QCOMPARE(about->menu()->rows().size(), 3);
        // Five taps are needed, so four must change nothing.
        for (int i = 0; i < 4; ++i)
            release(about->versionTarget());
        QVERIFY(!dev->enabled.value());
        // Leaving and coming back starts again at 0.
        delete about;
        // The count belongs to the page object. Eight taps have been made over the two visits by
        // the time of the next check, yet developer mode is still off; it is the fifth tap of this
        // visit that switches it on.
        about = show(new AboutPage);
        for (int i = 0; i < 4; ++i)
            release(about->versionTarget());
        QVERIFY(!dev->enabled.value());
        release(about->versionTarget());
        QTRY_VERIFY(dev->enabled.value());
        QTRY_COMPARE(lastToast(), trKey(S("devMode.enabled")));
        // The developer rows are added to the open page, taking the menu from 3 rows to 15, and
        // the version text gains a part in brackets. Five more taps undo both.
        QTRY_COMPARE(about->menu()->rows().size(), 15);
        QCOMPARE(static_cast<QLabel *>(about->versionTarget())->text().contains(S("(")), true);
        for (int i = 0; i < 5; ++i)
            release(about->versionTarget());
        QTRY_VERIFY(!dev->enabled.value());
        QTRY_COMPARE(about->menu()->rows().size(), 3);
        QVERIFY(!static_cast<QLabel *>(about->versionTarget())->text().contains(S("(")));
    }

    void resetIgnoresTapsWhileRunningAndReportsARefusedRestart()
    {
        QWidget *window = freshWindow();
        // A marker value: its absence at the end shows that the store was really wiped.
        m_store->setString(S("some.key"), S("value"));
        // Holds the reset halfway. The sign-out step waits on this promise, so the page stays in
        // its resetting state until the test completes it. The lambda keeps a copy, which shares
        // its state with this one.
        qk::Promise<void> wipe;
        AppResetService::Deps deps;
        deps.settings = m_store.get();
        deps.preferences = m_store.get();
        deps.audioCacheFolder = m_dir.filePath(S("audio"));
        deps.signOut = [wipe] { return wipe.future(); };
        qk::Registry::instance().put<AppResetService>(std::make_unique<AppResetService>(deps));
        StandInRestarter &restarter = registerStandIn<StandInRestarter>();
        // The restart is refused after the data has been wiped, which leaves the app running, so
        // the user has to be told to restart it by hand.
        restarter.answer = [] { return qk::RestartResult{false, S("refused"), S("no")}; };
        auto *about = show(new AboutPage);
        for (int i = 0; i < 5; ++i)
            release(about->appNameTarget());
        OverlayRoute *dialog = topOverlay(window);
        QVERIFY(dialog);
        dialog->findChild<QAbstractButton *>(S("confirm-dialog-confirm"))->click();
        QTRY_VERIFY(about->resetting());
        // Seven taps would be enough to open the dialog again, since five do. The counter staying
        // at 0 shows that they were ignored and not merely saved up for later.
        for (int i = 0; i < 7; ++i)
            release(about->appNameTarget());
        QCOMPARE(about->appNameTaps(), 0);
        // Completes the sign-out, after which the rest of the reset can run. One restart request
        // is expected despite the extra taps.
        wipe.setValue();
        QTRY_VERIFY(!about->resetting());
        QCOMPARE(restarter.requests, 1);
        QTRY_COMPARE(lastToast(), trKey(S("reset.manualRestart")));
        QVERIFY(!m_store->contains(S("some.key")));
        qk::Registry::instance().remove<qk::ProcessRestarter>();
    }

    void minorModeBlocksTheReset()
    {
        QWidget *window = freshWindow();
        // Registered and switched on before the taps, because the reset asks for it at the fifth
        // tap.
        registerMinorMode(true);
        auto *about = show(new AboutPage);
        for (int i = 0; i < 5; ++i)
            release(about->appNameTarget());
        // The refusal comes before the confirmation, so no dialog opens. The counter also returns
        // to 0, and another attempt needs five new taps.
        QVERIFY(!topOverlay(window));
        QTRY_COMPARE(lastToast(), trKey(S("reset.minorModeBlocked")));
        QCOMPARE(about->appNameTaps(), 0);
    }

    void pickingTheRunningEnvironmentAsksNothing()
    {
        QWidget *window = freshWindow();
        auto *dev =
            qk::Registry::instance().put<DevModeService>(std::make_unique<DevModeService>(m_store.get()));
        (void)dev->toggle();
        auto *about = show(new AboutPage);
        // The row belongs to developer mode and may appear a little after the page itself, hence
        // the wait.
        QTRY_VERIFY(child("about-environment"));
        (void)about->editEnvironment(child("about-environment"));
        OverlayRoute *popover = topOverlay(window);
        QVERIFY(popover);
        auto *running = popover->findChild<SettingsTile *>(S("environment-") + AppEnv::selected().name());
        QVERIFY(running);
        // Choosing the environment already in use just closes the popover. A confirmation dialog
        // would show up as another overlay after settle().
        running->click();
        settle();
        QVERIFY(!topOverlay(window));
        QCOMPARE(AppEnv::readStored(m_store.get()), AppEnv::selected());
    }

    void anEmptyDebugTokenReadsNotSet()
    {
        QWidget *window = freshWindow();
        auto *dev =
            qk::Registry::instance().put<DevModeService>(std::make_unique<DevModeService>(m_store.get()));
        (void)dev->toggle();
        (void)dev->setDebugToken(S("standin-debug-token"));
        auto *about = show(new AboutPage);
        QTRY_COMPARE(
            static_cast<SettingsTrailingLabel *>(child<SettingsTile>("about-debug-token")->trailing())
                ->text(),
            trKey(S("devMode.debugToken.set")));
        (void)about->editDebugToken();
        OverlayRoute *dialog = topOverlay(window);
        auto *field = dialog->findChild<QLineEdit *>(S("debug-token-field"));
        // The token is a credential: dots until the developer asks to see it.
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // The field starts with the stored token, so saving without an edit would keep it.
        QCOMPARE(field->text(), S("standin-debug-token"));
        // Saving a cleared field is how the token is removed. The row then has to read as not set,
        // although a value was saved.
        field->clear();
        dialog->findChild<QAbstractButton *>(S("debug-token-save"))->click();
        QTRY_COMPARE(dev->debugToken.value(), QString());
        QTRY_COMPARE(
            static_cast<SettingsTrailingLabel *>(child<SettingsTile>("about-debug-token")->trailing())
                ->text(),
            trKey(S("devMode.debugToken.unset")));
    }

    // ---- the storage page ----

    void storageFirstFrameAndAClearAfterLeaving()
    {
        QWidget *window = freshWindow();
        const QString cache = m_dir.filePath(S("playback-cache"));
        QDir().mkpath(cache);
        QFile file(cache + S("/a.mp3"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Gives the playback cache something to measure. The clear button is enabled only when
        // there is something to clear, and the file's disappearance later proves that the clear
        // ran.
        file.write(QByteArray(5000, 'x'));
        file.close();
        StorageService::Inputs inputs;
        inputs.settings = m_store.get();
        inputs.playbackCacheFolder = cache;
        inputs.imageCacheFolder = m_dir.filePath(S("images"));
        // A million milliseconds is more than 16 minutes, so the delayed start of the service
        // can't fall within the test and disturb the folder.
        inputs.startDelayMs = 1000000;
        StorageService storage(inputs);
        // Left open so that the page can be examined before any figure has arrived. The lambda's
        // copy shares the state, and setting the value below releases the page.
        qk::Promise<std::optional<DiskSpace>> disk;
        auto *page = show(new StorageManagementPage(&storage, [disk] { return disk.future(); }));
        // The first frame: nothing measured yet.
        QCOMPARE(child<QLabel>("storage-total")->text(), StorageManagementPage::totalText(std::nullopt));
        // The long dash is the sign for an unknown total. It keeps "not measured yet" apart from a
        // real zero, and the row sizes stay blank for the same reason.
        QVERIFY(child<QLabel>("storage-total")->text().contains(QChar(0x2014)));
        QVERIFY(!child("storage-device"));
        QVERIFY(!child<QAbstractButton>("storage-clear")->isEnabled());
        QCOMPARE(child<QLabel>("storage-temporary-size")->text(), QString());
        QCOMPARE(child<QLabel>("storage-downloads-size")->text(), QString());
        // Usage and disk space arrive together.
        disk.setValue(DiskSpace{1000, 4000});
        QTRY_VERIFY(child("storage-device"));
        QTRY_VERIFY(child<QAbstractButton>("storage-clear")->isEnabled());
        QVERIFY(!child<QLabel>("storage-total")->text().contains(QChar(0x2014)));

        (void)page->clearTemporary();
        // Deleted while the clear is still under way. The work must finish without the page and
        // must not touch it afterwards, and with the page gone no toast may appear.
        delete page;
        QTRY_VERIFY(!QFile::exists(cache + S("/a.mp3")));
        settle();
        QCOMPARE(lastToast(), QString());
        Q_UNUSED(window)
    }

    void limitLabelsAndRepick()
    {
        QWidget *window = freshWindow();
        StorageService::Inputs inputs;
        inputs.settings = m_store.get();
        inputs.startDelayMs = 1000000;
        StorageService storage(inputs);
        QCOMPARE(StorageManagementPage::limitLabel(PlaybackCacheLimit::gb1), S("1 GB"));
        QCOMPARE(StorageManagementPage::limitLabel(PlaybackCacheLimit::gb3), S("3 GB"));
        QCOMPARE(StorageManagementPage::limitLabel(PlaybackCacheLimit::unlimited),
                 trKey(S("storage.limit.unlimited")));
        auto *page = show(new StorageManagementPage(&storage, {}));
        int notified = 0;
        storage.playbackCacheLimit.listen(this, [&] { ++notified; });
        (void)page->pickLimit(child("storage-playback-limit"));
        topOverlay(window)->dismiss();
        settle();
        // The key's absence shows that neither opening the page nor dismissing the sheet stores
        // the default limit.
        QVERIFY(!m_store->contains(S(StorageService::kLimitKey)));
        (void)page->pickLimit(child("storage-playback-limit"));
        tapOption(window, 1); // gb2, the limit in force: stored again
        QTRY_VERIFY(m_store->contains(S(StorageService::kLimitKey)));
    }

    // ---- playback settings ----

    void skipSliderReportsEachNewSecondOnce()
    {
        QList<int> reported;
        SkipSecondsSliderSheet sheet(S("Skip back"), 90, [&](int s) { reported << s; });
        // The stored 90 is above the slider's range and is brought down to 60 without being
        // reported.
        QCOMPARE(sheet.seconds(), 60);
        // Values are rounded to whole seconds and held at 5 or above. 59.6 is still 60 and reports
        // nothing; 59.4 gives 59, and 59.2 repeats it; 58.4 gives 58, and 58.2 repeats it; 57.0
        // gives 57; 2.0 is raised to 5, and 4.0 repeats that. Eight movements make four reports.
        for (double v : {59.6, 59.4, 59.2, 58.4, 58.2, 57.0, 2.0, 4.0})
            sheet.setSliderValue(v);
        QCOMPARE(reported, (QList<int>{59, 58, 57, 5}));
    }

    void tickMarksEveryFiveSecondsEitherSideOfTheThumb()
    {
        const QRectF track(10, 0, 550, 4);
        // The track spans 5 to 60 s, which is 55 s over 550 pixels, or 10 pixels a second. The
        // thumb is 20 s in from the start: 10 + 200 = 210 pixels, standing for 25 s.
        const double thumb = track.left() + track.width() * 20 / 55.0; // 25 s
        const auto marks = FiveSecondTickMarkShape::marks(track, thumb, Qt::white, Qt::black);
        // A mark every five seconds from 5 to 60, with both ends included, makes 12.
        QCOMPARE(marks.size(), 12);
        int active = 0;
        for (const auto &m : marks)
            active += m.color == QColor(Qt::white) ? 1 : 0;
        QCOMPARE(active, 5); // 5, 10, 15, 20 and 25 s
        // An invalid colour leaves out the marks on that side, so the 5 active ones go and 12 - 5
        // = 7 remain.
        QCOMPARE(FiveSecondTickMarkShape::marks(track, thumb, QColor(), Qt::black).size(), 7);
    }

    void playbackRowsFromStoredValues()
    {
        freshWindow({1280, 800});
        // All three stored values lie outside the permitted range. The rows have to show the
        // nearest permitted value: a speed of 3.0 as 2x, 90 s as 60 s and 2 s as 5 s.
        m_store->setDouble(S(PlaybackPreferences::kSpeedKey), 3.0);
        m_store->setInt(S(PlaybackPreferences::kSkipBackKey), 90);
        m_store->setInt(S(PlaybackPreferences::kSkipForwardKey), 2);
        show(new PlaybackSettingsPage);
        auto label = [&](const char *key) {
            return static_cast<SettingsTrailingLabel *>(child<SettingsTile>(key)->trailing())->text();
        };
        QCOMPARE(label("playback-default-speed"), S("2x"));
        QCOMPARE(label("playback-skip-back"), PlaybackSettingsPage::secondsLabel(60));
        QCOMPARE(label("playback-skip-forward"), PlaybackSettingsPage::secondsLabel(5));
        QVERIFY(child("playback-open-mode"));
        QVERIFY(!child("playback-storage"));
        QVERIFY(!child("playback-cellular"));
        // The open-mode row depends on the window's width: it is there at 1280 and has to leave
        // the open page at 700, without the page being built again.
        m_window->resize(700, 800);
        QTRY_VERIFY(!child("playback-open-mode"));
    }

    // ---- information pages ----

    void formatSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Hours are tried before minutes, since 86400 s is a whole number of both: 86400 / 3600 =
        // 24. 600 s gives 10 min. 90 s is not a whole number of minutes, so it gets no bracket,
        // and a negative value is held at 0.
        QTest::newRow("day") << qint64(86400) << S("86400 s (24 h)");
        QTest::newRow("minutes") << qint64(600) << S("600 s (10 min)");
        QTest::newRow("plain") << qint64(90) << S("90 s");
        QTest::newRow("zero") << qint64(0) << S("0 s");
        QTest::newRow("negative") << qint64(-5) << S("0 s");
    }
    void formatSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(AppInfoPage::formatSeconds(seconds), text);
    }

    void contactTargets_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("target");
        // The type travels through the data table as a plain int and is cast back in the test, so
        // the enum needs no registration with Qt's meta-type system.
        const int url = int(AppRuntimeContactType::url);
        const int email = int(AppRuntimeContactType::email);
        // Spaces round an address are trimmed before it is parsed. The next row shows the display
        // text standing in when the address is missing.
        QTest::newRow("https") << url << QString() << S(" https://quokka.fm/help ") << QString()
                               << S("https://quokka.fm/help");
        QTest::newRow("url falls back to text")
            << url << S("https://quokka.fm/") << QString() << QString() << S("https://quokka.fm/");
        QTest::newRow("file scheme refused")
            << url << QString() << S("file:///etc/passwd") << QString() << QString();
        QTest::newRow("script refused")
            << url << QString() << S("javascript:alert(1)") << QString() << QString();
        // The scheme alone is not enough: three slashes leave the host empty, so there is nowhere
        // to go.
        QTest::newRow("no host refused") << url << QString() << S("https:///path") << QString() << QString();
        QTest::newRow("mail") << email << QString() << QString() << S("help@quokka.fm")
                              << S("mailto:help@quokka.fm");
        QTest::newRow("blank mail uses text")
            << email << S("help@quokka.fm") << QString() << S("  ") << S("mailto:help@quokka.fm");
        // In a mailto link everything after the question mark sets further headers, so this
        // address would add a hidden recipient and a body. The comma in the next row would add a
        // second recipient. Both are refused whole and are not cut down to the valid part.
        QTest::newRow("extra headers refused")
            << email << QString() << QString() << S("a@b.cn?bcc=x@y.cn&body=hi") << QString();
        QTest::newRow("two recipients refused")
            << email << QString() << QString() << S("a@b.cn,c@d.cn") << QString();
    }
    void contactTargets()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, url);
        QFETCH(QString, email);
        QFETCH(QString, target);
        AppRuntimeContactMethod m;
        m.type = AppRuntimeContactType(type);
        m.text = text;
        m.url = url;
        m.email = email;
        const std::optional<QUrl> got = ContactUsPage::launchTarget(m);
        // A refusal is an empty optional and is compared here as an empty string, which is what
        // the refused rows expect.
        QCOMPARE(got ? got->toString() : QString(), target);
    }

    void contactPageDropsTheFeedbackRowInMinorMode()
    {
        freshWindow();
        MinorModeService *minor = registerMinorMode(true);
        show(new ContactUsPage);
        QVERIFY(!child("contact-feedback"));
        // Uses the PIN that registerMinorMode() set. The page stays open meanwhile, so the
        // feedback row has to be added to it when the mode ends.
        const auto disabled = minor->disableWithPin(S("1234"));
        QTRY_VERIFY(disabled.isReady());
        QTRY_VERIFY(child("contact-feedback"));
    }

    void filingPageShowsTheBuildSetting_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China);
        QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan);
    }
    void filingPageShowsTheBuildSetting()
    {
        QFETCH(QLocale, locale);
        // Started before the page is built, so that its texts are made in the language under test.
        // The number has to be the same in each of them, as it comes from the build and not from a
        // translation.
        AppTranslator::instance().start(AppTranslations::instance().keys(), locale);
        freshWindow();
        show(new FilingInfoPage);
        auto *number = child<QAbstractButton>("filing-number");
        QVERIFY(number);
        QCOMPARE(number->text(), QString::fromUtf8(QUOKKA_ICP_NUMBER));
        // The translator is shared by all the tests, and later ones expect English.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void appInfoWithoutRuntimeConfig()
    {
        freshWindow();
        show(new AppInfoPage);
        // With no runtime configuration registered, the page shows built-in values for the captcha
        // and the client name, and leaves out the whole runtime group instead of showing it empty.
        QCOMPARE(child<SettingsTile>("app-info-captcha")->subtitle(), S("qk_slider_captcha"));
        QVERIFY(!child("app-info-runtime-group"));
        QCOMPARE(child<SettingsTile>("app-info-client-app-name")->subtitle(), S("quokka"));
    }
};

QTEST_MAIN(TstSettingsPages)
#include "tst_settings_pages.moc"
