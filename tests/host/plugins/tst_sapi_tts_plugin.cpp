// The speech channel over a real messenger, heard on the sound server: the null sink's monitor
// carries speech after "speak" and falls silent after "stop" or a new "speak". It hears every test's
// playback on that sink, so it runs alone (quokka-test-serial).
#include "host/plugins/sapi_tts_plugin.h"

#include <QProcess>
#include <QtTest>

#include <cmath>

// Lets the data table of replies() hold channel values in a column and fetch them again.
Q_DECLARE_METATYPE(qk::ChannelValue)

namespace {

// The rate parec is asked for, whatever the sink's own: 1500 ms of sound come to 24000 samples.
constexpr int kRate = 16000;

// Takes many seconds to say, so it is still being spoken when a test cuts it off.
const char *kLongText = "Serendipity means finding something good without looking for it. The harbour was "
                        "quiet in the morning, and the boats rocked slowly on the grey water while the "
                        "gulls circled above the long stone pier and the fishermen mended their nets.";

bool mapped(const QByteArray &library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// pactl info has to reach the server to succeed, so a clean exit shows that one is running. If
// pactl is not installed, the wait fails and the answer is false.
bool soundServerRuns()
{
    QProcess info;
    info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

// PulseAudio names a sink's monitor after the sink with ".monitor" added. The line end pactl
// prints must be trimmed first, or it would stand in the middle of the name.
QString defaultSinkMonitor()
{
    QProcess sink;
    sink.start(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
    sink.waitForFinished(5000);
    return QString::fromUtf8(sink.readAllStandardOutput()).trimmed() + QStringLiteral(".monitor");
}

// Records the sink's monitor as 16 kHz mono 16-bit samples.
class Recorder
{
public:
    // With --raw there is no file header, so what parec writes can be read directly as samples.
    // The low latency keeps old sound from reaching a later measurement.
    bool start()
    {
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("-d"), defaultSinkMonitor(), QStringLiteral("--raw"),
                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRate),
                         QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
        return m_process.waitForStarted(5000);
    }
    ~Recorder()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The loudness (RMS) of what arrives during the next ms milliseconds. An idle null sink sends
    // nothing at all, which is silence too.
    double rmsOver(int ms)
    {
        // Throws away what came in before the call, so speech from before a "stop" does not count
        // in the new window.
        m_process.readAllStandardOutput();
        QTest::qWait(ms);
        const QByteArray bytes = m_process.readAllStandardOutput();
        const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
        const qsizetype count = bytes.size() / 2;
        // Avoids dividing by zero when the idle sink has sent nothing.
        if (count == 0)
            return 0;
        // Summed as double, since two samples at full scale, each 32768 squared, already exceed a
        // 32-bit int.
        double sum = 0;
        for (qsizetype i = 0; i < count; ++i)
            sum += double(samples[i]) * samples[i];
        // Samples of 300 and -300 give 180000 / 2 = 90000 and so a loudness of 300, the level the
        // speech checks ask for.
        return std::sqrt(sum / double(count));
    }

private:
    QProcess m_process;
};

} // namespace

class TestSapiTtsPlugin : public QObject
{
    Q_OBJECT

    qk::MessengerPair m_pair;
    // Both stay null when there is no sound server, and the last test clears them again. Being
    // declared after m_pair, they are destroyed before it.
    std::unique_ptr<SapiTtsPlugin> m_plugin;
    std::unique_ptr<qk::MethodChannel> m_app;

    qk::ChannelReply call(const QString &method, const qk::ChannelValue &args = {})
    {
        const auto reply = m_app->invokeMethod(method, args);
        if (!QTest::qWaitFor([&] { return reply.isReady(); }, 10000))
            return {};
        return reply.result();
    }
    static qk::ChannelMap speech(const char *text, const qk::ChannelList &languages)
    {
        return {{"text", text}, {"languages", languages}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!soundServerRuns())
            QSKIP("No sound server: eSpeak plays through PulseAudio (scripts/test starts one with a null "
                  "sink)");
        m_plugin = std::make_unique<SapiTtsPlugin>(m_pair.hostSide());
        m_app = std::make_unique<qk::MethodChannel>(QString::fromLatin1(SapiTtsPlugin::kChannel),
                                                    m_pair.appSide());
    }
    void cleanup()
    {
        // Stops what a test left playing, so the next one starts in silence. The channel is null
        // after the last test has dropped it.
        if (m_app)
            call("stop");
    }

    // The outcome "true" or "false" is the boolean the call returns, and "bad_args" an error. Only
    // the text is required: missing or malformed languages give false. Tags must match exactly, so
    // "en-us" does not count as "en-US", and one usable tag in the list is enough.
    void replies_data()
    {
        QTest::addColumn<qk::ChannelValue>("arguments");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("British, then American")
            << qk::ChannelValue(speech("quay", {"en-GB", "en-US"})) << "true";
        QTest::newRow("American only") << qk::ChannelValue(speech("quay", {"en-US"})) << "true";
        QTest::newRow("a non-text tag is skipped")
            << qk::ChannelValue(speech("quay", {int32_t(3), "en-US"})) << "true";
        QTest::newRow("empty text") << qk::ChannelValue(speech("", {"en-US"})) << "true";
        QTest::newRow("Australian only") << qk::ChannelValue(speech("quay", {"en-AU"})) << "false";
        QTest::newRow("tags not written exactly")
            << qk::ChannelValue(speech("quay", {"EN-US", "en_US", "en-us"})) << "false";
        QTest::newRow("no languages") << qk::ChannelValue(speech("quay", {})) << "false";
        QTest::newRow("languages missing") << qk::ChannelValue(qk::ChannelMap{{"text", "quay"}}) << "false";
        QTest::newRow("languages not a list")
            << qk::ChannelValue(qk::ChannelMap{{"text", "quay"}, {"languages", "en-US"}}) << "false";
        QTest::newRow("text a number")
            << qk::ChannelValue(qk::ChannelMap{{"text", int32_t(5)}, {"languages", qk::ChannelList{"en-US"}}})
            << "bad_args";
        QTest::newRow("text missing")
            << qk::ChannelValue(qk::ChannelMap{{"languages", qk::ChannelList{"en-US"}}}) << "bad_args";
        QTest::newRow("not a map") << qk::ChannelValue("quay") << "bad_args";
    }
    void replies()
    {
        QFETCH(qk::ChannelValue, arguments);
        QFETCH(QString, outcome);
        const auto reply = call("speak", arguments);
        QCOMPARE(reply.status, qk::ChannelReply::Status::Replied);
        if (outcome == QLatin1String("bad_args")) {
            QVERIFY(reply.result.isError());
            QCOMPARE(reply.result.errorCode, QStringLiteral("bad_args"));
            QCOMPARE(reply.result.errorMessage, QStringLiteral("text is required"));
            QVERIFY(reply.result.errorDetails.isNull());
        } else {
            QVERIFY(reply.isSuccess());
            // Turns the outcome into the expected boolean; only "true" and "false" get this far.
            QCOMPARE(reply.value(), qk::ChannelValue(outcome == QLatin1String("true")));
        }
    }

    void otherMethods()
    {
        // "stop" has to succeed, with a null value, even when nothing is being spoken.
        QVERIFY(call("stop").isSuccess());
        QVERIFY(call("stop").value().isNull());
        QVERIFY(call("pause").result.isNotImplemented());
    }

    void speechIsHeardUntilCutOff()
    {
        Recorder recorder;
        QVERIFY(recorder.start());
        // Shows first that the sink is quiet. With other sound on it, the later checks for silence
        // would say nothing about the plug-in. The wide gap between 50 and 300 keeps faint noise
        // from passing for speech.
        const double quiet = recorder.rmsOver(300);
        QVERIFY2(quiet < 50, qPrintable(QString::number(quiet)));

        QCOMPARE(call("speak", speech(kLongText, {"en-GB", "en-US"})).value(), qk::ChannelValue(true));
        const double speaking = recorder.rmsOver(1500);
        QVERIFY2(speaking > 300, qPrintable(QString::number(speaking)));

        // "stop" cuts the long text off, though it had seconds to go.
        QVERIFY(call("stop").isSuccess());
        // Sound already handed to the server may play on for a moment, so the measurement starts
        // 400 ms after the stop.
        QTest::qWait(400);
        const double stopped = recorder.rmsOver(1500);
        QVERIFY2(stopped < 50, qPrintable(QString::number(stopped)));

        // A new "speak" cuts off the one before and says its own short text.
        QCOMPARE(call("speak", speech(kLongText, {"en-US"})).value(), qk::ChannelValue(true));
        // Gives the long text time to start, so that the new call really interrupts it.
        QTest::qWait(700);
        QCOMPARE(call("speak", speech("Hi.", {"en-US"})).value(), qk::ChannelValue(true));
        // Leaves time for "Hi." to end. Silence after it shows that the long text was cut off and
        // does not go on afterwards.
        QTest::qWait(1200);
        const double after = recorder.rmsOver(1500);
        QVERIFY2(after < 50, qPrintable(QString::number(after)));

        // Going away silences speech in progress.
        QCOMPARE(call("speak", speech(kLongText, {"en-GB"})).value(), qk::ChannelValue(true));
        QVERIFY(recorder.rmsOver(800) > 300);
        // Destroys the plug-in for good, since initTestCase is the only place that makes one. A
        // test that needs it must therefore stand before this one.
        m_plugin.reset();
        QTest::qWait(400);
        const double gone = recorder.rmsOver(1500);
        QVERIFY2(gone < 50, qPrintable(QString::number(gone)));
        // Makes cleanup skip its "stop", which the plug-in could no longer answer.
        m_app.reset();
    }
};

QTEST_MAIN(TestSapiTtsPlugin)
#include "tst_sapi_tts_plugin.moc"
