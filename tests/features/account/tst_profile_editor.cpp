// The profile page and its nickname sheet against the stand-in's authentication service: the
// nickname rule by bytes, the field's limit, saving through the real sheet, the rows for each
// session, the deletion entry's minor-mode refusal, and renders of the page.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "features/account/profile_editor_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/user_api.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/auth_controller.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/auth/hosted_auth_token_provider.h"
#include "services/auth/profile_controller.h"
#include "services/captcha/captcha_failover.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "services/minor_mode/minor_mode_service.h"
#include "support/profile_services.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"
#include "support/view_renders.h"
#include "support/view_test_helpers.h"
#include "widgets/overlay_host.h"
#include "widgets/settings_rows.h"
#include "widgets/view_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kPhone = QStringLiteral("13812345678");
}

// The server, stores and navigator are shared by the rows, so cleanup has to undo what a test
// changes in them, including a minor-mode service it registered.
class TstProfileEditor : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Declared before the store whose file it contains, so the folder is removed after the store
    // is gone.
    QTemporaryDir m_dir;
    // Used by the minor-mode service, which receives a plain pointer to it; the store therefore
    // has to outlive that service.
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<qk::Navigator> m_root;

    bool signIn() { return signInWithStandinCode(m_server, kPhone); }

    // Pushes the page's route and returns the instance in view; callers check the pointer first.
    ProfileEditorPage *openPage()
    {
        m_root->pushNamed(QStringLiteral("/profile-under-test"));
        return visibleWidget<ProfileEditorPage>(QStringLiteral("ProfileEditorPage"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        // A fixed English locale makes the expected texts independent of the machine the test runs
        // on.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        qk::Navigator::setAnimationsEnabled(false);
        ViewRenders::applyCoralTheme(false);
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("settings.json")));
        // The process id keeps parallel runs apart from each other.
        m_secrets = std::make_unique<SecretStore>(
            QStringLiteral("quokka-test-profile-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(registerProfileServices(m_server, *m_secrets));

        m_root = profilePagesRoot();
    }

    void cleanupTestCase()
    {
        // Widgets are destroyed before the registry is emptied, because they may still use its
        // services.
        m_root.reset();
        qk::Registry::instance().clear();
        HostedAuthClient::resetForTests();
    }

    void init()
    {
        // Reset before signing in, so the new session belongs to the server's fresh state and the
        // hit counts start over.
        m_server.reset();
        QVERIFY(signIn());
    }

    void cleanup()
    {
        m_root->popUntilRoot();
        // signingOutEmptiesThePage has already ended its session by now, so the logout is
        // conditional.
        if (AuthController::to()->isLoggedIn())
            QVERIFY(waitReady(AuthController::to()->logout()));
        // Only deletionRefusedInMinorMode registers this service. Left in place, it would refuse
        // deletion in later rows too; where none is registered, the call has nothing to remove.
        qk::Registry::instance().remove<MinorModeService>();
        ViewRenders::applyCoralTheme(false);
        m_root->resize(760, 820);
    }

    // The limit is 30 bytes of UTF-8, not a number of characters. A Chinese character here takes
    // three bytes, so ten make 30 and pass, while eleven make 33 and fail; plain letters take one
    // byte, so 30 pass and 31 do not.
    void nicknameRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("profile.nicknameRequired");
        QTest::newRow("ten chinese characters") << QStringLiteral("袋鼠袋鼠袋鼠袋鼠袋鼠") << QString();
        QTest::newRow("eleven chinese characters")
            << QStringLiteral("袋鼠袋鼠袋鼠袋鼠袋鼠袋") << QStringLiteral("profile.nicknameMaxLength");
        // The text is 34 characters long with its spaces and passes, because the length is
        // measured after trimming.
        QTest::newRow("thirty letters, padded")
            << QStringLiteral("  ") + QString(30, u'q') + QStringLiteral("  ") << QString();
        QTest::newRow("thirty-one letters")
            << QString(31, u'q') << QStringLiteral("profile.nicknameMaxLength");
    }

    void nicknameRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        // No value means that the nickname is valid; otherwise it holds the translated message,
        // not the key.
        const auto got = ProfileController::validateNickname(text);
        QCOMPARE(got.value_or(QString()), error.isEmpty() ? QString() : trKey(error));
        // An invalid nickname is never sent.
        const int before = m_server.hits(QStringLiteral("PUT /auth/v1/user"));
        // Called on the controller, because the sheet's field stops at 15 characters and could not
        // hold the 30-letter row.
        const auto saved = ProfileController::to()->updateNickname(text);
        QVERIFY(waitReady(saved));
        QCOMPARE(saved.result(), error.isEmpty());
        // One write for a valid nickname and none for an invalid one: the refusal happens before a
        // request is made.
        QCOMPARE(m_server.hits(QStringLiteral("PUT /auth/v1/user")), before + (error.isEmpty() ? 1 : 0));
        if (error.isEmpty())
            QCOMPARE(ProfileController::to()->nickname.value(), text.trimmed());
    }

    void nicknameSavedThroughTheSheet()
    {
        ProfileEditorPage *page = openPage();
        QVERIFY(page);
        auto *nickname = page->findChild<SettingsTile *>(QStringLiteral("profile-nickname-row"));
        QVERIFY(nickname);
        // No nickname yet: the default name.
        QCOMPARE(static_cast<SettingsTrailingLabel *>(nickname->trailing())->text(),
                 trKey(QStringLiteral("profile.defaultNickname")));
        // The middle four digits of the phone number are masked.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("profile-phone"))->text(),
                 QStringLiteral("138 **** 5678"));
        QTest::mouseClick(nickname, Qt::LeftButton);
        auto *sheet = visibleWidget<NicknameEditorSheet>(QStringLiteral("nickname-editor-sheet"));
        QVERIFY(sheet);
        // The field stops at 15 characters.
        QTest::keyClicks(sheet->field(), QString(20, u'x'));
        // Twenty keys were typed, so the last five had no effect. This limit counts characters and
        // is separate from the byte rule: eleven Chinese characters fit the field and are refused
        // only on saving.
        QCOMPARE(sheet->field()->text().size(), 15);
        sheet->field()->setText(QStringLiteral("   "));
        // A refused save also completes its future, so it can be awaited before the message is
        // read.
        QVERIFY(waitReady(sheet->save()));
        QCOMPARE(sheet->errorText(), trKey(QStringLiteral("profile.nicknameRequired")));
        sheet->field()->setText(QStringLiteral("袋鼠袋鼠袋鼠袋鼠袋鼠袋"));
        QVERIFY(waitReady(sheet->save()));
        QCOMPARE(sheet->errorText(), trKey(QStringLiteral("profile.nicknameMaxLength")));
        sheet->field()->setText(QStringLiteral("袋鼠袋鼠袋鼠袋鼠袋鼠"));
        // Return has to start the same save as the direct calls above.
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        // The sheet closes itself after a successful save, so its pointer must not be used after
        // this.
        QTRY_VERIFY(!m_root->findChild<NicknameEditorSheet *>(QStringLiteral("nickname-editor-sheet")));
        QCOMPARE(AuthController::to()->session.value()->nickname.value_or(QString()),
                 QStringLiteral("袋鼠袋鼠袋鼠袋鼠袋鼠"));
        // The row is looked up again at each poll instead of using the earlier pointer, which
        // stays correct if the page rebuilds its rows.
        QTRY_COMPARE(static_cast<SettingsTrailingLabel *>(
                         page->findChild<SettingsTile *>(QStringLiteral("profile-nickname-row"))->trailing())
                         ->text(),
                     QStringLiteral("袋鼠袋鼠袋鼠袋鼠袋鼠"));
    }

    void signingOutEmptiesThePage()
    {
        ProfileEditorPage *page = openPage();
        QVERIFY(page);
        // Signs out while the page is open, so the page has to react to the change of session by
        // itself.
        QVERIFY(waitReady(AuthController::to()->logout()));
        QTRY_VERIFY(page->findChild<QLabel *>(QStringLiteral("profile-logged-out")));
        QVERIFY(!page->findChild<SettingsTile *>(QStringLiteral("profile-nickname-row")));
    }

    void deletionRefusedInMinorMode()
    {
        // Registered before the page opens, so it is there when the row is pressed.
        auto *minor =
            qk::Registry::instance().put<MinorModeService>(std::make_unique<MinorModeService>(m_store.get()));
        // Enabling finishes asynchronously; without the wait the click could come before the mode
        // is on.
        QVERIFY(waitReady(minor->enableWithPin(QStringLiteral("1234"))));
        QVERIFY(minor->isEnabled.value());
        ProfileEditorPage *page = openPage();
        QVERIFY(page);
        QTest::mouseClick(page->findChild<SettingsTile *>(QStringLiteral("profile-delete-account")),
                          Qt::LeftButton);
        // A toast, and no confirmation dialog.
        const auto toastShown = [&] {
            for (QLabel *l : m_root->findChildren<QLabel *>())
                if (l->isVisible() && l->text() == trKey(QStringLiteral("account.delete.minorModeBlocked")))
                    return true;
            return false;
        };
        // Awaiting the toast first gives the two checks below their meaning: by then the click has
        // been handled, and neither a dialog nor a request came of it.
        QTRY_VERIFY(toastShown());
        QVERIFY(!m_root->findChild<QWidget *>(QStringLiteral("confirm-dialog")));
        QCOMPARE(m_server.hits(QStringLiteral("DELETE /api/v1/user/account")), 0);
    }

    void deleteRowTitleInDangerColour_data() { ViewRenders::addThemeAndLayoutRows(); }

    void deleteRowTitleInDangerColour()
    {
        QFETCH(bool, dark);
        // Applied before the page is opened, so its labels are created under the theme being
        // tested.
        ViewRenders::applyCoralTheme(dark);
        ProfileEditorPage *page = openPage();
        QVERIFY(page);
        auto *row = page->findChild<SettingsTile *>(QStringLiteral("profile-delete-account"));
        QVERIFY(row);
        QLabel *title = nullptr;
        // The row may contain other labels, so the title is found by its translated text.
        for (QLabel *l : row->findChildren<QLabel *>())
            if (l->text() == trKey(QStringLiteral("account.delete")))
                title = l;
        QVERIFY(title);
        // The colour the label is drawn in, not only the one it was given.
        QCOMPARE(title->palette().color(title->foregroundRole()), ViewTheme::current().scheme.error);
        // An ordinary row keeps the primary text colour.
        auto *nickname = page->findChild<SettingsTile *>(QStringLiteral("profile-nickname-row"));
        for (QLabel *l : nickname->findChildren<QLabel *>())
            if (l->text() == trKey(QStringLiteral("profile.nickname")))
                QCOMPARE(l->palette().color(l->foregroundRole()), ViewTheme::current().tokens.textPrimary);
    }

    // Gives the widths directly; the picture's name is worked out from them in the test.
    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::newRow("light-compact") << false << 760;
        QTest::newRow("dark-compact") << true << 760;
        QTest::newRow("light-wide") << false << 1180;
        QTest::newRow("dark-wide") << true << 1180;
    }

    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(int, width);
        ViewRenders::applyCoralTheme(dark);
        m_root->resize(width, 760);
        ProfileEditorPage *page = openPage();
        QVERIFY(page);
        // A short pause for layout and painting to settle before the picture is taken.
        QTest::qWait(100);
        // Widths from 1024 up are named wide, so 1180 gives wide and 760 gives compact; the four
        // rows thus get four different names.
        QVERIFY(ViewRenders::keep(*m_root,
                                  QStringLiteral("profile-page-%1-%2")
                                      .arg(dark ? "dark" : "light", width >= 1024 ? "wide" : "compact")));
    }
};

// The generated code is included below because the class with Q_OBJECT lives in this source file
// and not in a header.
QTEST_MAIN(TstProfileEditor)
#include "tst_profile_editor.moc"
