// The desktop speech engine for real: QTextToSpeech over speech-dispatcher and espeak-ng, playing
// into the PulseAudio null sink the test run provides. The speech-dispatcher this test causes runs
// in the test's own runtime folder and is ended by its pid file.
#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "services/logger/app_logger.h"
#include "services/tts/speech_engine.h"
#include "services/tts/tts_speaker.h"
#include "support/standin_server.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

class TstTtsSpeakerSpeechd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // Ends a speech-dispatcher started during the test. The speech library launches it, so the
    // test has no process handle and finds it by searching the temporary home for pid files, dot
    // folders included.
    void endDispatcher()
    {
        QDirIterator it(m_home.path(), {S("*.pid")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            bool ok = false;
            const qint64 pid = f.readAll().trimmed().toLongLong(&ok);
            // A pid of 0 or below would make kill() signal a whole group of processes, and 1 is
            // the init process, so just a number above 1 that parsed in full is used.
            if (ok && pid > 1)
                ::kill(pid_t(pid), SIGTERM);
        }
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the PulseAudio null sink that scripts/test starts");
        // A speech-dispatcher of this test's own, found again through its pid file.
        QFile::setPermissions(m_home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // These must be set before the first speech engine is made, because the dispatcher
        // inherits them. They put its runtime files, cache and settings into m_home, where
        // endDispatcher() looks.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        qputenv("XDG_CACHE_HOME", (m_home.path() + S("/.cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + S("/.config")).toUtf8());
    }
    void cleanupTestCase() { endDispatcher(); }

    void speaksWithAnEnglishVoice()
    {
        auto engine = makeQtSpeechEngine();
        const qk::Future<QVariant> voices = engine->voices();
        QVERIFY(waitReady(voices));
        // Checked first on an engine of its own, so that a machine without an English voice fails
        // here with a clear message.
        const auto voice = TtsSpeaker::windowsVoiceFor({S("en-US"), S("en-GB")}, voices.result());
        QVERIFY2(voice, "speech-dispatcher offers no English voice");

        qk::MessengerPair pair;
        int hostCalls = 0;
        qk::MethodChannel(S(WindowsSapiTts::kChannel), pair.hostSide())
            .setMethodCallHandler([&](const qk::MethodCall &call, const qk::MethodReplier &reply) {
                // The host is the other way to speak and answers false here. Just speak calls are
                // counted; a stop may arrive and is answered too.
                if (call.method == u"speak")
                    ++hostCalls;
                reply.success(qk::ChannelValue(false));
            });
        // The logger is shared by the whole process, so earlier records are removed before the
        // search below.
        AppLogger::instance().clearRecords();
        TtsSpeaker speaker(nullptr, {}, std::make_unique<WindowsSapiTts>(pair.appSide()));
        QVERIFY(waitReady(speaker.speak(S("hello"), PronunciationAccent::british)));
        QVERIFY(waitReady(speaker.stop()));
        QCOMPARE(hostCalls, 0);
        // Failures of speech are logged with "TTS" in the text, so its absence shows that the
        // speaker reported none.
        for (const AppLogRecord &r : AppLogger::instance().records())
            QVERIFY2(!r.text().contains(S("TTS")), qPrintable(r.text()));
    }
};

QTEST_GUILESS_MAIN(TstTtsSpeakerSpeechd)
#include "tst_tts_speaker_speechd.moc"
