// The byte layout of MDict files (.mdx dictionaries and .mdd resource archives): headers, key
// blocks, record blocks and the finishing of record texts. The reader (dict_reader.h) drives these.
#pragma once

#include "dict_reader/mdict_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>

namespace mdict {

// No decoded block, key-block index or header may be larger than this. Sizes in a file are
// untrusted: real dictionaries use blocks of a few hundred KiB at most.
constexpr qint64 kMaxDecodedSize = qint64(256) * 1024 * 1024;
constexpr qint64 kMaxHeaderSize = qint64(16) * 1024 * 1024;

// One key of the key list: where its record starts in the record data, and the key text.
struct DictKeyEntry
{
    qint64 recordOffset = 0;
    QString key;
    bool operator==(const DictKeyEntry &) const = default;
};

// The keys of one file in file order, held in one block of UTF-16 text with a start per key: a large
// dictionary has hundreds of thousands of keys, and a string of its own for each costs several
// times their text.
class DictKeyList
{
public:
    qsizetype size() const { return m_recordOffsets.size(); }
    bool isEmpty() const { return m_recordOffsets.isEmpty(); }
    qint64 recordOffset(qsizetype i) const { return m_recordOffsets[i]; }
    // Valid while the list lives unchanged.
    QStringView keyView(qsizetype i) const
    {
        return QStringView(m_text).sliced(m_starts[i], m_starts[i + 1] - m_starts[i]);
    }
    // Every key one after the other, in list order.
    QStringView text() const { return m_text; }
    // A copy of entry i.
    DictKeyEntry operator[](qsizetype i) const { return {recordOffset(i), keyView(i).toString()}; }
    DictKeyEntry at(qsizetype i) const { return (*this)[i]; }

    void reserve(qsizetype keys, qsizetype textChars);
    void append(qint64 recordOffset, QStringView key);
    void append(qint64 recordOffset, QLatin1StringView key);
    // Gives back the room reserved beyond what was appended.
    void squeeze();

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = DictKeyEntry;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = DictKeyEntry;
        const_iterator(const DictKeyList *list, qsizetype i)
            : m_list(list)
            , m_i(i)
        {}
        DictKeyEntry operator*() const { return (*m_list)[m_i]; }
        const_iterator &operator++()
        {
            ++m_i;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_i == other.m_i; }
        bool operator!=(const const_iterator &other) const { return m_i != other.m_i; }

    private:
        const DictKeyList *m_list;
        qsizetype m_i;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    QList<qint64> m_recordOffsets;
    QList<qsizetype> m_starts{0}; // size() + 1 entries: key i is m_text[m_starts[i], m_starts[i + 1])
    QString m_text;
};

// Key -> (opening text, closing text).
using StyleSheetTable = QHash<QString, QPair<QString, QString>>;

// What the reader takes from the header attributes.
struct HeaderInfo
{
    double version = 0;
    int numberWidth = 4;
    QString encoding;
    int encrypt = 0;
    StyleSheetTable styleSheet;
};

// Big-endian unsigned number of width 1, 2, 4 or 8 bytes at offset; an 8-byte number is held in a
// signed 64-bit integer (so a huge one reads as negative). Throws when the bytes are too short.
qint64 readNumber(QByteArrayView bytes, int width, qsizetype offset = 0);

// The header text from its H stored bytes: UTF-16LE when the last two bytes are zero, else strict
// UTF-8 of all but the last byte.
QString decodeHeaderText(QByteArrayView raw);
// Every name="value" attribute of the header text; a later one replaces an earlier one.
QMap<QString, QString> parseHeader(const QString &text);
// Interprets the attributes the reader needs; mdx decides the default encoding.
HeaderInfo interpretHeader(const QMap<QString, QString> &header, bool mdx);
StyleSheetTable parseStyleSheet(const QString &value);
// Replaces HTML character references (named, decimal, hexadecimal) by their characters.
QString decodeHtmlEntities(const QString &text);

// Removes leading and trailing U+0000 characters.
QString stripNul(const QString &text);
QString substituteStylesheet(const QString &text, const StyleSheetTable &table);
// stripNul, then the style markers when the table is not empty.
QString treatRecordMdxData(const QString &text, const StyleSheetTable &table);

// Inflates a zlib stream; fails when the stream is damaged, truncated or longer than limit.
// expectedSize (negative: unknown) is the length the data is believed to have; it sizes the output
// and never decides success.
QByteArray inflateBounded(QByteArrayView zlib, qint64 limit, qint64 expectedSize = -1);
// The payload of one record block; declaredSize bounds the decoded length.
QByteArray decodeBlock(QByteArrayView block, qint64 declaredSize);

// The first bytes of a record block's payload, or all of it.
struct BlockPrefix
{
    QByteArray bytes;
    bool complete = true; // bytes is the whole payload
};
// At least the first needed bytes of a record block's payload (all of it when they are fewer).
// Inflating stops soon after them: a record usually sits inside its block, and inflating is most of
// what a lookup costs. What lies beyond is then not checked (the stream's Adler-32 among it); when
// the block has to be read to its end this is decodeBlock, with its checks and failures.
//
// buffer, when given, is asked for the memory a prefix is inflated into (the bytes then refer to it
// without owning it); it may answer null, and the heap is used. A whole block is always on the heap.
using PrefixBuffer = std::function<char *(qsizetype capacity)>;
BlockPrefix decodeBlockPrefix(QByteArrayView block, qint64 declaredSize, qint64 needed,
                              const PrefixBuffer &buffer = {});
// How many of a record block's stored bytes are likely to hold its first needed bytes (all of them
// when the prefix would not be decoded apart).
qint64 storedPrefixLength(qint64 storedSize, qint64 declaredSize, qint64 needed);
// decodeBlockPrefix from the first stored bytes only: none when they did not reach needed (or the
// stream ended among them), and the whole block is to be read.
std::optional<BlockPrefix> decodeStoredPrefix(QByteArrayView start, qint64 declaredSize, qint64 needed,
                                              const PrefixBuffer &buffer = {});
// The payload of one key block, whose decoded size in the index is unused by the format: it only
// sizes the output when it is plausible (sizeHint negative: unknown).
QByteArray decodeKeyBlock(QByteArrayView block, qint64 sizeHint);

// Undoes the scrambling of a version-2 key-block index in place (bytes from offset 8 on).
void fastDecrypt(QByteArray &index);

struct KeyBlockSize
{
    qint64 stored = 0;
    qint64 decompressed = -1; // as declared when plausible, else -1 (the format leaves it unused)
};

// The stored and decoded sizes of the key blocks, from the stored key-block index.
// declaredSize: the decoded size of the index from the key section header (version 2 only); unused
// by the format, so it is only a hint.
QList<KeyBlockSize> decodeKeyBlockInfo(QByteArrayView stored, double version, int encrypt, int numberWidth,
                                       int charWidth, qint64 declaredSize);

// Appends the (record offset, key) pairs of one decoded key block to out.
void splitKeyBlock(QByteArrayView payload, int numberWidth, const TextDecoder &decoder, DictKeyList &out);

} // namespace mdict
