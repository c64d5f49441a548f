/*
 * Checks three ways of learning about audio input: a content type guessed from the leading bytes,
 * one guessed from the file name, and reads through a stream of fixed size. The first two are
 * table-driven: Qt Test runs the slot once for each row its _data slot adds, and an empty type in
 * a row means that no type may be found. The stream check builds its own temporary file and walks
 * one stream through reads and seeks, so each of its steps depends on the position the last one
 * left.
 */
#include "host/platform/file_read_stream.h"
#include "platform/audio_content_type.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The size is stored as four bytes of seven bits, so 1000 becomes 0, 0, 7, 104 (7 · 128 + 104). It
// counts neither the 10-byte header nor the footer: a tag of size 200 with a footer takes 220
// bytes, and skipping only 210 would miss the audio behind it.
QByteArray id3Tag(int size, bool footer)
{
    QByteArray tag("ID3\x04\x00", 5);
    tag.append(char(footer ? 0x10 : 0x00));
    tag.append(char((size >> 21) & 0x7F));
    tag.append(char((size >> 14) & 0x7F));
    tag.append(char((size >> 7) & 0x7F));
    tag.append(char(size & 0x7F));
    tag.append(QByteArray(size + (footer ? 10 : 0), '\0'));
    return tag;
}

} // namespace

class TestAudioContentType : public QObject
{
    Q_OBJECT
private slots:
    void sniff_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        const QByteArray mp3Frame("\xFF\xFB\x90\x00", 4);
        QTest::newRow("ID3 then an MPEG frame") << id3Tag(1000, false) + mp3Frame << "audio/mpeg";
        QTest::newRow("ID3 then fLaC") << id3Tag(1000, false) + "fLaC\0\0\0\x22"
                                       << "audio/flac";
        QTest::newRow("ID3 with footer then OggS") << id3Tag(200, true) + "OggS\0\x02\0\0"
                                                   << "audio/ogg";
        // Only 500 of the tag's 1010 bytes are there, so what follows it is out of reach; the
        // answer is the same as for a tag followed by unknown bytes.
        QTest::newRow("ID3 larger than the bytes") << id3Tag(1000, false).left(500) << "audio/mpeg";
        QTest::newRow("ID3 then nothing known") << id3Tag(20, false) + "abcdefgh"
                                                << "audio/mpeg";
        QTest::newRow("ADTS") << QByteArray("\xFF\xF1\x50\x80", 4) << "audio/aac";
        // 0xFF 0xE0 has the eleven sync bits of MPEG audio but not the twelfth that ADTS needs,
        // and layer bits 0 are reserved, so neither type fits.
        QTest::newRow("layer bits 0") << QByteArray("\xFF\xE0\x00\x00", 4) << "";
        QTest::newRow("MPEG frame") << mp3Frame << "audio/mpeg";
        // The literal is split because \x20 followed by "f" would be read as one longer hex
        // escape.
        QTest::newRow("mp4") << QByteArray("\0\0\0\x20"
                                           "ftypM4A \0\0\0\0",
                                           16)
                             << "audio/mp4";
        QTest::newRow("wav") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << "audio/wav";
        QTest::newRow("riff but not wave") << QByteArray("RIFF\x24\0\0\0AVI LIST", 16) << "";
        QTest::newRow("text") << QByteArray("hello, this is text") << "";
        QTest::newRow("one byte") << QByteArray("\xFF", 1) << "";
    }
    void sniff()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        const auto got =
            sniffContentType(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        QCOMPARE(got.value_or(QString()), type);
    }

    void extension_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("type");
        QTest::newRow("partial m4a") << QByteArray("C:\\Cache\\episode.M4A.part") << "audio/mp4";
        // A dot counts only after the last separator, be it a backslash or a slash.
        QTest::newRow("dot in a folder name") << QByteArray("C:\\a.b\\file") << "";
        QTest::newRow("dot in a posix folder") << QByteArray("/home/x.y/file") << "";
        QTest::newRow("song.part") << QByteArray("song.part") << "";
        QTest::newRow("only .part") << QByteArray(".part") << "";
        QTest::newRow("mp3") << QByteArray("/a/b.mp3") << "audio/mpeg";
        QTest::newRow("m4b") << QByteArray("book.m4b") << "audio/mp4";
        QTest::newRow("aac") << QByteArray("x.AAC") << "audio/aac";
        QTest::newRow("wav") << QByteArray("x.wav") << "audio/wav";
        QTest::newRow("flac") << QByteArray("x.flac") << "audio/flac";
        QTest::newRow("opus") << QByteArray("x.opus.part") << "audio/ogg";
        QTest::newRow("oga") << QByteArray("x.oga") << "audio/ogg";
        QTest::newRow("unknown") << QByteArray("x.wma") << "";
    }
    void extension()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, type);
        QCOMPARE(contentTypeFromExtension(path).value_or(QString()), type);
    }

    void fileReadStream()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray content(1000, '\0');
        // A period of 251 rather than 256 makes a read from an offset wrong by 256 show up as
        // different bytes.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i % 251);
        f.write(content);
        // Without the flush the bytes could still sit in QFile's buffer, unseen by the second
        // descriptor.
        f.flush();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        FileReadStream stream(fd, 1000);
        // The size is fixed: a file still growing reads only up to where it was.
        f.write("more bytes");
        // Closing writes out the extra 10 bytes, so the reads below run against a file of 1010
        // bytes and must still stop at 1000.
        f.close();

        char buffer[100];
        QCOMPARE(stream.seek(970, SEEK_SET), int64_t(970));
        QCOMPARE(stream.read(buffer, 100), int64_t(30));
        QCOMPARE(QByteArray(buffer, 30), content.mid(970));
        QCOMPARE(stream.read(buffer, 100), int64_t(0));
        QCOMPARE(stream.seek(-1, SEEK_SET), int64_t(-EINVAL));
        // The refused seek left the position where the last read ended.
        QCOMPARE(stream.position(), int64_t(1000));
        QCOMPARE(stream.seek(-10, SEEK_END), int64_t(990));
        QCOMPARE(stream.seek(-5, SEEK_CUR), int64_t(985));
        // Seeking past the end is allowed; the read after it reports the end, not an error.
        QCOMPARE(stream.seek(5000, SEEK_SET), int64_t(5000));
        QCOMPARE(stream.read(buffer, 10), int64_t(0));
        QCOMPARE(stream.seek(0, 99), int64_t(-EINVAL));
    }
};

QTEST_GUILESS_MAIN(TestAudioContentType)
#include "tst_audio_content_type.moc"
