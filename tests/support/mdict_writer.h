// Builds MDict files (.mdx / .mdd) for tests and benchmarks, so that no dictionary file is ever
// downloaded. Written against the file layout alone, not against the reader.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct MdictWriterEntry
{
    QString key;
    QByteArray record; // raw record bytes (already encoded text for .mdx files)
};

struct MdictWriterOptions
{
    QString engineVersion = QStringLiteral("2.0");
    // Written as the Encoding attribute; none leaves the attribute out.
    std::optional<QString> encoding = QStringLiteral("UTF-8");
    // How keys are encoded; empty: from encoding ("UTF-16LE" when that is empty or absent).
    QString keyEncoding;
    // Written as the Encrypted attribute; none leaves it out.
    std::optional<QString> encrypted;
    // Scrambles the key-block index (only meaningful for version 2 and later).
    bool scrambleKeyIndex = false;
    QList<QPair<QString, QString>> extraAttributes; // e.g. Title, StyleSheet

    enum class HeaderText
    {
        Utf16Le,
        Utf8
    };
    HeaderText headerText = HeaderText::Utf16Le;
    char utf8HeaderLastByte = '\0'; // the dropped last byte of a UTF-8 header

    int keysPerBlock = 64;
    int recordBlockSize = 16 * 1024; // record data is cut at these byte boundaries
    int keyBlockCompression = 2;     // 0 stored, 2 zlib, anything else written as is
    int recordBlockCompression = 2;
    int keyIndexCompressionField = 2; // the ignored type field of a version-2 key-block index
    int zlibLevel = 6;
    // Written in place of the decoded sizes of the key-block index (key section header) and of each
    // key block (index entries), which readers leave unused: real files carry junk there.
    std::optional<quint64> keyIndexDecodedSizeField;
    std::optional<quint64> keyBlockDecodedSizeField;
    // Replace the computed record offsets (one per entry) to build damaged files.
    std::optional<QList<qint64>> recordOffsets;
};

// Encodes text the way a dictionary in that encoding stores it (UTF-16 variants without BOM).
QByteArray mdictEncode(const QString &text, const QString &encoding);

QByteArray buildMdict(const QList<MdictWriterEntry> &entries, const MdictWriterOptions &options = {});
bool writeMdictFile(const QString &path, const QList<MdictWriterEntry> &entries,
                    const MdictWriterOptions &options = {});

// A large dictionary for benchmarks: count unique pronounceable keys (the base-64 digits of their
// index, one syllable each; one in ten capitalized, one in fifty in capitals), sorted as real
// dictionaries store them (ignoring case), each with about recordBytes of low-redundancy HTML text,
// the same on every run.
QString mdictSyntheticKey(quint32 index);
QList<MdictWriterEntry> mdictSyntheticEntries(int count, int recordBytes);
// The same keys, with records that read like definitions: numbered senses in HTML, each a sentence
// of made-up words drawn from a vocabulary of 20,000 with Zipf-like frequencies. They compress about
// as real definitions do (to a third with zlib's default level), where the letters above, every one
// a literal to the decoder, are the slowest input inflating can get.
QList<MdictWriterEntry> mdictDefinitionEntries(int count, int recordBytes);
// Writer options of such a dictionary: large key blocks and 64 KiB record blocks, quickly compressed.
MdictWriterOptions mdictSyntheticOptions();

// Helpers for entries of a .mdx file whose records are text in the given encoding.
QList<MdictWriterEntry> mdictTextEntries(const QList<QPair<QString, QString>> &keyAndText,
                                         const QString &encoding = QStringLiteral("UTF-8"));
