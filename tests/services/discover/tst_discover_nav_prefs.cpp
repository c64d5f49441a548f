// The category list and each user's arrangement of it, over a real settings file: the server's list
// or the built-in one, the resolve rules, the writes of hide, unhide and reorder, and the per-user
// keys.
#include "models/runtime_config.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "services/runtime_config/app_runtime_config_service.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// One string holds both the content and the order of a list, which keeps the data rows short; an
// empty list gives an empty string.
QString ids(const QList<PodcastCategory> &list)
{
    QStringList out;
    for (const PodcastCategory &c : list)
        out << c.genreId;
    return out.join(u',');
}

// The texts go into the JSON without escaping, so they must not hold quotes or backslashes.
QString category(const char *id, const char *en)
{
    return QStringLiteral(R"({"genre_id": "%1", "name": {"en": "%2"}})")
        .arg(QLatin1String(id), QLatin1String(en));
}

} // namespace

// The runtime config and the category provider are registered once for the run, while init() gives
// each data row a cleared store, a guest user and a new service.
class TestDiscoverNavPrefs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Stands above m_prefs because the service works on a raw pointer to it and must be destroyed
    // first.
    std::unique_ptr<qk::KeyValueStore> m_store;
    // The signed-in user, or nothing for a guest. The service gets at it through the callback
    // handed over in init(), so a test switches users by assigning here.
    std::optional<QString> m_user;
    std::unique_ptr<DiscoverNavPrefsService> m_prefs;

    // Empty text leaves the extras unset, which makes the service use its built-in list. Other
    // text must be valid JSON, as the parser throws on anything else.
    void setServerCategories(const QString &extrasJson)
    {
        AppRuntimeConfig config;
        if (!extrasJson.isEmpty())
            config.extras = nlohmann::ordered_json::parse(extrasJson.toStdString());
        AppRuntimeConfigService::to().config.set(config);
    }
    // Writes the raw text past the service, so that broken values can be tried too. No reload
    // follows: the tests rely on the service seeing the new text by itself.
    void store(const QString &value)
    {
        if (value.isEmpty())
            m_store->remove(m_prefs->currentKey());
        else
            m_store->setString(m_prefs->currentKey(), value);
    }
    // A missing key reads as empty text, the same sign store() uses for nothing stored.
    QString stored() { return m_store->getString(m_prefs->currentKey()).value_or(QString()); }

private Q_SLOTS:
    // Runs before the first init(), which already sets a config and so needs the service
    // registered here.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qk::Registry::instance().put<PodcastCategoriesProvider>(
            std::make_unique<PodcastCategoriesProvider>());
        qk::Registry::instance().put<AppRuntimeConfigService>(
            std::make_unique<AppRuntimeConfigService>(nullptr));
    }
    void init()
    {
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("settings.json")));
        // The settings file lives as long as the test object, so what an earlier row saved has to
        // be cleared.
        m_store->clear();
        m_user = std::nullopt;
        m_prefs = std::make_unique<DiscoverNavPrefsService>(m_store.get(), [this] { return m_user; });
        setServerCategories({});
    }

    // Genre 2001 is the fixed one: it leads the list wherever the server or the stored order puts
    // it, and it cannot be hidden. Ids in the stored order come next, then the remaining ones in
    // list order.
    void resolvesAgainstTheCurrentList_data()
    {
        QTest::addColumn<QString>("extras");
        QTest::addColumn<QString>("storedValue");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QString>("hidden");
        const QString builtIn = QStringLiteral("2001,2002,2003,2006,2008");
        QTest::newRow("nothing stored, built-in list") << QString() << QString() << builtIn << QString();
        QTest::newRow("the fixed genre third on the server")
            << QStringLiteral(R"({"podcast": {"categories": [%1, %2, %3]}})")
                   .arg(category("7", "Seven"), category("8", "Eight"), category("2001", "Language"))
            << QString() << QStringLiteral("2001,7,8") << QString();
        // The entry for 7 is sound, yet the list is not used in part: one bad entry brings back
        // the whole built-in list.
        QTest::newRow("one entry without a name rejects the server list")
            << QStringLiteral(R"({"podcast": {"categories": [%1, {"genre_id": "9"}]}})")
                   .arg(category("7", "Seven"))
            << QString() << builtIn << QString();
        // The fixed genre is not added to a server list that lacks it; 2005 stands alone.
        QTest::newRow("a numeric genre id is accepted")
            << QStringLiteral(R"({"podcast": {"categories": [{"genre_id": 2005, "name": {"en": "Five"}}]}})")
            << QString() << QStringLiteral("2005") << QString();
        QTest::newRow("a genre named twice stands once, at its first place")
            << QStringLiteral(R"({"podcast": {"categories": [%1, %2, %3]}})")
                   .arg(category("7", "Old"), category("8", "Eight"), category("7", "New"))
            << QString() << QStringLiteral("7,8") << QString();
        // After 2001 comes the ordered 2003, then 2006 and 2008, which the stored value does not
        // mention. Genres that appear later are thus visible without any change to what is stored.
        QTest::newRow("stored order and hidden, new ones appended")
            << QString() << QStringLiteral(R"({"order": ["2003"], "hidden": ["2002"]})")
            << QStringLiteral("2001,2003,2006,2008") << QStringLiteral("2002");
        QTest::newRow("an id both ordered and hidden is visible")
            << QString() << QStringLiteral(R"({"order": ["2002"], "hidden": ["2002", "2008"]})")
            << QStringLiteral("2001,2002,2003,2006") << QStringLiteral("2008");
        // 999 and 998 are in no list, and 2001 is ignored in both members, which leaves 2008 as
        // the only effective entry.
        QTest::newRow("unknown and fixed ids are dropped")
            << QString() << QStringLiteral(R"({"order": ["2001", "999", "2008"], "hidden": ["2001", "998"]})")
            << QStringLiteral("2001,2008,2002,2003,2006") << QString();
        QTest::newRow("numbers stored as ids are read as text")
            << QString() << QStringLiteral(R"({"order": [2006], "hidden": [2002]})")
            << QStringLiteral("2001,2006,2003,2008") << QStringLiteral("2002");
        QTest::newRow("a value that is no map reads as nothing stored")
            << QString() << QStringLiteral(R"(["2003"])") << builtIn << QString();
        QTest::newRow("text that is no JSON reads as nothing stored")
            << QString() << QStringLiteral("{order") << builtIn << QString();
        QTest::newRow("members that are no lists read as empty")
            << QString() << QStringLiteral(R"({"order": "2003", "hidden": {"a": 1}})") << builtIn
            << QString();
    }
    // Reads both halves of the result, so a genre that is lost or stands in both shows up.
    void resolvesAgainstTheCurrentList()
    {
        QFETCH(QString, extras);
        QFETCH(QString, storedValue);
        setServerCategories(extras);
        store(storedValue);
        QTEST(ids(m_prefs->visibleCategories()), "visible");
        QTEST(ids(m_prefs->hiddenCategories()), "hidden");
    }

    // For hide and unhide, a is a genre id and b is unused. For reorder, a and b are places in the
    // visible list, where 0 is the fixed genre and 1 the first entry of the written order.
    void changesWriteTheWholeArrangement_data()
    {
        QTest::addColumn<QString>("storedValue");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("a");
        QTest::addColumn<int>("b");
        // Empty: nothing written.
        QTest::addColumn<QString>("written");
        // The full visible order is written, not just the change, and the fixed genre is left out
        // of it.
        QTest::newRow("hide") << QString() << "hide"
                              << "2003" << 0 << R"({"order":["2002","2006","2008"],"hidden":["2003"]})";
        // With 2008 hidden the visible ones are 2002, 2003 and 2006; hiding 2002 leaves two in the
        // order and puts it behind 2008.
        QTest::newRow("hide appends to the hidden ones")
            << R"({"order":[],"hidden":["2008"]})"
            << "hide"
            << "2002" << 0 << R"({"order":["2003","2006"],"hidden":["2008","2002"]})";
        QTest::newRow("hide the fixed genre") << QString() << "hide"
                                              << "2001" << 0 << QString();
        QTest::newRow("hide a hidden genre") << R"({"order":[],"hidden":["2008"]})"
                                             << "hide"
                                             << "2008" << 0 << QString();
        // Visible before are 2001, 2006 and 2003, the last one only by default. It is written into
        // the order now, ahead of the returning 2002.
        QTest::newRow("unhide goes to the end")
            << R"({"order":["2006"],"hidden":["2002","2008"]})"
            << "unhide"
            << "2002" << 0 << R"({"order":["2006","2003","2002"],"hidden":["2008"]})";
        QTest::newRow("unhide a visible genre") << QString() << "unhide"
                                                << "2003" << 0 << QString();
        QTest::newRow("reorder 2 to 1")
            << QString() << "reorder"
            << "2" << 1 << R"({"order":["2003","2002","2006","2008"],"hidden":[]})";
        // The second number is the place the genre has afterwards: 2002 is taken out first and
        // then stands at place 4, the end.
        QTest::newRow("reorder 1 to 4")
            << QString() << "reorder"
            << "1" << 4 << R"({"order":["2003","2006","2008","2002"],"hidden":[]})";
        QTest::newRow("reorder onto the fixed place") << QString() << "reorder"
                                                      << "1" << 0 << QString();
        QTest::newRow("reorder the fixed place") << QString() << "reorder"
                                                 << "0" << 2 << QString();
        QTest::newRow("reorder in place") << QString() << "reorder"
                                          << "1" << 1 << QString();
        // Five genres have places 0 to 4, so 5 is refused and not moved back to the end.
        QTest::newRow("reorder past the end") << QString() << "reorder"
                                              << "1" << 5 << QString();
        QTest::newRow("reorder from before the start") << QString() << "reorder"
                                                       << "-1" << 2 << QString();
        QTest::newRow("reorder keeps the hidden ones")
            << R"({"order":[],"hidden":["2006"]})"
            << "reorder"
            << "3" << 1 << R"({"order":["2008","2002","2003"],"hidden":["2006"]})";
    }
    // Applies one change and checks the stored text, the revision and what a second store reads
    // from the file.
    void changesWriteTheWholeArrangement()
    {
        QFETCH(QString, storedValue);
        QFETCH(QString, op);
        QFETCH(QString, a);
        QFETCH(int, b);
        QFETCH(QString, written);
        store(storedValue);
        const int before = m_prefs->revision();
        qk::Future<void> done = op == u"hide"     ? m_prefs->hide(a)
                                : op == u"unhide" ? m_prefs->unhide(a)
                                                  : m_prefs->reorderVisible(a.toInt(), b);
        // The change is complete when the call returns; no event loop has to run.
        QVERIFY(done.isReady());
        // A refused change must leave the earlier text as it was. Both texts are compared as
        // parsed JSON, so spacing and the order of members do not matter.
        const QString expected = written.isEmpty() ? storedValue : written;
        if (expected.isEmpty())
            QCOMPARE(stored(), QString());
        else
            QVERIFY2(nlohmann::json::parse(stored().toStdString()) ==
                         nlohmann::json::parse(expected.toStdString()),
                     qPrintable(stored()));
        // The revision goes up by exactly one for a write and stays put for a refused change.
        QCOMPARE(m_prefs->revision(), before + (written.isEmpty() ? 0 : 1));
        // Written arrangements come back unchanged from the file in a new process.
        QVERIFY(m_store->flush());
        qk::KeyValueStore reopened(m_store->path());
        QCOMPARE(reopened.getString(m_prefs->currentKey()).value_or(QString()), stored());
    }

    void quickSuccessiveMovesBuildOnEachOther()
    {
        // A drag across three cells: each move reads what the one before wrote.
        (void)m_prefs->reorderVisible(4, 3);
        (void)m_prefs->reorderVisible(3, 2);
        (void)m_prefs->reorderVisible(2, 1);
        // 2008 moves from place 4 to 3, 2 and 1. Had each move started from the original list,
        // other genres would have been moved instead.
        QCOMPARE(ids(m_prefs->visibleCategories()), QStringLiteral("2001,2008,2002,2003,2006"));
        QCOMPARE(m_prefs->revision(), 3);
    }

    // A guest and an id of nothing but spaces share one key; other ids are trimmed before they
    // become part of it.
    void eachUserHasTheirOwnArrangement_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("key");
        QTest::newRow("guest") << QString() << "discover_nav_prefs.v1.__guest__";
        QTest::newRow("blank id") << "   "
                                  << "discover_nav_prefs.v1.__guest__";
        QTest::newRow("trimmed id") << " u-7 "
                                    << "discover_nav_prefs.v1.u-7";
    }
    void eachUserHasTheirOwnArrangement()
    {
        QFETCH(QString, userId);
        // A null text stands for signed out and leaves m_user unset, whereas the blank id is
        // really assigned.
        if (!userId.isNull())
            m_user = userId;
        QTEST(m_prefs->currentKey(), "key");
        (void)m_prefs->hide(QStringLiteral("2006"));
        // Compares all the keys in the store, so a write under a second key would fail here.
        QTEST(m_store->keys().join(u','), "key");
    }

    // Each reload raises the revision once though nothing was written, which is how listeners
    // learn of the switch. The guest sees no hidden genres, and the choice made by u-1 is back
    // after signing in again.
    void signingOutAndInSwitchesArrangements()
    {
        m_user = QStringLiteral("u-1");
        (void)m_prefs->hide(QStringLiteral("2002"));
        int seen = 0;
        QObject owner;
        m_prefs->revision.listen(&owner, [&] { ++seen; });
        m_user = std::nullopt;
        m_prefs->reloadForCurrentUser();
        QCOMPARE(seen, 1);
        QCOMPARE(ids(m_prefs->hiddenCategories()), QString());
        m_user = QStringLiteral("u-1");
        m_prefs->reloadForCurrentUser();
        QCOMPARE(seen, 2);
        QCOMPARE(ids(m_prefs->hiddenCategories()), QStringLiteral("2002"));
    }
};

QTEST_GUILESS_MAIN(TestDiscoverNavPrefs)
#include "tst_discover_nav_prefs.moc"
