/*
 * Decodes real audio files to raw 8 kHz mono float samples and checks both the output file and the
 * returned outcome. The setup slot first makes the inputs in a temporary folder with espeak-ng,
 * sox, lame and ffmpeg, which must all be installed; the test slots then decode them, each to
 * output names of its own in the same folder. Successful decodes are compared with a separate
 * ffmpeg decode, with known sample values or with each other's lengths. Failing ones are checked
 * for their code and message, and mostly for leaving no output behind.
 */
#include "host/platform/pcm_decoder.h"
#include "host/platform/resampler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <vector>

namespace {

// Succeeds only on a normal exit with code 0 within two minutes; a program that cannot be started
// also ends up as false, since waitForFinished fails then. The program's error output goes to the
// test log, and out is left untouched on failure.
bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// A file that cannot be opened gives the same empty result as an empty one, so callers have to
// check the size or the content themselves.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies instead of casting the pointer, which avoids alignment trouble. Bytes that do not fill a
// whole float at the end are dropped: 10 bytes give 2 floats. The values are taken in the
// machine's own byte order.
std::vector<float> floatsOf(const QByteArray &bytes)
{
    std::vector<float> out(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

// A 16-bit PCM WAV file with the given interleaved samples.
bool writeWav(const QString &path, int rate, int channels, const std::vector<int16_t> &samples)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QDataStream s(&f);
    s.setByteOrder(QDataStream::LittleEndian);
    // Two bytes per sample, counted over all channels: the 8 samples of the mixing test give 16
    // here and 52 in the RIFF size below, which leaves out the first 8 bytes of the file.
    const quint32 data = quint32(samples.size() * 2);
    s.writeRawData("RIFF", 4);
    s << quint32(36 + data);
    s.writeRawData("WAVEfmt ", 8);
    // The format chunk: its length 16, format 1 for plain PCM, channels, rate, bytes per second,
    // bytes per frame and bits per sample. The field widths and their order are fixed by the WAV
    // format.
    s << quint32(16) << quint16(1) << quint16(channels) << quint32(rate) << quint32(rate * channels * 2)
      << quint16(channels * 2) << quint16(16);
    s.writeRawData("data", 4);
    s << data;
    for (int16_t v : samples)
        s << v;
    return true;
}

// What the decode must produce, built from FFmpeg's own command-line decode of the file (same
// frames, interleaved float) mixed and resampled as the decoder is meant to.
std::vector<float> expectedPcm(const QString &path, int rate, int channels)
{
    // Returns nothing when ffmpeg fails, so a caller must reject an empty result before comparing.
    // The rate and channel count have to match the file: ffmpeg's output is headerless, and a
    // wrong count would mix samples of different frames.
    QByteArray raw;
    if (!run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "f32le", "-c:a", "pcm_f32le", "-"},
             &raw))
        return {};
    const auto interleaved = floatsOf(raw);
    std::vector<float> mono;
    // The bound admits whole frames only, so the mixer never reads past the end of the buffer.
    for (size_t i = 0; i + size_t(channels) <= interleaved.size(); i += size_t(channels))
        mono.push_back(mixFloatFrame(interleaved.data() + i, channels));
    std::vector<float> out;
    Resampler r(rate, 8000);
    auto sink = [&](const float *p, int64_t n) { out.insert(out.end(), p, p + n); };
    r.feed(mono.data(), int64_t(mono.size()), sink);
    // The end of the signal comes out only here; without the flush the expected length could fall
    // short of the decoder's.
    r.flush(sink);
    return out;
}

} // namespace

// All slots share one folder, filled once by initTestCase; the files made there are read by
// several tests and must not be changed by them. Outputs go into the same folder under names that
// differ from the inputs.
class TestPcmDecoder : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Handed to each decode that should run to its end; no test sets it. The cancel test uses a
    // flag of its own.
    std::atomic<bool> m_noCancel{false};

    QString in(const QString &name) const { return m_dir.filePath(name); }

    DecodeOutcome decode(const QString &input, const QString &out)
    {
        return decodeToPcmFile(input, out, m_noCancel);
    }

private slots:
    // Qt Test runs this before the other slots and skips them all if it fails, so a missing tool
    // shows up here and not as a wrong decode later. The order matters: speech.wav is the source
    // of most files, and both MP3 files must exist before they are joined or cut.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString speech = in("speech.wav");
        QVERIFY(run("espeak-ng", {"-w", speech, "Every listener hears the same words at the same time."}));
        QVERIFY(run("sox", {speech, "-r", "44100", "-c", "2", in("speech44.wav")}));
        QVERIFY(run("lame", {"--quiet", in("speech44.wav"), in("speech.mp3")}));
        QVERIFY(run("sox", {speech, "-r", "22050", "-c", "1", in("speech22.wav")}));
        QVERIFY(run("lame", {"--quiet", in("speech22.wav"), in("speech22.mp3")}));
        // 1.5 s at 48 kHz is 72000 frames, a length that exactLengthAt48kHz relies on.
        QVERIFY(run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", in("tone48.wav"), "synth", "1.5",
                            "sine", "440"}));
        QVERIFY(run("sox", {speech, in("speech.flac")}));
        QVERIFY(run("ffmpeg", {"-v", "error", "-i", speech, "-c:a", "libvorbis", in("speech.ogg")}));
        QVERIFY(run("ffmpeg", {"-v", "error", "-i", in("speech44.wav"), "-c:a", "aac", in("speech.m4a")}));
        QVERIFY(run("ffmpeg", {"-v", "error", "-i", in("speech44.wav"), "-c:a", "aac", "-f", "adts",
                               in("speech.aac")}));
        QVERIFY(
            run("ffmpeg", {"-v", "error", "-i", in("speech44.wav"), "-c:a", "libopus", in("speech.opus")}));
        // A valid container with a picture stream and no sound, so that opening works and only the
        // search for audio fails.
        QVERIFY(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=5", "-t", "1",
                               "-c:v", "mpeg4", in("video.mp4")}));
        // A stream whose rate and channel count change in the middle, as a radio capture can.
        QFile joined(in("joined.mp3"));
        QVERIFY(joined.open(QIODevice::WriteOnly));
        joined.write(readAll(in("speech.mp3")) + readAll(in("speech22.mp3")));
        joined.close();
        // A download cut off inside a frame.
        const QByteArray mp3 = readAll(in("speech.mp3"));
        QFile part(in("episode.mp3.part"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        // Keeps a little over 60 percent: of 100000 bytes, 60137 would stay.
        // partialDownloadDecodesWhatIsThere expects a sample ratio between 0.5 and 0.7, so the two
        // have to be changed together.
        part.write(mp3.left(mp3.size() * 3 / 5 + 137));
        part.close();
        QFile text(in("notes.mp3"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // The .mp3 name suggests audio while the content has no audio signature, which makes the
        // type come from the name and the opening of the file fail.
        for (int i = 0; i < 200; ++i)
            text.write("These are plain notes, not audio.\n");
        text.close();
        QFile empty(in("empty.mp3"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
    }

    // Rate and channels are those of the decoded source, not of the output, which is 8 kHz mono
    // throughout.
    void decodesFormats_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("mp3 44.1 kHz stereo") << "speech.mp3"
                                             << "audio/mpeg" << 44100 << 2;
        QTest::newRow("wav 48 kHz stereo") << "tone48.wav"
                                           << "audio/wav" << 48000 << 2;
        QTest::newRow("wav 22.05 kHz mono") << "speech.wav"
                                            << "audio/wav" << 22050 << 1;
        QTest::newRow("flac") << "speech.flac"
                              << "audio/flac" << 22050 << 1;
        QTest::newRow("ogg vorbis") << "speech.ogg"
                                    << "audio/ogg" << 22050 << 1;
        QTest::newRow("m4a aac") << "speech.m4a"
                                 << "audio/mp4" << 44100 << 2;
        QTest::newRow("adts aac") << "speech.aac"
                                  << "audio/aac" << 44100 << 2;
        // Opus decodes at 48 kHz whatever the rate of its source, here 44.1 kHz, and its Ogg
        // container gives the content type.
        QTest::newRow("opus") << "speech.opus"
                              << "audio/ogg" << 48000 << 2;
    }
    void decodesFormats()
    {
        QFETCH(QString, file);
        QFETCH(QString, contentType);
        QFETCH(int, rate);
        QFETCH(int, channels);
        const QString out = in(file + ".f32");
        const DecodeOutcome outcome = decode(in(file), out);
        QVERIFY2(outcome.ok, qPrintable(outcome.code + ": " + outcome.message));
        QCOMPARE(outcome.values.value("contentType").toString(), contentType);
        QCOMPARE(outcome.values.value("sourceRate"), qk::ChannelValue(int32_t(rate)));
        QCOMPARE(outcome.values.value("channels"), qk::ChannelValue(int32_t(channels)));
        QCOMPARE(outcome.values.value("sampleRate"), qk::ChannelValue(int32_t(8000)));
        QCOMPARE(outcome.values.value("truncated"), qk::ChannelValue(false));
        // The time taken cannot be predicted, so only the type of the value is checked.
        QVERIFY(outcome.values.value("elapsedMs").type() == qk::ChannelValue::Type::Int64);
        const QByteArray pcm = readAll(out);
        QCOMPARE(outcome.values.value("samples"), qk::ChannelValue(int64_t(pcm.size() / 4)));
        const auto expected = expectedPcm(in(file), rate, channels);
        // Guards against a failed ffmpeg run, whose empty result would match an empty output.
        QVERIFY(!expected.empty());
        QCOMPARE(pcm.size(), qsizetype(expected.size() * 4));
        // The samples must agree bit for bit, with no tolerance. The size check above ends the
        // test on a mismatch, so this never reads beyond either buffer.
        QVERIFY2(std::memcmp(pcm.constData(), expected.data(), size_t(pcm.size())) == 0, "samples differ");
    }

    void exactLengthAt48kHz()
    {
        // 1.5 s at 48 kHz: ceil(72000 · 8000 / 48000).
        const DecodeOutcome outcome = decode(in("tone48.wav"), in("tone48.len.f32"));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.values.value("samples"), qk::ChannelValue(int64_t(12000)));
    }

    void sixteenBitFramesMixExactly()
    {
        // At 8000 Hz nothing is resampled: the file shows the mixing itself.
        const QString wav = in("frames8k.wav");
        // Four stereo frames. Each is averaged and scaled by 32768: 32767 twice gives 0.99996948,
        // -32768 twice gives exactly -1, 1000 and -1000 cancel to 0, and 16384 with 0 gives 8192 /
        // 32768 = 0.25.
        QVERIFY(writeWav(wav, 8000, 2, {32767, 32767, -32768, -32768, 1000, -1000, 16384, 0}));
        const DecodeOutcome outcome = decode(wav, in("frames8k.f32"));
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.values.value("samples"), qk::ChannelValue(int64_t(4)));
        const auto pcm = floatsOf(readAll(in("frames8k.f32")));
        QCOMPARE(pcm, (std::vector<float>{0.99996948f, -1.0f, 0.0f, 0.25f}));
    }

    void followsRateAndChannelChanges()
    {
        // The two parts decoded on their own give the lengths that the joined file is measured
        // against.
        const DecodeOutcome a = decode(in("speech.mp3"), in("a.f32"));
        const DecodeOutcome b = decode(in("speech22.mp3"), in("b.f32"));
        const DecodeOutcome joined = decode(in("joined.mp3"), in("joined.f32"));
        QVERIFY(a.ok && b.ok && joined.ok);
        // The summary describes the stream after its last change.
        QCOMPARE(joined.values.value("sourceRate"), qk::ChannelValue(int32_t(22050)));
        QCOMPARE(joined.values.value("channels"), qk::ChannelValue(int32_t(1)));
        // Each part keeps its own length at 8 kHz (give or take the second file's header frame and
        // encoder padding, which are trimmed only at the start of a file); read at the first part's rate
        // the second part would come out at half its length.
        const int64_t sum = a.values.value("samples").toInt() + b.values.value("samples").toInt();
        const int64_t got = joined.values.value("samples").toInt();
        // The tolerance of 1000 samples is an eighth of a second at 8 kHz.
        QVERIFY2(std::abs(got - sum) < 1000, qPrintable(QStringLiteral("%1 vs %2").arg(got).arg(sum)));
    }

    void partialDownloadDecodesWhatIsThere()
    {
        const DecodeOutcome full = decode(in("speech.mp3"), in("full.f32"));
        const DecodeOutcome part = decode(in("episode.mp3.part"), in("part.f32"));
        QVERIFY2(part.ok, qPrintable(part.message));
        QCOMPARE(part.values.value("contentType").toString(), QStringLiteral("audio/mpeg"));
        const double ratio =
            double(part.values.value("samples").toInt()) / double(full.values.value("samples").toInt());
        QVERIFY2(ratio > 0.5 && ratio < 0.7, qPrintable(QString::number(ratio)));
        // The reported count must match what was really written, four bytes per sample, even when
        // the input stops early.
        QCOMPARE(readAll(in("part.f32")).size(), qsizetype(part.values.value("samples").toInt() * 4));
    }

    // Messages are compared by their start only, which leaves room for details after it.
    void failures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("missing file") << "missing.mp3"
                                      << "open_failed"
                                      << "open No such file or directory";
        QTest::newRow("empty file") << "empty.mp3"
                                    << "open_failed"
                                    << "empty or unreadable file";
        // The name resolves to the test folder itself. POSIX lets a folder be opened for reading,
        // so the failure comes from the later check and not from open.
        QTest::newRow("a folder") << "."
                                  << "open_failed"
                                  << "empty or unreadable file";
        QTest::newRow("text named .mp3") << "notes.mp3"
                                         << "unsupported_format"
                                         << "audio/mpeg avformat_open_input ";
        QTest::newRow("video without sound") << "video.mp4"
                                             << "unsupported_format"
                                             << "no audio stream ";
    }
    void failures()
    {
        QFETCH(QString, file);
        QFETCH(QString, code);
        QFETCH(QString, messageStart);
        const QString out = in("failure.f32");
        const DecodeOutcome outcome = decode(in(file), out);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.code, code);
        QVERIFY2(outcome.message.startsWith(messageStart), qPrintable(outcome.message));
        // A failed decode carries no partial summary and leaves no file, so a caller has nothing
        // to clean up.
        QVERIFY(outcome.values.isEmpty());
        QVERIFY(!QFile::exists(out));
    }

    void outputThatCannotBeCreated()
    {
        const QString missingFolder = in("no-such-folder/pcm.f32le");
        DecodeOutcome outcome = decode(in("speech.mp3"), missingFolder);
        QCOMPARE(outcome.code, QStringLiteral("write_failed"));
        QCOMPARE(outcome.message, QStringLiteral("cannot create output file"));
        // The missing parent folder must not be created on the way.
        QVERIFY(!QFileInfo::exists(in("no-such-folder")));

        // A link in place of the output is not followed, and what it points to is left alone.
        const QString target = in("precious.txt");
        QFile precious(target);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("keep me");
        precious.close();
        QVERIFY(QFile::link(target, in("link.f32")));
        outcome = decode(in("speech.mp3"), in("link.f32"));
        QCOMPARE(outcome.code, QStringLiteral("write_failed"));
        QCOMPARE(readAll(target), QByteArray("keep me"));
    }

    void fullDiskRemovesTheOutput_data()
    {
        QTest::addColumn<qint64>("limitBytes");
        QTest::addColumn<QString>("message");
        // The 1 MiB stream buffer: a limit below it fails when the buffer is flushed at the end,
        // a larger output fails while it is being written.
        QTest::newRow("while writing") << qint64(512 * 1024) << "fwrite failed";
        // Traced with the sizes used below: 40 s make 1280000 bytes, more than the 1048576 of the
        // buffer, so a write in mid-decode meets the 524288 limit. 12 s make 384000 bytes, which
        // all fit in the buffer and meet the 307200 limit only at the final flush.
        QTest::newRow("while closing") << qint64(300 * 1024) << "flush/close failed";
    }
    void fullDiskRemovesTheOutput()
    {
        QFETCH(qint64, limitBytes);
        QFETCH(QString, message);
        // 40 s at 8 kHz is 1.28 MB of output; 12 s is 384 KB.
        const QString seconds = message == QLatin1String("fwrite failed") ? "40" : "12";
        // The input is made before the limit is lowered, because child processes inherit it: the
        // 40 s WAV holds 640000 bytes of samples and would itself exceed 524288.
        const QString wav = in("long" + seconds + ".wav");
        if (!QFile::exists(wav))
            QVERIFY(run("sox",
                        {"-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", seconds, "sine", "300"}));
        // By default this signal ends the process when a write passes the limit; ignored, it lets
        // the write fail with an error that the decoder can report.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // Only the soft limit is lowered; the hard one stays, so the old value can be set again
        // afterwards.
        limited.rlim_cur = rlim_t(limitBytes);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const DecodeOutcome outcome = decode(wav, in("full-disk.f32"));
        // Restored before the checks, since a failing QCOMPARE returns at once and would leave the
        // limit in force for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(outcome.code, QStringLiteral("write_failed"));
        QCOMPARE(outcome.message, message);
        QVERIFY(!QFile::exists(in("full-disk.f32")));
    }

    // The flag is already set when the decode begins, so a perfectly good input must still end as
    // cancelled and leave no output.
    void cancelledBeforeStart()
    {
        std::atomic<bool> cancel{true};
        const DecodeOutcome outcome = decodeToPcmFile(in("speech.mp3"), in("cancelled.f32"), cancel);
        QCOMPARE(outcome.code, QStringLiteral("cancelled"));
        QCOMPARE(outcome.message, QStringLiteral("plugin unregistered"));
        QVERIFY(!QFile::exists(in("cancelled.f32")));
    }
};

QTEST_GUILESS_MAIN(TestPcmDecoder)
#include "tst_pcm_decoder.moc"
