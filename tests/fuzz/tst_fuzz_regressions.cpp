// Every input under fuzz/regressions/<target>/ once made that fuzz target fail; each is replayed
// here through the parser the target drives, with the result it must give now. (scripts/fuzz also
// replays them under the sanitizers.)
#include "../../fuzz/feed_check.h"
#include "platform/standard_codec.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <functional>

namespace {

using Check = std::function<void(const QByteArray &)>;

void channelCodec(const QByteArray &bytes)
{
    const auto decoded = qk::StandardCodec::decode(bytes);
    if (!decoded.ok())
        return;
    const QByteArray once = qk::StandardCodec::encode(*decoded.value);
    const auto again = qk::StandardCodec::decode(once);
    QVERIFY(again.ok());
    QCOMPARE(qk::StandardCodec::encode(*again.value), once);
}

void feed(const QByteArray &bytes)
{
    const char *fault = fuzz::feedFault(bytes);
    QVERIFY2(!fault, fault);
}

const QMap<QString, Check> &checks()
{
    static const QMap<QString, Check> table = {{QStringLiteral("fuzz_channel_codec"), channelCodec},
                                               {QStringLiteral("fuzz_feed"), feed}};
    return table;
}

} // namespace

class TestFuzzRegressions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replays_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        const QDir root(qEnvironmentVariable("QUOKKA_SOURCE_DIR") + QStringLiteral("/fuzz/regressions"));
        QVERIFY2(root.exists(), qPrintable(root.path()));
        for (const QString &target : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir dir(root.filePath(target));
            for (const QString &file : dir.entryList(QDir::Files))
                QTest::newRow(qPrintable(target + u'/' + file)) << target << dir.filePath(file);
        }
    }
    void replays()
    {
        QFETCH(QString, target);
        QFETCH(QString, path);
        QVERIFY2(checks().contains(target), qPrintable("no replay for " + target));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        checks().value(target)(file.readAll());
    }

    void emptyTypedListsRoundTrip()
    {
        // The regression above in plain form: empty typed lists have no storage to copy into.
        using qk::ChannelValue;
        for (const ChannelValue &value : {ChannelValue(QVector<int32_t>{}), ChannelValue(QVector<int64_t>{}),
                                          ChannelValue(QVector<double>{})}) {
            const auto decoded = qk::StandardCodec::decode(qk::StandardCodec::encode(value));
            QVERIFY(decoded.ok());
            QVERIFY(*decoded.value == value);
        }
    }
};

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "tst_fuzz_regressions.moc"
