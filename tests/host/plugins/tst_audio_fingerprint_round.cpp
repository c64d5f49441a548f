// The application's decode round against the real host plug-in: an MP3 made with espeak-ng and lame
// becomes peaks, and the round's folder is gone afterwards.
#include "host/plugins/audio_fingerprint_plugin.h"
#include "services/subtitle/pcm_decode_peak_extractor.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestAudioFingerprintRound : public QObject
{
    Q_OBJECT

    static bool run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }

    // Lists the decode folders of this process only. The process id in the pattern keeps those of
    // other tests running at the same time out of the comparison.
    static QStringList decodeFolders()
    {
        return QDir(QDir::tempPath())
            .entryList({"qkfp_" + QString::number(QCoreApplication::applicationPid()) + "_*"}, QDir::Dirs);
    }

private slots:
    void audioBecomesPeaks()
    {
        QTemporaryDir dir;
        QVERIFY(run("espeak-ng", {"-w", dir.filePath("s.wav"), "The quick brown fox jumps over the lazy dog."}));
        QVERIFY(run("sox", {dir.filePath("s.wav"), "-r", "44100", "-c", "2", dir.filePath("s44.wav")}));
        QVERIFY(run("lame", {"--quiet", dir.filePath("s44.wav"), dir.filePath("s.mp3")}));

        qk::MessengerPair pair;
        registerAudioFingerprintPlugin(pair.hostSide());
        // Taken before the first round, so a folder that was already there does not count as left
        // behind.
        const QStringList before = decodeFolders();
        // The second file does not exist: a round that fails has to give no value and still remove
        // its folder.
        for (const QString &file : {dir.filePath("s.mp3"), dir.filePath("missing.mp3")}) {
            auto future = extractPeaksViaPcmDecode(pair.appSide(), file);
            QTRY_VERIFY_WITH_TIMEOUT(future.isReady(), 30000);
            const std::optional<QByteArray> blob = future.result();
            if (file.endsWith("s.mp3")) {
                QVERIFY(blob.has_value());
                // The blob is 4 bytes followed by groups of 6. More than 64 bytes means at least
                // 11 groups: 70 bytes pass, as 66 divides by 6.
                QVERIFY(blob->size() > 4 + 6 * 10);
                QCOMPARE((blob->size() - 4) % 6, 0);
            } else {
                QVERIFY(!blob.has_value());
            }
            // Checked after each round, so the one that left a folder behind is known.
            QCOMPARE(decodeFolders(), before);
        }
        unregisterAudioFingerprintPlugin();
    }
};

QTEST_GUILESS_MAIN(TestAudioFingerprintRound)
#include "tst_audio_fingerprint_round.moc"
