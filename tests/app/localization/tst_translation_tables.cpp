/*
 * Checks the app's real translation tables as data, without starting a translator. Each test reads
 * the map from locale name to table that AppTranslations hands out and compares the languages with
 * each other or with fixed expectations. English serves as the reference for keys and
 * placeholders. The tests share no state and can run in any order, but they complement each other:
 * the placeholder check, for example, relies on the key check to notice a missing entry.
 */
#include "app/localization/app_translations.h"

#include <QtTest>

class TstTranslationTables : public QObject
{
    Q_OBJECT
private slots:
    void threeTablesWithTheSameKeys();
    void placeholdersAgreeAcrossLanguages();
    void noTextIsEmpty();
    void fixedTexts_data();
    void fixedTexts();
    void lineBreaksArePreserved();
    void noTextNamesATouchGesture_data();
    void noTextNamesATouchGesture();
};

void TstTranslationTables::threeTablesWithTheSameKeys()
{
    const auto &tables = AppTranslations::instance().keys();
    // The expected names are in ascending order because a QMap returns its keys sorted. An
    // additional language fails here until the list is extended.
    QCOMPARE(tables.keys(), (QStringList{"en_US", "ja_JP", "zh_CN"}));
    const auto en = tables.value("en_US").keys();
    // Without this, empty tables would agree with each other and pass.
    QVERIFY(!en.isEmpty());
    const QSet<QString> enSet(en.begin(), en.end());
    for (const QString name : {"zh_CN", "ja_JP"}) {
        const auto other = tables.value(name).keys();
        const QSet<QString> otherSet(other.begin(), other.end());
        // Both directions are needed. With English keys a and b against a and c, the counts match,
        // yet b is missing and c is extra.
        QSet<QString> missing = enSet - otherSet, extra = otherSet - enSet;
        QVERIFY2(missing.isEmpty(), qPrintable(name + " lacks " + QStringList(missing.values()).join(", ")));
        QVERIFY2(extra.isEmpty(), qPrintable(name + " has extra " + QStringList(extra.values()).join(", ")));
    }
    // Keys that other screens rely on but the grouped list does not name.
    for (const char *key : {"common.close", "settings.appInfo.authCloudUrl"})
        QVERIFY2(enSet.contains(QString::fromLatin1(key)), key);
}

void TstTranslationTables::placeholdersAgreeAcrossLanguages()
{
    const auto &tables = AppTranslations::instance().keys();
    // Indexing a const QMap returns the table by value; the const reference keeps that temporary
    // alive, and both loop iterators come from the same object.
    const TranslationTable &en = tables["en_US"];
    for (auto it = en.constBegin(); it != en.constEnd(); ++it) {
        const QStringList want = AppTranslations::placeholdersOf(it.value());
        for (const QString name : {"zh_CN", "ja_JP"}) {
            // A key absent from the other table yields an empty text and so no placeholders, which
            // would pass here if the English text has none either.
            const QStringList got = AppTranslations::placeholdersOf(tables[name].value(it.key()));
            // List comparison depends on order, so translations with a different word order can
            // pass only if placeholdersOf() returns the names in an order that does not depend on
            // the text.
            QVERIFY2(got == want,
                     qPrintable(name + " " + it.key() + ": " + got.join(",") + " vs " + want.join(",")));
        }
    }
}

void TstTranslationTables::noTextIsEmpty()
{
    const auto &tables = AppTranslations::instance().keys();
    for (auto t = tables.constBegin(); t != tables.constEnd(); ++t) {
        // Trimming first makes a text of nothing but spaces or line breaks count as empty.
        for (auto it = t->constBegin(); it != t->constEnd(); ++it)
            QVERIFY2(!it.value().trimmed().isEmpty(), qPrintable(t.key() + " " + it.key()));
    }
}

void TstTranslationTables::fixedTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("zh");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("ja");
    QTest::newRow("app.name") << "app.name"
                              << "夸卡电台"
                              << "Quokka"
                              << "Quokka";
    QTest::newRow("language.system") << "language.system"
                                     << "跟随系统"
                                     << "System"
                                     << "システム";
    // The three plain language entries are the same in each table, so users can find their own
    // language whatever the current one is. The language.name entries further down are translated
    // instead.
    QTest::newRow("language.zh") << "language.zh"
                                 << "简体中文"
                                 << "简体中文"
                                 << "简体中文";
    QTest::newRow("language.en") << "language.en"
                                 << "English"
                                 << "English"
                                 << "English";
    QTest::newRow("language.ja") << "language.ja"
                                 << "日本語"
                                 << "日本語"
                                 << "日本語";
    QTest::newRow("language.name.zhHans") << "language.name.zhHans"
                                          << "中文"
                                          << "Chinese"
                                          << "中国語";
    QTest::newRow("language.name.ja") << "language.name.ja"
                                      << "日语"
                                      << "Japanese"
                                      << "日本語";
    // Chinese and Japanese share this list, whose entries already end in 月.
    const QString months = "1月,2月,3月,4月,5月,6月,7月,8月,9月,10月,11月,12月";
    QTest::newRow("months") << "vocabulary.calendar.months" << months
                            << "Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec" << months;
    // The month brings its own 月, so month 3月 and day 5 give 3月5日, while Mar and 5 give Mar 5. In
    // the first form 日 directly follows the placeholder and must not be read as part of its name,
    // or the names would differ from the English ones.
    QTest::newRow("date") << "vocabulary.calendar.date"
                          << "@month@day日"
                          << "@month @day"
                          << "@month@day日";
}

void TstTranslationTables::fixedTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, zh);
    QFETCH(QString, en);
    QFETCH(QString, ja);
    const auto &tables = AppTranslations::instance().keys();
    QCOMPARE(tables["zh_CN"].value(key), zh);
    QCOMPARE(tables["en_US"].value(key), en);
    QCOMPARE(tables["ja_JP"].value(key), ja);
}

// A lost line break would go unnoticed by the other checks. An absent key fails here too, since
// its empty text contains no break.
void TstTranslationTables::lineBreaksArePreserved()
{
    const auto &tables = AppTranslations::instance().keys();
    for (const char *key : {"auth.social.linkConflict", "episodeDetail.notes.empty", "notes.empty",
                            "transcription.empty.headline"}) {
        for (const QString name : {"zh_CN", "en_US", "ja_JP"})
            QVERIFY2(tables[name].value(key).contains('\n'), qPrintable(name + " " + key));
    }
    // This title is checked for a break in English and Japanese but not in Chinese.
    QVERIFY(tables["en_US"].value("transcription.unsupported.title").contains('\n'));
    QVERIFY(tables["ja_JP"].value("transcription.unsupported.title").contains('\n'));
}

void TstTranslationTables::noTextNamesATouchGesture_data()
{
    // A desktop has no swipe, no pinch and no cellular radio: texts name the mouse and wheel
    // gestures and the metered connection instead.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("en_US") << "en_US" << QStringList{"swipe", "pinch", "cellular"};
    // Some entries are whole phrases: 滑动 by itself stays allowed, and just its use together with
    // 单集 is rejected.
    QTest::newRow("zh_CN") << "zh_CN" << QStringList{"左滑", "右滑", "滑动单集", "双指", "移动数据", "蜂窝"};
    QTest::newRow("ja_JP") << "ja_JP" << QStringList{"スワイプ", "ピンチ", "モバイルデータ"};
}

void TstTranslationTables::noTextNamesATouchGesture()
{
    QFETCH(QString, table);
    QFETCH(QStringList, words);
    const TranslationTable &texts = AppTranslations::instance().keys()[table];
    // An unknown table name would give an empty table, and the loop below would then pass without
    // checking a text.
    QVERIFY(!texts.isEmpty());
    // Words match anywhere in a text and in either case, so Swipe and swiped are both caught by
    // swipe.
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
        for (const QString &word : words)
            QVERIFY2(!it.value().contains(word, Qt::CaseInsensitive),
                     qPrintable(it.key() + ": " + it.value()));
}

// Looking at tables needs no window system, so this main creates a QCoreApplication and runs
// without a display.
QTEST_GUILESS_MAIN(TstTranslationTables)
#include "tst_translation_tables.moc"
