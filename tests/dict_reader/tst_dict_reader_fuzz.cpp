// Damaged dictionaries: thousands of bit flips, overwrites and truncations of generated files must
// fail cleanly with a reader error, never crash, hang or allocate without bound.
#include "dict_reader/dict_errors.h"
#include "dict_reader/dict_reader.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// An undamaged file as bytes in memory. The suffix is kept with it because it decides whether the
// reader treats the file as text or as a resource archive.
struct Base
{
    QString suffix;
    QByteArray bytes;
};

// Builds four small files with different layouts. Blocks are kept tiny so that there are many
// headers and offsets relative to the data, and random damage often hits them.
QList<Base> baseFiles()
{
    QList<QPair<QString, QString>> words;
    // Gives keys such as w0é, w1, w2 and w3é, and records of one to four lines. The longer ones do
    // not fit in one block and need several pieces.
    for (int i = 0; i < 24; ++i)
        words.append({QStringLiteral("w%1%2").arg(i).arg(QString::fromUtf8(i % 3 ? "" : "é")),
                      QStringLiteral("`1`record %1 text\n").arg(i).repeated(i % 4 + 1)});
    QList<Base> bases;

    MdictWriterOptions v1;
    v1.engineVersion = "1.2";
    v1.keysPerBlock = 5;
    v1.recordBlockSize = 64;
    bases.append({".mdx", buildMdict(mdictTextEntries(words), v1)});

    MdictWriterOptions scrambled;
    scrambled.encrypted = "2";
    scrambled.scrambleKeyIndex = true;
    scrambled.keysPerBlock = 7;
    scrambled.recordBlockSize = 50;
    scrambled.extraAttributes = {{"StyleSheet", "1\n&lt;b&gt;\n&lt;/b&gt;\n"}};
    bases.append({".mdx", buildMdict(mdictTextEntries(words), scrambled)});

    MdictWriterOptions resources;
    resources.encoding = std::nullopt;
    resources.keysPerBlock = 4;
    resources.recordBlockSize = 40;
    // Stored record blocks keep their bytes as they are, so damage there is not caught by a
    // failing decompression first.
    resources.recordBlockCompression = 0;
    QList<MdictWriterEntry> files;
    for (int i = 0; i < 12; ++i)
        files.append({QStringLiteral("\\res\\f%1.png").arg(i), QByteArray(i * 7 + 1, char(i))});
    bases.append({".mdd", buildMdict(files, resources)});

    MdictWriterOptions gbk;
    gbk.encoding = "GBK";
    gbk.keysPerBlock = 3;
    gbk.recordBlockSize = 30;
    // Key blocks are stored uncompressed, so damage can land directly on key text and offsets,
    // including half of a two-byte character.
    gbk.keyBlockCompression = 0;
    bases.append({".mdx", buildMdict(mdictTextEntries({{QString::fromUtf8("中文"), QString::fromUtf8("释义")},
                                                       {QString::fromUtf8("汉字"), "x"},
                                                       {"abc", "y"}},
                                                      "GBK"),
                                     gbk)});
    return bases;
}

// Returns a damaged copy and leaves the base as it was. The base must not be empty, since
// positions are drawn below its size. Now and then the copy is equal to the base, for example when
// the random byte matches the old one.
QByteArray mutate(const QByteArray &base, QRandomGenerator &random)
{
    QByteArray bytes = base;
    switch (random.bounded(4)) {
    case 0: { // flip a few bits
        const int flips = 1 + random.bounded(3);
        for (int i = 0; i < flips; ++i)
            bytes[random.bounded(bytes.size())] ^= char(1 << random.bounded(8));
        break;
    }
    case 1: // truncate
        // The new length is between 0 and one less than the full size, so an empty file is among
        // the cases.
        bytes.truncate(random.bounded(bytes.size()));
        break;
    case 2: { // overwrite a run with 0xFF or 0x7F (huge sizes, negative 8-byte numbers)
        const int at = random.bounded(bytes.size());
        const int length = 1 + random.bounded(8);
        const char fill = random.bounded(2) ? char(0xFF) : char(0x7F);
        // The run is clipped at the end of the file: starting at the last byte, a length of 8
        // still writes one byte.
        for (int i = at; i < std::min<int>(at + length, bytes.size()); ++i)
            bytes[i] = fill;
        break;
    }
    default: { // random byte somewhere
        bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        break;
    }
    }
    return bytes;
}

} // namespace

class TestDictReaderFuzz : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void damagedFilesFailCleanly()
    {
        QTemporaryDir dir;
        const QList<Base> bases = baseFiles();
        // The fixed seed makes each run produce the same damage. The rounds share one generator,
        // so repeating a given round means running those before it as well.
        QRandomGenerator random(20240611);
        int opened = 0, failed = 0;
        for (int round = 0; round < 4000; ++round) {
            // Takes the four files in turn, which gives each of them 1000 rounds.
            const Base &base = bases[round % bases.size()];
            const QString path = dir.filePath(QStringLiteral("m%1").arg(base.suffix));
            {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(mutate(base.bytes, random));
            }
            DictReader reader(path);
            try {
                mdictWait(reader.initDict());
                ++opened;
                for (const auto &entry : reader.keyList()) {
                    const auto info = reader.locate(entry.key);
                    if (!info)
                        continue;
                    // An error in one record is swallowed here, so the remaining keys of the same
                    // file are still tried.
                    try {
                        if (reader.isMdx())
                            mdictWait(reader.readOneMdx(*info));
                        else
                            mdictWait(reader.readOneMdd(*info));
                    } catch (const DictReaderError &) {
                    }
                }
                // Caught separately, so that a failing scan is not counted as a file that could
                // not be opened.
                try {
                    mdictScan(reader);
                } catch (const DictReaderError &) {
                }
            } catch (const DictReaderError &e) {
                ++failed;
                QVERIFY2(!e.message().isEmpty(), "an error without a message");
            } catch (const std::exception &e) {
                // Any other standard exception, such as std::bad_alloc after a damaged size field,
                // fails the test and names the round.
                QFAIL(
                    qPrintable(QStringLiteral("round %1: unexpected exception %2").arg(round).arg(e.what())));
            }
        }
        // Both outcomes must occur, or the mutations miss the structures they aim at.
        QVERIFY(opened > 100);
        QVERIFY(failed > 100);
    }
};

QTEST_GUILESS_MAIN(TestDictReaderFuzz)
#include "tst_dict_reader_fuzz.moc"
