// The dictionary settings page on real widgets and real services: the rows a learner sees, the
// download with its live percentage from the stand-in, the failure toast, slide-to-delete driven
// by mouse events, the switches and the accent sheet; rendered in both themes and layouts
// (QUOKKA_VIEW_PNG_DIR keeps the renders for a look by eye).
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/settings/local_dict_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/meadow_media.h"
#include "services/language/language_settings_service.h"
#include "support/ecdict_fixture.h"
#include "support/standin_server.h"
#include "support/view_renders.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// Reads the literal as UTF-8, which keeps characters outside ASCII intact, such as the middle dot
// in the "Downloaded" subtitle.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

class TstLocalDictPage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_dir;
    // Takes the path of m_data in its initializer, so m_data has to be declared before it.
    StandinServerProcess m_server{m_data.path()};
    std::unique_ptr<qk::KeyValueStore> m_store;
    // Numbers the settings file and the support folder, giving each open() names not used before.
    int m_n = 0;
    QString m_support;
    std::unique_ptr<QWidget> m_window;
    // The window owns the page. This pointer turns null when the page is deleted, and child() then
    // finds nothing instead of reading freed memory.
    QPointer<LocalDictPage> m_page;

    // Looked up on every call because open() replaces the services; a reference kept across it
    // would point at an old one.
    LocalDictService &local() { return qk::Registry::instance().find<LocalDictService>(); }
    DictionarySettingsService &settings()
    {
        return qk::Registry::instance().find<DictionarySettingsService>();
    }

    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }

    // Fresh services and a window holding the page.
    void open(const QString &lang, bool ready, QSize size = {420, 760})
    {
        // The page uses the services, so it is taken down before the registry is cleared. The
        // registry in turn goes before m_store is replaced, since the services hold raw pointers
        // to that store.
        m_window.reset();
        auto &registry = qk::Registry::instance();
        registry.clear();
        ++m_n;
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(m_n)));
        registry.put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); }));
        // The language is set before the dictionary settings are built, because the source they
        // start with depends on it: a ja learner starts with llm, a zh-Hans learner with ECDICT.
        registry.find<LanguageSettingsService>().setNativeLang(lang);
        m_support = m_dir.filePath(QStringLiteral("support%1").arg(m_n));
        // Puts a small database where the store looks for its download, before the service is
        // created. The page then opens as if the download had been made earlier, with the offline
        // source chosen.
        if (ready) {
            QDir().mkpath(m_support + S("/dict"));
            EcdictFixture::writeDatabase(m_support + S("/dict/ecdict-v2.db"), EcdictFixture::sampleRows(),
                                         {});
        }
        registry.put<LocalDictService>(
            std::make_unique<LocalDictService>(std::make_unique<LocalDictStoreImpl>(m_support)));
        registry.put<DictionarySettingsService>(std::make_unique<DictionarySettingsService>(m_store.get()));
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_page = new LocalDictPage;
        layout->addWidget(m_page);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Finds a widget inside the page by object name, or null when it isn't there, which the tests
    // also use to prove that a row is absent.
    template<typename T = QWidget>
    T *child(const char *name) const
    {
        return m_page ? m_page->findChild<T *>(S(name)) : nullptr;
    }

    void settle() { QTest::qWait(0), QCoreApplication::processEvents(); }

    void save(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        // The window is drawn even when no folder is given, so every run exercises the painting;
        // only the file is optional.
        const QImage shot = m_window->grab().toImage();
        QVERIFY(!shot.isNull());
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(QStringLiteral("%1/local-dict-%2.png").arg(dir, name));
        }
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        // Puts the database into the folder the server serves, and the next line points downloads
        // at that server, so the tests need no network.
        EcdictFixture::publish(m_data.path());
        MeadowMedia::setCdnBaseForTests(m_server.baseUrl());
        applyTheme(false);
    }
    // Qt Test runs this before each test. The server is shared, and some tests add faults to it.
    void init() { m_server.reset(); }
    void cleanupTestCase()
    {
        // Window first, then services, for the same reason as in open().
        m_window.reset();
        qk::Registry::instance().clear();
    }

    // The native language decides which sources are offered: zh-Hans gets the two ECDICT rows and
    // no llm row, ja the reverse.
    void rowsFollowTheLearner()
    {
        open(S("zh-Hans"), false);
        QVERIFY(child("dictionary-ecdict"));
        QVERIFY(child("dictionary-enhanced"));
        QVERIFY(!child("dictionary-llm"));
        QVERIFY(child("dictionary-ecdict-download"));
        QCOMPARE(child("dictionary-ecdict-download")->toolTip(), trKey(S("localDict.ecdict.desc")));
        // The row is marked as chosen although nothing has been downloaded: one ECDICT row stands
        // for both its online and its offline source.
        QVERIFY(child<SettingsCheckmark>("dictionary-ecdict-check")->isSelected());
        open(S("ja"), false);
        QCOMPARE(settings().source.value(), DictSource::llm);
        QVERIFY(!child("dictionary-ecdict"));
        QVERIFY(!child("dictionary-enhanced"));
        QVERIFY(child("dictionary-llm"));
        QVERIFY(child("dictionary-auto-pronounce"));
    }

    void downloadShowsProgressAndInstalls()
    {
        open(S("zh-Hans"), false);
        // Splits the response body at bytes 20000 and 60000 with a pause of 300 ms, so the
        // download lasts long enough for a percentage between start and end to be seen.
        m_server.addFault({{"path", "/storage/apps/quokka/dict/ecdict-v2.db.gz"},
                           {"split_at", nlohmann::json::array({20000, 60000})},
                           {"split_at_in_body", true},
                           {"split_delay_ms", 300}});
        QTest::mouseClick(child("dictionary-ecdict-download"), Qt::LeftButton);
        // Starting the download leaves the source online; it turns to offline only once the
        // database is installed, as checked at the end.
        QCOMPARE(settings().source.value(), DictSource::ecdictOnline);
        // The tile is asked for again at each try, because the rows may be rebuilt while the
        // download moves on.
        QTRY_VERIFY(m_page->ecdictTile() &&
                    m_page->ecdictTile()->subtitle().value_or(QString()).startsWith(S("Downloading ")));
        QTRY_VERIFY(!child("dictionary-ecdict-download"));
        // Ends at the first subtitle that isn't 0%. The expression below then makes sure it is
        // still a percentage and not the text of a finished download.
        QTRY_VERIFY_WITH_TIMEOUT(m_page->ecdictTile()->subtitle().value_or(QString()) != S("Downloading 0%"),
                                 10000);
        const QString moving = m_page->ecdictTile()->subtitle().value();
        QVERIFY2(QRegularExpression(S("^Downloading \\d{1,3}%$")).match(moving).hasMatch(),
                 qPrintable(moving));
        save(S("downloading-light-compact"));
        QTRY_COMPARE_WITH_TIMEOUT(local().status.value(), LocalDictStatus::ready, 20000);
        QTRY_COMPARE(m_page->ecdictTile()->subtitle(), S("Downloaded · works offline"));
        QCOMPARE(settings().source.value(), DictSource::ecdictOffline);
        QVERIFY(child<SettingsCheckmark>("dictionary-ecdict-check")->isSelected());
        QVERIFY(child("dictionary-ecdict-slide"));
    }

    // A 404 must leave the page as it was before the tap: the button is back, the source is still
    // online and no percentage stays in the subtitle.
    void failedDownloadShowsTheToast()
    {
        open(S("zh-Hans"), false);
        m_server.addFault({{"path", "/storage/apps/quokka/dict/ecdict-v2.db.gz"}, {"status", 404}});
        QTest::mouseClick(child("dictionary-ecdict-download"), Qt::LeftButton);
        QTRY_VERIFY(m_window->findChild<QLabel *>(S("app-toast-message")));
        QCOMPARE(m_window->findChild<QLabel *>(S("app-toast-message"))->text(),
                 trKey(S("localDict.downloadFailed")));
        QTRY_VERIFY(child("dictionary-ecdict-download"));
        QCOMPARE(settings().source.value(), DictSource::ecdictOnline);
        QCOMPARE(m_page->ecdictTile()->subtitle(), std::nullopt);
    }

    // Drags the row open with the mouse, then taps the action uncovered at its right end. The row
    // must keep its source during the drag and lose the database only on the tap.
    void slideToDelete()
    {
        open(S("zh-Hans"), true);
        QCOMPARE(settings().source.value(), DictSource::ecdictOffline);
        QWidget *slide = child("dictionary-ecdict-slide");
        QVERIFY(slide);
        QWidget *tile = m_page->ecdictTile();
        const int w = slide->width();
        // The drag starts 20 from the right edge, leaving room to move left.
        const QPoint start(w - 20, tile->height() / 2);
        QTest::mousePress(tile, Qt::LeftButton, {}, start);
        // Drags 0.3 of the width, a little past the open position, so the row has to settle back.
        // At a width of 400 the pointer travels 120 and the row comes to rest at -96.
        for (int dx = 10; dx <= int(w * 0.3); dx += 10) {
            // The move is built by hand so that it reports the left button as held, as in a real
            // drag; the changed button is none, because a move presses nothing.
            QMouseEvent move(QEvent::MouseMove, QPointF(start.x() - dx, start.y()),
                             tile->mapToGlobal(QPointF(start.x() - dx, start.y())), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tile, &move);
        }
        QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(start.x() - int(w * 0.3), start.y()));
        // The row stays on ECDICT (a drag is no tap) and shows the action over 0.24 of its width.
        QTRY_COMPARE(tile->x(), -int(std::round(w * LocalDictPage::kSlideExtent)));
        QCOMPARE(settings().source.value(), DictSource::ecdictOffline);
        save(S("slid-light-compact"));
        // Aimed at the slide and not at the tile, 10 from the right edge, which lies within the
        // strip the tile has uncovered.
        QTest::mouseClick(slide, Qt::LeftButton, {}, QPoint(w - 10, slide->height() / 2));
        // Checked without waiting: the database is gone and the source has fallen back to online
        // by the time the click returns.
        QCOMPARE(local().status.value(), LocalDictStatus::notDownloaded);
        QCOMPARE(settings().source.value(), DictSource::ecdictOnline);
        QTRY_VERIFY(child("dictionary-ecdict-download"));
        QVERIFY(!child("dictionary-ecdict-slide"));
        QVERIFY(child<SettingsCheckmark>("dictionary-ecdict-check")->isSelected());
    }

    void switchesAndAccent()
    {
        open(S("zh-Hans"), false);
        // A tap anywhere on the row flips the setting, which starts switched on. The new value
        // must also reach the store, not just the service.
        QTest::mouseClick(child("dictionary-auto-pronounce"), Qt::LeftButton);
        QVERIFY(!settings().autoPronounce.value());
        QCOMPARE(m_store->getBool(S(DictionarySettingsService::kAutoPronounceKey)), false);
        // The rows rebuild from the settings.
        QTRY_VERIFY(!child("dictionary-auto-pronounce")->findChild<SettingsSwitch *>()->isChecked());
        // Fetched again because the rebuild may have replaced the switch.
        auto *sw = child("dictionary-auto-pronounce")->findChild<SettingsSwitch *>();
        QTest::mouseClick(sw, Qt::LeftButton);
        // The switch sits in a row that toggles as well, so one click must count once; counted
        // twice, the setting would still be off.
        QVERIFY(settings().autoPronounce.value());
        QTest::mouseClick(child("dictionary-enhanced"), Qt::LeftButton);
        QVERIFY(!settings().ecdictEnhanced.value());

        QTest::mouseClick(child("dictionary-accent"), Qt::LeftButton);
        QTRY_VERIFY(m_window->findChild<QWidget *>(S("settings-option-sheet")));
        auto *american = m_window->findChild<QAbstractButton *>(S("settings-option-0"));
        auto *british = m_window->findChild<QAbstractButton *>(S("settings-option-1"));
        // American is the accent to start with, so exactly one of the two options is checked when
        // the sheet opens.
        QVERIFY(american->isChecked() && !british->isChecked());
        QCOMPARE(british->text(), S("British English"));
        QTest::qWait(250);
        save(S("accent-sheet-light-compact"));
        QTest::mouseClick(british, Qt::LeftButton);
        QTRY_COMPARE(settings().accent.value(), PronunciationAccent::british);
        QTRY_COMPARE(child("dictionary-accent")->findChild<SettingsTrailingLabel *>()->text(),
                     S("British English"));
        QTRY_VERIFY(!m_window->findChild<QWidget *>(S("settings-option-sheet")));
        // Picking the accent already chosen writes nothing.
        int writes = 0;
        // Counts every change the store reports from here on. Choosing the same accent again still
        // closes the sheet, but the count has to stay at zero.
        connect(m_store.get(), &qk::KeyValueStore::changed, this, [&] { ++writes; });
        QTest::mouseClick(child("dictionary-accent"), Qt::LeftButton);
        QTRY_VERIFY(m_window->findChild<QAbstractButton *>(S("settings-option-1")));
        QTest::mouseClick(m_window->findChild<QAbstractButton *>(S("settings-option-1")), Qt::LeftButton);
        QTRY_VERIFY(!m_window->findChild<QWidget *>(S("settings-option-sheet")));
        QCOMPARE(writes, 0);
    }

    // Two themes, two widths and three learner states make 12 rows. The tag, such as
    // dark-wide-zh-ready, also becomes part of the picture's file name.
    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("ready");
        for (bool dark : {false, true})
            for (bool wide : {false, true}) {
                const QString tag =
                    QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
                QTest::newRow(qPrintable(tag + S("-zh"))) << dark << wide << S("zh-Hans") << false;
                QTest::newRow(qPrintable(tag + S("-zh-ready"))) << dark << wide << S("zh-Hans") << true;
                QTest::newRow(qPrintable(tag + S("-ja"))) << dark << wide << S("ja") << false;
            }
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        QFETCH(QString, lang);
        QFETCH(bool, ready);
        applyTheme(dark);
        open(lang, ready, wide ? QSize(1180, 760) : QSize(420, 760));
        // The column is at most 700 wide and centred.
        auto *group = m_page->sourceGroup();
        // The page's 700 less 40 leaves at most 660 for the group.
        QVERIFY(group->width() <= 700 - 40);
        // For a centred group, twice its left edge plus its width equals the window's width: 660
        // wide at x = 260 gives 520 + 660 = 1180. The tolerance of 2 allows for rounding.
        if (wide)
            QVERIFY(std::abs(group->mapTo(m_window.get(), QPoint(0, 0)).x() * 2 + group->width() - 1180) <=
                    2);
        save(QString::fromLatin1(QTest::currentDataTag()));
        // Back to the light theme that the suite starts with, since open() doesn't set one.
        applyTheme(false);
    }
};

QTEST_MAIN(TstLocalDictPage)
#include "tst_local_dict_page.moc"
