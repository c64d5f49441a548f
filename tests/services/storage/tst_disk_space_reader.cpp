#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "services/storage/disk_space_reader.h"

#include <QTest>

class TestDiskSpaceReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replies_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<qint64>("total");
        // 0: a good map; 1: total 0; 2: a text value; 3: not implemented; 4: an error; 5: no handler.
        QTest::newRow("free and total") << 0 << qint64(1000) << qint64(5000);
        // The reply also carries free 1000, yet free is expected as -1: a total of 0 drops the
        // whole result, not just the total.
        QTest::newRow("total 0") << 1 << qint64(-1) << qint64(-1);
        QTest::newRow("not numbers") << 2 << qint64(-1) << qint64(-1);
        QTest::newRow("not implemented") << 3 << qint64(-1) << qint64(-1);
        QTest::newRow("channel error") << 4 << qint64(-1) << qint64(-1);
        QTest::newRow("no handler") << 5 << qint64(-1) << qint64(-1);
    }

    void replies()
    {
        QFETCH(int, reply);
        QFETCH(qint64, free);
        QFETCH(qint64, total);
        qk::MessengerPair pair;
        qk::MethodChannel host(QStringLiteral("quokka/storage"), pair.hostSide());
        QString askedPath;
        // In row 5 nobody answers on the channel. The read must still finish, or waitFor would not
        // return.
        if (reply != 5)
            host.setMethodCallHandler([&](const qk::MethodCall &call, const qk::MethodReplier &r) {
                askedPath = call.arguments.value(QStringLiteral("path")).toString();
                switch (reply) {
                case 0:
                    r.success(qk::ChannelMap{{"free", qk::ChannelValue(int64_t(1000))},
                                             {"total", qk::ChannelValue(int64_t(5000))}});
                    break;
                case 1:
                    r.success(qk::ChannelMap{{"free", qk::ChannelValue(int64_t(1000))},
                                             {"total", qk::ChannelValue(int64_t(0))}});
                    break;
                // The text holds digits, so a reader that converted strings would return 1000 and
                // 5000 and fail the row.
                case 2:
                    r.success(qk::ChannelMap{{"free", qk::ChannelValue("1000")},
                                             {"total", qk::ChannelValue("5000")}});
                    break;
                case 3:
                    r.notImplemented();
                    break;
                default:
                    r.error(QStringLiteral("io"), QStringLiteral("failed"));
                }
            });
        const auto space = QCoro::waitFor(
            readDiskSpace(pair.appSide(), [] { return std::optional<QString>(QStringLiteral("/data")); }));
        QCOMPARE(space ? space->free : -1, free);
        QCOMPARE(space ? space->total : -1, total);
        // Without a handler askedPath is never set, so row 5 has no path to compare.
        if (reply != 5)
            QCOMPARE(askedPath, QStringLiteral("/data"));
    }
};

QTEST_GUILESS_MAIN(TestDiskSpaceReader)
#include "tst_disk_space_reader.moc"
