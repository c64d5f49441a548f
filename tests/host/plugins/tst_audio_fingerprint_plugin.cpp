/*
 * Drives the audio fingerprint plug-in's "decodePcm" call as the application does, through a
 * messenger pair with the plug-in on the host side and a method channel on the other. The inputs
 * are made once with espeak-ng, sox and lame, while each test gets a new decode folder, pair and
 * registration. Replies are futures that become ready while the event loop runs, so the tests wait
 * by spinning it. They check refused arguments and output paths, calls that overlap, and what
 * becomes of open calls and their files when the plug-in is unregistered or replaced.
 */
#include "host/plugins/audio_fingerprint_plugin.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gives false as well when the program cannot be started or takes longer than 120 seconds. The
// exit status is checked before the code, because the code means nothing after a crash.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

qk::ChannelValue decodeArgs(const QString &path, const QString &outPath)
{
    return qk::ChannelMap{{"path", path}, {"outPath", outPath}};
}

} // namespace

class TestAudioFingerprintPlugin : public QObject
{
    Q_OBJECT
    QTemporaryDir m_inputs;
    // These three live from init to cleanup, unlike m_inputs, which lasts for the whole run. The
    // channel uses one side of the pair and so must go before it.
    std::unique_ptr<QTemporaryDir> m_decodeDir;
    std::unique_ptr<qk::MessengerPair> m_pair;
    std::unique_ptr<qk::MethodChannel> m_channel;

    QString input(const QString &name) const { return m_inputs.filePath(name); }
    QString output(const QString &name) const { return m_decodeDir->filePath(name); }
    // The output or the temporary file a decode writes before it renames it into place.
    bool onDisk(const QString &name) const
    {
        // For "long0.f32le" this also finds "long0.f32le.tmp-" with any ending. It is therefore
        // true from the moment a decode creates its temporary file, and false only when neither
        // file is left.
        return QFile::exists(output(name)) ||
               !QDir(m_decodeDir->path()).entryList({name + ".tmp-*"}, QDir::Files | QDir::Hidden).isEmpty();
    }

    // Waits for the reply with the event loop running, since a blocking wait would keep it from
    // arriving. After 60 seconds it returns an empty reply, which the caller's checks must turn
    // down.
    qk::ChannelReply call(const QString &method, const qk::ChannelValue &args)
    {
        auto future = m_channel->invokeMethod(method, args);
        if (!QTest::qWaitFor([&] { return future.isReady(); }, 60000))
            return {};
        return future.result();
    }

private slots:
    void initTestCase()
    {
        // Each step feeds the next: the speech is brought to 44100 Hz stereo before lame encodes
        // it, so the sourceRate that overlappingCallsEachGetTheirSummary expects is known.
        QVERIFY(m_inputs.isValid());
        QVERIFY(run("espeak-ng", {"-w", input("speech.wav"), "Two calls may run at the same time."}));
        QVERIFY(run("sox", {input("speech.wav"), "-r", "44100", "-c", "2", input("speech44.wav")}));
        QVERIFY(run("lame", {"--quiet", input("speech44.wav"), input("speech.mp3")}));
        QVERIFY(run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", input("tone48.wav"), "synth", "1.5",
                            "sine", "440"}));
        // Long enough to be still running when the plug-in is torn down.
        QVERIFY(run("sox", {"-n", "-r", "192000", "-c", "1", "-b", "16", input("long.wav"), "synth", "60",
                            "sine", "440"}));
    }

    void init()
    {
        // The name matters: the plug-in takes outputs only in a folder named "qkfp_", this
        // process's id and an ending. With another template the good calls would be refused as
        // well.
        m_decodeDir = std::make_unique<QTemporaryDir>(
            QDir::tempPath() + "/qkfp_" + QString::number(QCoreApplication::applicationPid()) + "_XXXXXX");
        QVERIFY(m_decodeDir->isValid());
        m_pair = std::make_unique<qk::MessengerPair>();
        registerAudioFingerprintPlugin(m_pair->hostSide());
        m_channel = std::make_unique<qk::MethodChannel>("qk.audio_fingerprint", m_pair->appSide());
    }

    void cleanup()
    {
        // The plug-in is unregistered while the pair it was registered on still exists. The folder
        // goes last, after the calls that write into it are cancelled.
        unregisterAudioFingerprintPlugin();
        m_channel.reset();
        m_pair.reset();
        m_decodeDir.reset();
    }

    // An invalid QVariant means that the key is left out of the map, which differs from a key with
    // an empty string. With noMap the argument is a bare string, and the other two columns are not
    // used.
    void badArguments_data()
    {
        QTest::addColumn<bool>("noMap");
        QTest::addColumn<QVariant>("path");
        QTest::addColumn<QVariant>("outPath");
        QTest::newRow("no map") << true << QVariant() << QVariant();
        QTest::newRow("nothing given") << false << QVariant() << QVariant();
        QTest::newRow("path missing") << false << QVariant() << QVariant("pcm.f32le");
        QTest::newRow("path a number") << false << QVariant(5) << QVariant("pcm.f32le");
        QTest::newRow("path empty") << false << QVariant("") << QVariant("pcm.f32le");
        QTest::newRow("outPath empty") << false << QVariant("speech.mp3") << QVariant("");
        // The byte 0xff cannot occur in UTF-8, so fromUtf8 puts the replacement character U+FFFD
        // in its place. The call has to refuse a path that holds it.
        QTest::newRow("broken UTF-8")
            << false << QVariant(QString::fromUtf8("a\xff.mp3")) << QVariant("pcm.f32le");
    }
    void badArguments()
    {
        QFETCH(bool, noMap);
        QFETCH(QVariant, path);
        QFETCH(QVariant, outPath);
        // Turns a column into what is sent. Plain names get their folder, but empty and broken
        // strings go out as they are: with a folder in front, an empty path would no longer be
        // empty.
        auto text = [&](const QVariant &v, bool isInput) -> qk::ChannelValue {
            if (!v.isValid())
                return {};
            if (v.typeId() == QMetaType::Int)
                return int32_t(v.toInt());
            const QString s = v.toString();
            if (s.isEmpty() || s.contains(QChar::ReplacementCharacter))
                return s;
            return isInput ? input(s) : output(s);
        };
        qk::ChannelMap args;
        if (path.isValid())
            args.insert("path", text(path, true));
        if (outPath.isValid())
            args.insert("outPath", text(outPath, false));
        const auto reply = call("decodePcm", noMap ? qk::ChannelValue("speech.mp3") : qk::ChannelValue(args));
        QVERIFY(reply.result.isError());
        // Every row must give the same code and message, whichever argument is at fault.
        QCOMPARE(reply.result.errorCode, QStringLiteral("bad_args"));
        QCOMPARE(reply.result.errorMessage, QStringLiteral("path and outPath are required"));
    }

    void outputOutsideTheDecodeFolderIsRefused_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("another folder") << "inputs";
        QTest::newRow("climbing out with ..") << "dotdot";
        QTest::newRow("another process's folder") << "otherPid";
        QTest::newRow("a linked folder") << "link";
        QTest::newRow("relative") << "relative";
        QTest::newRow("a nested folder") << "nested";
    }
    void outputOutsideTheDecodeFolderIsRefused()
    {
        QFETCH(QString, where);
        const QString pid = QString::number(QCoreApplication::applicationPid());
        // This folder has the right form of name but the process id 1 in place of the test's own.
        QTemporaryDir other(QDir::tempPath() + "/qkfp_1_XXXXXX");
        // The link's name fits the pattern with the right process id, so the name alone would let
        // it pass. Only looking at what it is shows that it leads to the inputs folder.
        const QString linkDir = QDir::tempPath() + "/qkfp_" + pid + "_testlink";
        // A link left by an earlier run with the same process id would make QFile::link fail.
        QFile::remove(linkDir);
        QVERIFY(QFile::link(m_inputs.path(), linkDir));
        QDir(m_decodeDir->path()).mkdir("inner");
        QString outPath;
        if (where == "inputs")
            outPath = input("pcm.f32le");
        else if (where == "dotdot")
            outPath = output("../../" + QFileInfo(m_inputs.path()).fileName() + "/pcm.f32le");
        else if (where == "otherPid")
            outPath = other.filePath("pcm.f32le");
        else if (where == "link")
            outPath = linkDir + "/pcm.f32le";
        else if (where == "relative")
            outPath = "pcm.f32le";
        else
            outPath = output("inner/pcm.f32le");
        const auto reply = call("decodePcm", decodeArgs(input("speech.mp3"), outPath));
        // The link is removed before the checks, because a failed check returns at once and would
        // leave it in the temporary folder.
        QFile::remove(linkDir);
        QVERIFY(reply.result.isError());
        QCOMPARE(reply.result.errorCode, QStringLiteral("bad_args"));
        // A write through the link would have landed here. With the link gone, outPath can no
        // longer show it.
        QVERIFY(!QFile::exists(input("pcm.f32le")));
        QVERIFY(!QFile::exists(outPath));
    }

    // The plug-in has to answer an unknown method itself. That is a reply marked not implemented,
    // unlike the MissingHandler status seen when no plug-in is registered.
    void otherMethodsAreNotImplemented()
    {
        const auto reply = call("decode", decodeArgs(input("speech.mp3"), output("pcm.f32le")));
        QCOMPARE(reply.status, qk::ChannelReply::Status::Replied);
        QVERIFY(reply.result.isNotImplemented());
    }

    void overlappingCallsEachGetTheirSummary()
    {
        // All three calls are made before the event loop runs, so they are open together. Each has
        // its own output, and the one with the missing input must fail without disturbing the
        // other two.
        auto first = m_channel->invokeMethod("decodePcm", decodeArgs(input("speech.mp3"), output("a.f32le")));
        auto second =
            m_channel->invokeMethod("decodePcm", decodeArgs(input("tone48.wav"), output("b.f32le")));
        auto failing =
            m_channel->invokeMethod("decodePcm", decodeArgs(input("missing.mp3"), output("c.f32le")));
        QTRY_VERIFY_WITH_TIMEOUT(first.isReady() && second.isReady() && failing.isReady(), 60000);
        const auto a = first.result().value();
        const auto b = second.result().value();
        QCOMPARE(a.value("sourceRate"), qk::ChannelValue(int32_t(44100)));
        QCOMPARE(a.value("contentType"), qk::ChannelValue("audio/mpeg"));
        QCOMPARE(b.value("sourceRate"), qk::ChannelValue(int32_t(48000)));
        // The tone lasts 1.5 seconds, so 12000 samples mean 8000 a second whatever the source
        // rate. At 4 bytes each they fill the 48000 bytes checked below.
        QCOMPARE(b.value("samples"), qk::ChannelValue(int64_t(12000)));
        QCOMPARE(QFileInfo(output("a.f32le")).size(), a.value("samples").toInt() * 4);
        QCOMPARE(QFileInfo(output("b.f32le")).size(), qint64(48000));
        const auto c = failing.result().result;
        QVERIFY(c.isError());
        QCOMPARE(c.errorCode, QStringLiteral("open_failed"));
        QVERIFY(c.errorDetails.isNull());
    }

    void tearDownCancelsOpenCalls()
    {
        // Two decodes run and a third waits its turn; all three are answered at the tear-down.
        std::vector<qk::Future<qk::ChannelReply>> calls;
        // Collects the calls' numbers in the order they are answered. The comparison below
        // requires the order in which they were made, with the waiting call last.
        std::vector<int> answered;
        for (int i = 0; i < 3; ++i) {
            calls.push_back(m_channel->invokeMethod(
                "decodePcm", decodeArgs(input("long.wav"), output(QString("long%1.f32le").arg(i)))));
            calls.back().onFinished([&answered, i] { answered.push_back(i); });
        }
        // Waits until the first decode has a file on disk. Otherwise the tear-down could come
        // before any decode had begun, and the removal of its files would go untested.
        QTRY_VERIFY_WITH_TIMEOUT(onDisk("long0.f32le"), 30000);
        unregisterAudioFingerprintPlugin();
        QTRY_COMPARE(answered.size(), size_t(3));
        QCOMPARE(answered, (std::vector<int>{0, 1, 2}));
        for (const auto &f : calls) {
            QCOMPARE(f.result().result.errorCode, QStringLiteral("cancelled"));
            QCOMPARE(f.result().result.errorMessage, QStringLiteral("plugin unregistered"));
        }
        // The stopped decodes remove what they had written.
        QTRY_VERIFY_WITH_TIMEOUT(!onDisk("long0.f32le") && !onDisk("long1.f32le"), 30000);
        // The third call never got its turn, and cancelling another must not start it, so it may
        // not leave a file.
        QVERIFY(!onDisk("long2.f32le"));

        // Without the plug-in nobody answers; a new one serves again.
        QCOMPARE(call("decodePcm", decodeArgs(input("tone48.wav"), output("x.f32le"))).status,
                 qk::ChannelReply::Status::MissingHandler);
        // Registers on the same pair, so the channel made in init works again without being
        // rebuilt.
        registerAudioFingerprintPlugin(m_pair->hostSide());
        QVERIFY(call("decodePcm", decodeArgs(input("tone48.wav"), output("x.f32le"))).isSuccess());
    }

    void registeringAgainReplacesTheInstance()
    {
        auto pending = m_channel->invokeMethod("decodePcm", decodeArgs(input("long.wav"), output("r.f32le")));
        // The old instance must be busy when it is replaced, or there would be no open call to
        // cancel.
        QTRY_VERIFY_WITH_TIMEOUT(onDisk("r.f32le"), 30000);
        registerAudioFingerprintPlugin(m_pair->hostSide());
        QTRY_VERIFY(pending.isReady());
        QCOMPARE(pending.result().result.errorCode, QStringLiteral("cancelled"));
        QVERIFY(call("decodePcm", decodeArgs(input("tone48.wav"), output("y.f32le"))).isSuccess());
        // The cancelled reply may come before the stopped decode has removed its file, so the
        // removal is waited for on its own.
        QTRY_VERIFY_WITH_TIMEOUT(!onDisk("r.f32le"), 30000);
    }
};

// The replies need an event loop but no windows, so a QCoreApplication is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestAudioFingerprintPlugin)
#include "tst_audio_fingerprint_plugin.moc"
