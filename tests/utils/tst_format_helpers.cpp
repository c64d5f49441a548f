/*
 * Checks the texts the format helpers give for byte counts, episode lengths and past times. The
 * table-driven cases come in pairs: Qt Test runs the function ending in _data to build the rows,
 * then its partner once per row, where QFETCH reads the columns by name. The relative-time tables
 * hand in the current time and the language, while the last case goes through the shared clock and
 * translator. The translator is a single instance for the whole run, so it is started in US
 * English before the first case, and the last case sets that language again after switching to
 * Japanese.
 */
#include "app/localization/translator.h"
#include "platform/clock.h"
#include "utils/format_helpers.h"

#include <QTest>

class TestFormatHelpers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanupTestCase() { AppTranslator::instance().resetForTests(); }

    // The unit is picked from the exact count, before rounding: 1048575 is below 1048576, so it
    // stays in KB, and its 1023.999 then rounds to 1024. KB values have no decimals, MB and GB
    // values have one.
    void byteSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        QTest::newRow("1536 rounds up") << qint64(1536) << "2 KB";
        QTest::newRow("just under a MiB") << qint64(1048575) << "1024 KB";
        QTest::newRow("1 MiB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1.5 GiB") << qint64(1610612736) << "1.5 GB";
        // The cast on the first factor makes the product 64-bit; 10737418240 would overflow a
        // plain int multiplication.
        QTest::newRow("beyond 32 bits") << qint64(10) * 1073741824 << "10.0 GB";
    }
    void byteSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteSize(bytes), text);
    }

    // Minutes round to the nearest whole, but a positive length never drops below 1: 20000 ms is
    // 0.33 min and still gives 1. 89999 ms is just under 1.5 and gives 1, 90000 ms gives 2. Zero
    // and negative lengths have no label, so their text column goes unread.
    void durationLabel_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << true << "";
        QTest::newRow("negative") << qint64(-1000) << true << "";
        QTest::newRow("20 s counts 1") << qint64(20000) << false << "1 min";
        QTest::newRow("29999 ms") << qint64(29999) << false << "1 min";
        QTest::newRow("1.5 min rounds up") << qint64(90000) << false << "2 min";
        QTest::newRow("just under 1.5") << qint64(89999) << false << "1 min";
        QTest::newRow("an hour") << qint64(3600000) << false << "60 min";
    }
    void durationLabel()
    {
        QFETCH(qint64, ms);
        QFETCH(bool, absent);
        QFETCH(QString, text);
        const auto label = episodeDurationLabel(ms);
        // Presence is compared first, and the text only when there is a label, because an empty
        // optional must not be dereferenced.
        QCOMPARE(!label.has_value(), absent);
        if (label)
            QCOMPARE(*label, text);
    }
    void durationLabelUnknown() { QVERIFY(!episodeDurationLabel(std::nullopt)); }

    void relativeTime_data()
    {
        QTest::addColumn<qint64>("agoMs");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        // These are qint64 so that the products below have exactly the type of the agoMs column,
        // which Qt Test checks when a row is filled.
        constexpr qint64 s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
        QTest::newRow("59 s") << 59 * s << "en"
                              << "Just now";
        QTest::newRow("future") << -5 * m << "en"
                                << "Just now";
        QTest::newRow("1 min") << m << "en"
                               << "1 min ago";
        // Units are cut off, not rounded: 59 min 59 s stays at 59 min, and 23 h 59 min below stays
        // at 23 h.
        QTest::newRow("59 min") << 59 * m + 59 * s << "en"
                                << "59 min ago";
        QTest::newRow("23 h 59 min") << 23 * h + 59 * m << "en"
                                     << "23 h ago";
        QTest::newRow("6 d 23 h") << 6 * d + 23 * h << "en"
                                  << "6 d ago";
        // now is 2024-06-20 12:00 local
        QTest::newRow("7 days en") << 7 * d << "en"
                                   << "Jun 13";
        QTest::newRow("7 days zh") << 7 * d << "zh"
                                   << "6月13日";
        QTest::newRow("7 days ja") << 7 * d << "ja"
                                   << "6月13日";
    }
    void relativeTime()
    {
        QFETCH(qint64, agoMs);
        QFETCH(QString, language);
        QFETCH(QString, text);
        // Noon leaves twelve hours on either side, so a daylight-saving shift cannot move the "7
        // days" rows to another date.
        const QDateTime now(QDate(2024, 6, 20), QTime(12, 0));
        QCOMPARE(formatRelativeTimeAt(now.addMSecs(-agoMs), now, language), text);
    }

    void relativeTimeOtherYear_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en"
                            << "Mar 5, 2023";
        QTest::newRow("zh") << "zh"
                            << "2023年3月5日";
    }
    void relativeTimeOtherYear()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        // Only 303 days lie between the two dates, so the year is shown because the calendar year
        // differs, not because a full year has passed.
        const QDateTime now(QDate(2024, 1, 2), QTime(9, 0));
        // A UTC time is read in local time first.
        const QDateTime t = QDateTime(QDate(2023, 3, 5), QTime(12, 0)).toUTC();
        QCOMPARE(formatRelativeTimeAt(t, now, language), text);
    }

    void relativeTimeUsesClockAndUiLanguage()
    {
        // formatRelativeTime takes no current time, so the fake clock has to be installed before
        // the first call. It stands at the same noon as in relativeTime, and 30 days before 20
        // June is 21 May.
        qk::FakeClock clock(QDateTime(QDate(2024, 6, 20), QTime(12, 0)).toMSecsSinceEpoch());
        qk::Clock::setInstance(&clock);
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMs());
        QCOMPARE(formatRelativeTime(now.addSecs(-3 * 3600)), QStringLiteral("3 h ago"));
        QCOMPARE(formatRelativeTime(now.addDays(-30)), QStringLiteral("May 21"));
        AppTranslator::instance().updateLocale(QLocale(QLocale::Japanese, QLocale::Japan));
        QCOMPARE(formatRelativeTime(now.addDays(-30)), QStringLiteral("5月21日"));
        AppTranslator::instance().updateLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        qk::Clock::setInstance(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestFormatHelpers)
#include "tst_format_helpers.moc"
