// The keyboard shortcuts over the real playback service: which keys and modifiers act, what they
// leave to text fields, buttons and views that take keys themselves, search, staying ahead of
// filters installed later, the indicator's timing and place over the current pane, and its look.
#include "../../services/queue/queue_test_support.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/routes/root_route_observer.h"
#include "features/main/shell_navigation.h"
#include "features/player/playback_shortcuts.h"
#include "features/player/speed_slider_sheet.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "support/view_shots.h"
#include "widgets/snackbar_pane_scope.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace queue_test;

// Eats the arrows, as the shell's directional focus does.
class ArrowEater : public QObject
{
public:
    // Arrow presses swallowed so far; a test reads it to tell whether this filter or the shortcuts
    // got a key first.
    int eaten = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Releases pass through uncounted, so one key click adds one.
        if (e->type() != QEvent::KeyPress)
            return false;
        const int k = static_cast<QKeyEvent *>(e)->key();
        if (k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down) {
            ++eaten;
            // Returning true ends the event here: filters that come later and the target widget do
            // not see it.
            return true;
        }
        return false;
    }
};

// The shell as the shortcuts see it: a tab in front or none, and the searches it was asked for.
struct RecordedShell final : ShellNavigation
{
    // Empty means that no tab is in front, as before the shell is shown. activeNavId() hands it
    // out, and tests set it directly.
    std::optional<int> tab;
    int searches = 0;
    void switchTab(int navId) override { tab = navId; }
    std::optional<int> activeNavId() const override { return tab; }
    void openSearch() override { ++searches; }
    void openAbout() override {}
};

// The player is shared by all the tests, while the window, the shortcuts on it and the recorded
// shell are made afresh in init(). Tests send keys to widgets in that window and then look at the
// player, the shell's counter or the indicator.
class TestPlaybackShortcuts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<PlaybackDatabase> m_db;
    std::unique_ptr<SqlitePlaybackStore> m_store;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    // Owned by the registry until cleanupTestCase().
    AudioPlayerService *m_player = nullptr;
    // Points at the engine the player owns. The factory sets it when the player asks for an
    // engine, so it is used after load() has started an episode.
    DrivenEngine *m_engine = nullptr;
    std::unique_ptr<QWidget> m_root;
    // Made for m_root in init(), so it is good until cleanup() deletes that window.
    PlaybackShortcuts *m_shortcuts = nullptr;
    RecordedShell *m_shell = nullptr;

    // Starts an episode of 600 s and places it at 100 s, which leaves room for skips in both
    // directions. The position is set on the engine, so the test waits until the player reports it
    // too.
    void load()
    {
        auto f = m_player->playEpisode(episode(QStringLiteral("k"), 600000), std::nullopt,
                                       QStringLiteral("s"), QStringLiteral("Show"));
        QTRY_VERIFY(f.isReady());
        QTRY_VERIFY(m_player->isPlaying.value());
        m_engine->duration.set(600000);
        m_engine->position.set(100000);
        QTRY_COMPARE(m_player->position.value(), qint64(100000));
    }
    // Without a target the key goes to the window itself, as if nothing in it had the focus.
    void press(QWidget *target, Qt::Key key, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(target ? target : m_root.get(), key, mods);
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        m_db = PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("p.db")));
        m_store = std::make_unique<SqlitePlaybackStore>(m_db);
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
        AudioPlayerService::Options o;
        o.isEngineAvailable = [] { return true; };
        // Keeps a plain pointer before ownership passes to the player, so that tests can set
        // duration and position on the engine.
        o.createEngine = [this] {
            auto e = std::make_unique<DrivenEngine>();
            m_engine = e.get();
            return e;
        };
        o.showToast = [](const QString &, const QString &, int) {};
        m_player = qk::Registry::instance().put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
            [] { return UserId(); }, [] { return qk::Future<void>::ready(); }, [](const NowPlayingPtr &) {},
            *m_store, PlaybackPreferences(m_kv.get()),
            [](const QString &url) { return qk::Future<QString>::ready(url); }, o));
    }
    // The window goes first, so the shortcuts are gone before the player and shell they work with
    // leave the registry.
    void cleanupTestCase()
    {
        m_root.reset();
        qk::Registry::instance().clear();
    }
    // Runs before each test and data row, and ends with an active window, which focus handling
    // needs. The player is left paused and stopped, so a test that wants an episode calls load().
    void init()
    {
        applyCoralTheme(false);
        auto shell = std::make_unique<RecordedShell>();
        m_shell = shell.get();
        // A new shell each time resets the tab and the search count together. The pointer is taken
        // before the move, since the registry owns the shell afterwards.
        qk::Registry::instance().put<ShellNavigation>(std::move(shell));
        auto paused = m_player->pause();
        QTRY_VERIFY(paused.isReady());
        auto stopped = m_player->stop();
        QTRY_VERIFY(stopped.isReady());
        m_root = std::make_unique<QWidget>();
        m_root->resize(800, 600);
        m_shortcuts = new PlaybackShortcuts(m_root.get());
        m_root->show();
        m_root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_root.get()));
    }
    // Deletes the window along with the buttons, fields and sheets a test put in it, also when the
    // test failed.
    void cleanup() { m_root.reset(); }

    // The keypad flag is ignored, as arrow keys on the keypad carry it. Shift, Ctrl, Alt and Meta
    // turn a playback key into no intent at all, and search needs Ctrl with F and nothing more.
    void intents_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("intent"); // -1 none
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << int(ShortcutIntent::togglePlayPause);
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << int(ShortcutIntent::skipBackward);
        QTest::newRow("Right on the keypad")
            << int(Qt::Key_Right) << int(Qt::KeypadModifier) << int(ShortcutIntent::skipForward);
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << int(ShortcutIntent::volumeUp);
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << int(ShortcutIntent::volumeDown);
        QTest::newRow("Shift+Space") << int(Qt::Key_Space) << int(Qt::ShiftModifier) << -1;
        QTest::newRow("Ctrl+Left") << int(Qt::Key_Left) << int(Qt::ControlModifier) << -1;
        QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier) << -1;
        QTest::newRow("Super+Space") << int(Qt::Key_Space) << int(Qt::MetaModifier) << -1;
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << int(Qt::ControlModifier)
                                << int(ShortcutIntent::openSearch);
        QTest::newRow("Ctrl+Shift+F") << int(Qt::Key_F) << int(Qt::ControlModifier | Qt::ShiftModifier) << -1;
        QTest::newRow("F alone") << int(Qt::Key_F) << 0 << -1;
    }
    void intents()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, intent);
        const auto got = PlaybackShortcuts::intentFor(key, Qt::KeyboardModifiers(modifiers));
        // An empty result becomes -1 so that it can be compared with the table.
        QCOMPARE(got ? int(*got) : -1, intent);
    }

    // init() stopped the player, so Space has nothing to act on and must reach the focused button,
    // with no indicator shown.
    void nothingLoadedPassesKeysOn()
    {
        auto *button = new QPushButton(QStringLiteral("b"), m_root.get());
        int clicks = 0;
        connect(button, &QPushButton::clicked, this, [&] { ++clicks; });
        button->show();
        button->setFocus();
        press(button, Qt::Key_Space);
        QCOMPARE(clicks, 1);
        QVERIFY(!m_shortcuts->hud());
        // Search works whenever a shell is shown.
        press(button, Qt::Key_F, Qt::ControlModifier);
        // No tab is in front yet, so the search request is dropped; once a tab is set the same
        // keys get through.
        QCOMPARE(m_shell->searches, 0);
        m_shell->tab = 1;
        press(button, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(m_shell->searches, 1);
    }

    // The button has the focus all along, so this also shows that the shortcuts act before the
    // focused widget does.
    void playbackKeys()
    {
        load();
        auto *button = new QPushButton(QStringLiteral("b"), m_root.get());
        int clicks = 0;
        connect(button, &QPushButton::clicked, this, [&] { ++clicks; });
        button->show();
        button->setFocus();
        // A focused button does not take Space.
        press(button, Qt::Key_Space);
        QCOMPARE(clicks, 0);
        QTRY_VERIFY(!m_player->isPlaying.value());
        QCOMPARE(m_shortcuts->hud(), std::optional<HudContent>(PlayStateHud{false}));
        press(button, Qt::Key_Right);
        // Right skips 30 s ahead, from 100000 to 130000, and Left then goes 15 s back, to 115000.
        QTRY_COMPARE(m_player->position.value(), qint64(130000));
        QCOMPARE(m_shortcuts->hud(), std::optional<HudContent>(SkipHud{true, 30}));
        press(button, Qt::Key_Left, Qt::KeypadModifier);
        QTRY_COMPARE(m_player->position.value(), qint64(115000));
        QCOMPARE(m_shortcuts->hud(), std::optional<HudContent>(SkipHud{false, 15}));
        // Modified keys are not ours.
        press(button, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(m_player->position.value(), qint64(115000));
    }

    // Each press moves the volume by 10 points and it stops at 0. init() does not set the volume,
    // so the expected list counts on it being full here; a test pressing Up or Down earlier could
    // shift the numbers.
    void volumeStepsDownToSilence()
    {
        load();
        QList<int> shown;
        // Ten presses get from 100 to 0; the eleventh shows that it stays there and still brings
        // up the indicator.
        for (int i = 0; i < 11; ++i) {
            press(nullptr, Qt::Key_Down);
            shown << std::get<VolumeHud>(*m_shortcuts->hud()).percent;
        }
        QCOMPARE(shown, (QList<int>{90, 80, 70, 60, 50, 40, 30, 20, 10, 0, 0}));
        press(nullptr, Qt::Key_Up);
        QCOMPARE(std::get<VolumeHud>(*m_shortcuts->hud()).percent, 10);
    }

    // The field takes Space as text and Left as a cursor move, while playback carries on. Search
    // is the exception, because Ctrl+F types nothing.
    void textFieldKeepsItsKeys()
    {
        load();
        auto *field = new QLineEdit(m_root.get());
        field->show();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("ab"));
        press(field, Qt::Key_Space);
        press(field, Qt::Key_Left);
        QCOMPARE(field->text(), QStringLiteral("ab "));
        // The text is three characters long, so Left moves the cursor from 3 to 2.
        QCOMPARE(field->cursorPosition(), 2);
        QVERIFY(m_player->isPlaying.value());
        QVERIFY(!m_shortcuts->hud());
        // Ctrl+F still reaches search from a text field.
        m_shell->tab = 1;
        press(field, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(m_shell->searches, 1);
    }

    void aViewThatTakesTheKeyGoesFirst()
    {
        load();
        QList<double> speeds;
        auto *sheet = new SpeedSliderSheet(
            QStringLiteral("Speed"), 1.0, [&](double v) { speeds << v; }, m_root.get());
        sheet->show();
        sheet->ruler()->setFocus(Qt::TabFocusReason);
        press(sheet->ruler(), Qt::Key_Right);
        // One press moves the ruler from 1.0 to 1.1, and the unchanged position below shows that
        // the same key did not skip as well.
        QCOMPARE(speeds, QList<double>{1.1});
        QCOMPARE(m_player->position.value(), qint64(100000));
        // Space is not the ruler's: it toggles.
        press(sheet->ruler(), Qt::Key_Space);
        QTRY_VERIFY(!m_player->isPlaying.value());
    }

    // A filter installed after the shortcuts (as the shell installs its directional focus) does
    // not see the arrows first once the top-level route changed.
    void staysAheadOfLaterFilters()
    {
        load();
        ArrowEater eater;
        // Qt asks the filter installed last first, so from here the eater is ahead of the
        // shortcuts.
        qApp->installEventFilter(&eater);
        press(nullptr, Qt::Key_Right);
        // The eater got this press, so the position is still 100000.
        QCOMPARE(eater.eaten, 1);
        RootRouteObserver::currentRouteName().set(QStringLiteral("/main"));
        // Lets the event loop run, so that the route change has taken effect before the next
        // press.
        QTest::qWait(10);
        press(nullptr, Qt::Key_Right);
        QTRY_COMPARE(m_player->position.value(), qint64(130000));
        // Still 1: the shortcuts consumed the second press before the eater could see it. The
        // position moved by a single skip, which confirms that the first press had none.
        QCOMPARE(eater.eaten, 1);
        qApp->removeEventFilter(&eater);
    }

    // The four presses and waits take 1200 ms in all, and the indicator is still up after each, so
    // every key starts its time anew.
    void indicatorFadesAfterTheLastKey()
    {
        load();
        for (int i = 0; i < 4; ++i) {
            press(nullptr, Qt::Key_Right);
            QTest::qWait(300);
            QVERIFY(m_shortcuts->hudVisible());
        }
        QVERIFY(m_shortcuts->hudLayer()->isVisible());
        // The layer lies over the window's content, so it must let clicks through and never take
        // the focus.
        QVERIFY(m_shortcuts->hudLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(m_shortcuts->hudLayer()->focusPolicy(), Qt::NoFocus);
        // Visibility ends first and the content is cleared after it, so the indicator still has
        // something to draw while it fades.
        QTRY_VERIFY(!m_shortcuts->hudVisible());
        QTRY_VERIFY(!m_shortcuts->hud());
        QVERIFY(!m_shortcuts->hudLayer()->isVisible());
    }

    // At 1200 the detail pane starts at 400 and is 800 wide, which puts its centre at 400 + 800 /
    // 2 = 800; without it the centre is the window's, 600. The compact width keeps a larger gap at
    // the bottom, 200 against 120.
    void placement_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("pane");
        QTest::addColumn<int>("centreX");
        QTest::addColumn<int>("bottomGap");
        QTest::newRow("compact, whole window") << 800 << false << 400 << 200;
        QTest::newRow("wide, over the detail pane") << 1200 << true << 800 << 120;
        QTest::newRow("wide, no pane") << 1200 << false << 600 << 120;
    }
    void placement()
    {
        QFETCH(int, width);
        QFETCH(bool, pane);
        QFETCH(int, centreX);
        QFETCH(int, bottomGap);
        m_root->resize(width, 700);
        auto *detail = new QWidget(m_root.get());
        detail->setGeometry(width / 3, 0, width - width / 3, 700);
        // The pane is marked in all the rows. The last one shows that the mark alone does not move
        // the indicator while no tab is in front.
        SnackbarPaneScope::mark(detail);
        detail->show();
        if (pane) {
            // The shell's pane context is the navigator of the tab in front.
            auto *tabNav = new qk::Navigator(1, {}, detail);
            tabNav->setGeometry(detail->rect());
            // Has to match the id given to the navigator above, which is how the pane is found
            // from the tab.
            m_shell->tab = 1;
        }
        m_shortcuts->showHud(VolumeHud{40});
        const QRect r = m_shortcuts->hudRect();
        // QRect::center() rounds to whole pixels, so the centre may be off by one.
        QVERIFY(std::abs(r.center().x() - centreX) <= 1);
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a bottom of 579
        // gives 700 - 579 - 1 = 120.
        QCOMPARE(700 - r.bottom() - 1, bottomGap);
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        // An index into the contents array in renders(), so the two have to be kept in the same
        // order.
        QTest::addColumn<int>("kind");
        QTest::newRow("light-skip-20") << false << 0;
        QTest::newRow("dark-skip-20") << true << 0;
        QTest::newRow("light-muted") << false << 1;
        QTest::newRow("dark-volume-50") << true << 2;
        QTest::newRow("light-playing") << false << 3;
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(int, kind);
        applyCoralTheme(dark);
        m_root->setStyleSheet(QStringLiteral("background: palette(window);"));
        const HudContent contents[] = {SkipHud{true, 20}, VolumeHud{0}, VolumeHud{50}, PlayStateHud{true}};
        m_shortcuts->showHud(contents[kind]);
        // Long enough for the indicator to appear and short enough that it has not begun to go;
        // indicatorFadesAfterTheLastKey() finds it still up after 300 ms.
        QTest::qWait(200);
        const QRect area = m_shortcuts->hudLayer()->geometry();
        // Taken from the window, not from the layer, so the themed background shows behind the
        // indicator.
        const QImage shot = m_root->grab(area).toImage();
        QVERIFY(!shot.isNull());
        saveViewShot(shot, QStringLiteral("keyboard-hud-") + QString::fromLatin1(QTest::currentDataTag()));
    }
};

QTEST_MAIN(TestPlaybackShortcuts)
#include "tst_playback_shortcuts.moc"
