/*
 * Runs the peak extraction that asks a host decoder for PCM, with a fake host on the other end of
 * an in-process messenger pair. The extractor sends an output path over the method channel, the
 * host writes a tone there and replies, and the test then checks the peaks, the log and that the
 * round's folder is gone. The host name in each row picks the reply: a good one, a wrong count, an
 * error or none. A second test fills a folder with leftovers of various ages and process ids and
 * checks what the sweep removes.
 */
#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "services/logger/app_logger.h"
#include "services/subtitle/fingerprint_peak_dsp.h"
#include "services/subtitle/pcm_decode_peak_extractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>

namespace {

// 16 frames of a 1000 Hz tone at 8 kHz.
QByteArray tonePcm()
{
    QByteArray bytes;
    // 1024 + 512 * 15 = 8704 samples, or 34816 bytes; the log row for the good host expects this
    // count.
    for (int i = 0; i < 1024 + 512 * 15; ++i) {
        const float v = float(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 8000.0));
        // Appends the raw bytes of the float, the form in which the PCM file is read back.
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    return bytes;
}

// Looks through the log records kept by the process-wide logger, so text from an earlier row would
// count too unless the records are cleared first.
bool loggedContaining(const QString &text)
{
    for (const AppLogRecord &r : AppLogger::instance().records()) {
        if (r.text().contains(text))
            return true;
    }
    return false;
}

// Sets both access and modification time, on a link itself rather than its target. Call it after a
// folder has been filled, since adding an entry renews the folder's modification time.
void setAgeMinutes(const QString &path, int minutes)
{
    const qint64 when = QDateTime::currentSecsSinceEpoch() - qint64(minutes) * 60;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

class TestPcmDecodePeakExtractor : public QObject
{
    Q_OBJECT

    std::optional<QByteArray> extract(qk::BinaryMessenger *messenger)
    {
        auto future = extractPeaksViaPcmDecode(messenger, QStringLiteral("/cache/episode.mp3"));
        // A timeout returns a blob instead of an empty optional; otherwise a hang would pass in
        // the rows that expect no peaks.
        if (!QTest::qWaitFor([&] { return future.isReady(); }, 20000))
            return QByteArray("timed out");
        return future.result();
    }

private slots:
    // An empty text in the last column means that no log line about the decoding may appear.
    void hostRounds_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("peaks");
        QTest::addColumn<QString>("logged");
        // The expected text stops at "dsp=" because the time that follows differs from run to run.
        QTest::newRow("decoded") << "ok" << true
                                 << "Fingerprint PCM decoded: samples=8704 source=44100Hz/2ch "
                                    "type=audio/mpeg truncated=false decode=12ms dsp=";
        QTest::newRow("length differs from samples") << "short" << false << "peaks=null";
        QTest::newRow("host error")
            << "error" << false
            << "Fingerprint PCM decode failed: unsupported_format audio/mpeg avformat_open_input";
        QTest::newRow("samples not a number") << "text" << false << "";
        QTest::newRow("no decoder in the host") << "none" << false << "";
        QTest::newRow("method not implemented") << "notImplemented" << false << "";
    }
    void hostRounds()
    {
        QFETCH(QString, host);
        QFETCH(bool, peaks);
        QFETCH(QString, logged);
        // The logger outlives a row, so a message from the previous round could satisfy or spoil
        // the checks below.
        AppLogger::instance().clearRecords();
        qk::MessengerPair pair;
        qk::MethodChannel hostChannel("qk.audio_fingerprint", pair.hostSide());
        QString outPath;
        const QByteArray pcm = tonePcm();
        // For "none" the channel stays without a handler, as in a host that has no decoder.
        if (host != "none") {
            // A failed check in here leaves just the handler, before any reply is sent, and the
            // test goes on in extract(), which has its own time limit.
            hostChannel.setMethodCallHandler([&](const qk::MethodCall &call, const qk::MethodReplier &reply) {
                outPath = call.arguments.value("outPath").toString();
                QCOMPARE(call.method, QStringLiteral("decodePcm"));
                QCOMPARE(call.arguments.value("path").toString(), QStringLiteral("/cache/episode.mp3"));
                // The file is written even when the host then reports an error, so the folder
                // check also covers cleanup after a failed round. It is closed before the reply
                // because the extractor may read it as soon as the reply arrives.
                QFile out(outPath);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(pcm);
                out.close();
                // 34816 / 4 = 8704, which matches the file; the "short" host claims 8705, one
                // sample more than it wrote.
                const int64_t samples = pcm.size() / 4 + (host == "short" ? 1 : 0);
                if (host == "error")
                    reply.error("unsupported_format",
                                "audio/mpeg avformat_open_input Invalid argument (-22)");
                else if (host == "notImplemented")
                    reply.notImplemented();
                else
                    reply.success(qk::ChannelMap{
                        {"samples", host == "text" ? qk::ChannelValue("8704") : qk::ChannelValue(samples)},
                        {"sampleRate", int32_t(8000)},
                        {"sourceRate", int32_t(44100)},
                        {"channels", int32_t(2)},
                        {"contentType", "audio/mpeg"},
                        {"truncated", false},
                        {"elapsedMs", int64_t(12)}});
            });
        }
        const auto blob = extract(pair.appSide());
        if (host != "none") {
            // The round's own folder in the temporary folder, gone afterwards.
            const QFileInfo folder(QFileInfo(outPath).path());
            QCOMPARE(folder.path(), QDir::tempPath());
            // The process id in the name is what lets a later sweep tell whether the owner still
            // runs.
            QVERIFY(folder.fileName().startsWith("qkfp_" +
                                                 QString::number(QCoreApplication::applicationPid()) + "_"));
            QCOMPARE(QFileInfo(outPath).fileName(), QStringLiteral("pcm.f32le"));
            QVERIFY(!folder.exists());
        }
        QCOMPARE(blob.has_value(), peaks);
        if (peaks) {
            // The expected peaks come from the same bytes, written to a separate file and analysed
            // directly, without the channel.
            QTemporaryDir dir;
            QFile copy(dir.filePath("pcm"));
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(pcm);
            copy.close();
            QCOMPARE(*blob, *peaksFromPcmFile(copy.fileName(), pcm.size() / 4));
            // Guards against two equal blobs that both hold no peaks.
            QVERIFY(blob->size() > 4);
        }
        if (logged.isEmpty()) {
            // This prefix covers both the success and the failure message of the decoding.
            QVERIFY(!loggedContaining("Fingerprint P"));
        } else {
            QVERIFY2(loggedContaining(logged), qPrintable(logged));
        }
    }

    // A folder goes when its process has ended, at whatever age, or when it is older than a limit
    // between 59 and 61 minutes, even if the process still runs. A name without a process id is
    // judged by age, and other prefixes are left alone.
    void sweepRemovesOnlyStaleFolders()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        // A process that has ended, and one that still runs.
        QProcess ended;
        ended.start("true");
        QVERIFY(ended.waitForStarted());
        // Has to be read while the process object still counts as running, as QProcess reports 0
        // afterwards.
        const QString deadPid = QString::number(ended.processId());
        // Waiting also collects the ended child; until then its id would still exist in the
        // process table.
        QVERIFY(ended.waitForFinished());
        // The parent process serves as a running process other than this one.
        const QString livePid = QString::number(::getppid());
        const QString ownPid = QString::number(QCoreApplication::applicationPid());
        // One folder to create, with its age and whether the sweep should take it.
        struct Case
        {
            QString name;
            int ageMinutes;
            bool removed;
        };
        const QList<Case> cases = {
            {"qkfp_" + deadPid + "_fresh", 1, true}, {"qkfp_" + livePid + "_fresh", 1, false},
            {"qkfp_" + livePid + "_old", 61, true},  {"qkfp_" + ownPid + "_59min", 59, false},
            {"qkfp_" + ownPid + "_61min", 61, true}, {"qkfp_nopid_59min", 59, false},
            {"qkfp_nopid_61min", 61, true},          {"other_" + deadPid + "_old", 120, false},
        };
        for (const Case &c : cases) {
            // The nested folder and the file in it mean that a removal has to be recursive.
            QVERIFY(QDir(temp.path()).mkpath(c.name + "/inner"));
            QFile f(temp.filePath(c.name + "/inner/pcm.f32le"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("data");
            f.close();
            // Last step for the folder, after its contents exist, so that the age set here stays.
            setAgeMinutes(temp.filePath(c.name), c.ageMinutes);
        }
        // A link that looks like a stale folder is not followed into its target.
        QTemporaryDir outside;
        QFile keep(outside.filePath("keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        // The name carries the ended process id, so a real folder called this would be removed
        // even when new.
        QVERIFY(QFile::link(outside.path(), temp.filePath("qkfp_" + deadPid + "_link")));
        // A plain file with such a name is not a folder.
        QFile plain(temp.filePath("qkfp_" + deadPid + "_file"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        const int removed = sweepStaleFingerprintTempDirsIn(temp.path(), QDateTime::currentDateTimeUtc());
        int expected = 0;
        for (const Case &c : cases) {
            // Existing and removed must be opposites, and the name in the message tells which case
            // failed.
            QVERIFY2(QFileInfo::exists(temp.filePath(c.name)) != c.removed, qPrintable(c.name));
            expected += c.removed ? 1 : 0;
        }
        // Four of the eight folders are expected to go; the link and the plain file must not be
        // counted.
        QCOMPARE(removed, expected);
        QVERIFY(QFileInfo(temp.filePath("qkfp_" + deadPid + "_link")).isSymLink());
        QVERIFY(QFile::exists(outside.filePath("keep.txt")));
        QVERIFY(QFile::exists(plain.fileName()));
        QVERIFY(loggedContaining(QStringLiteral("Fingerprint temp sweep removed %1 dir(s)").arg(expected)));
    }
};

QTEST_GUILESS_MAIN(TestPcmDecodePeakExtractor)
#include "tst_pcm_decode_peak_extractor.moc"
