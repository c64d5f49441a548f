/*
 * Runs the "quokka/storage" channel against a real AppWindow and checks its disk figures against
 * what QStorageInfo reports for the same volume, then checks that a window whose project has no
 * entry point refuses to be created.
 */
#include "host/app_window.h"
#include "host/platform/disk_space.h"
#include "host/platform/known_folders.h"

#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestStorageChannel : public QObject
{
    Q_OBJECT

    qk::ChannelReply call(AppWindow &window, const QString &method, const qk::ChannelValue &args)
    {
        qk::MethodChannel app(QStringLiteral("quokka/storage"), window.engine()->messenger());
        auto reply = app.invokeMethod(method, args);
        // Waiting this way keeps the event loop turning, so an answer delivered through it can
        // arrive; after 5 seconds without one the caller gets a default-constructed reply.
        if (!QTest::qWaitFor([&] { return reply.isReady(); }, 5000))
            return {};
        return reply.result();
    }

private Q_SLOTS:
    // Qt Test calls this before the test functions, so the QStandardPaths locations they look up
    // are the test ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void answersDiskSpace()
    {
        qk::EngineProject project;
        // A bare widget as root view and an already finished future are enough for create() to
        // succeed here.
        project.entryPoint = [] {
            qk::Binding::instance()->setRootView(new QWidget);
            return qk::Future<void>::ready();
        };
        AppWindow window(project);
        QVERIFY(window.create(QStringLiteral("Quokka")));

        QTemporaryDir dir;
        const QStorageInfo tmp(dir.path());
        const QStorageInfo fallback(KnownFolders::userData());

        struct Case
        {
            const char *name;
            qk::ChannelValue args;
            // Points at tmp or fallback above, which outlive the table.
            const QStorageInfo *expected;
        };
        const Case cases[] = {
            {"folder", qk::ChannelMap{{"path", dir.path()}}, &tmp},
            {"folder with slash", qk::ChannelMap{{"path", QString(dir.path() + "/")}}, &tmp},
            {"missing folder", qk::ChannelMap{{"path", "/no/such/folder/anywhere"}}, &fallback},
            {"empty path", qk::ChannelMap{{"path", ""}}, &fallback},
            {"path not text", qk::ChannelMap{{"path", qk::ChannelValue(int32_t(3))}}, &fallback},
            {"no arguments", {}, &fallback},
        };
        for (const Case &c : cases) {
            const auto reply = call(window, "diskSpace", c.args);
            QVERIFY2(reply.isSuccess(), c.name);
            const auto free = reply.value().value("free");
            const auto total = reply.value().value("total");
            QVERIFY2(free.type() == qk::ChannelValue::Type::Int64, c.name);
            // The total must match exactly, but free space can change between two readings, so it
            // is only held to the range above 0 and up to the total.
            QCOMPARE(total.toInt(), c.expected->bytesTotal());
            QVERIFY2(free.toInt() > 0 && free.toInt() <= total.toInt(), c.name);
        }
        QVERIFY(call(window, "somethingElse", {}).result.isNotImplemented());
    }

    void failingEntryPointFailsCreation()
    {
        AppWindow window(qk::EngineProject{});
        QVERIFY(!window.create(QStringLiteral("Quokka")));
    }
};

QTEST_MAIN(TestStorageChannel)
#include "tst_storage_channel.moc"
