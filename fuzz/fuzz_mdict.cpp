// MDict files over arbitrary bytes: the header, the key-block index, key blocks and record blocks,
// through the reader as the dictionary store drives it (open, look up, read, scan), and the format
// steps on their own. The first byte picks .mdx or .mdd, the encodings of the direct steps and how
// much of a record block they read.
#include "fuzz_support.h"

#include "dict_reader/dict_errors.h"
#include "dict_reader/dict_reader.h"
#include "support/mdict_wait.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr qsizetype kKeysRead = 32;

QCoro::Task<int> scan(const DictReader &reader)
{
    int items = 0;
    auto records = reader.readWithOffset();
    auto it = co_await records.begin();
    while (it != records.end() && items < kKeysRead) {
        ++items;
        co_await ++it;
    }
    co_return items;
}

void throughTheReader(const QString &path)
{
    DictReader reader(path);
    try {
        mdictWait(reader.initDict(DictInitOptions{true, false, false}));
        mdictWait(reader.initDict(DictInitOptions{false, true, true}));
    } catch (const DictReaderError &) {
        return;
    }
    const auto &keys = reader.keyList();
    for (qsizetype i = 0; i < std::min(keys.size(), kKeysRead); ++i) {
        const auto info = reader.locate(keys[i].key);
        if (!info)
            continue;
        try {
            if (reader.isMdx())
                (void)mdictWait(reader.readOneMdx(*info));
            else
                (void)mdictWait(reader.readOneMdd(*info));
        } catch (const DictReaderError &) {
        }
    }
    try {
        (void)mdictWait(qk::toFuture(scan(reader)));
    } catch (const DictReaderError &) {
    }
}

void formatSteps(QByteArrayView bytes, uint8_t selector)
{
    const mdict::TextDecoder decoder(
        selector & 2 ? QStringLiteral("UTF-16LE")
                     : (selector & 4 ? QStringLiteral("GB18030") : QStringLiteral("UTF-8")));
    const int width = selector & 8 ? 8 : 4;
    try {
        (void)mdict::interpretHeader(mdict::parseHeader(mdict::decodeHeaderText(bytes)), selector & 1);
    } catch (const DictReaderError &) {
    }
    try {
        (void)mdict::decodeKeyBlockInfo(bytes, width == 8 ? 2.0 : 1.2, selector & 16 ? 2 : 0, width,
                                        decoder.charWidth(), -1);
    } catch (const DictReaderError &) {
    }
    try {
        mdict::DictKeyList keys;
        mdict::splitKeyBlock(mdict::decodeKeyBlock(bytes, -1), width, decoder, keys);
    } catch (const DictReaderError &) {
    }
    // A record block inflated only as far as a record needs: the same bytes as the whole block.
    try {
        const qint64 needed = qint64(selector >> 5) * bytes.size() / 2;
        const mdict::BlockPrefix prefix = mdict::decodeBlockPrefix(bytes, mdict::kMaxDecodedSize, needed);
        QByteArray whole;
        try {
            whole = mdict::decodeBlock(bytes, mdict::kMaxDecodedSize);
        } catch (const DictReaderError &) {
            if (prefix.complete)
                fuzz::fail("a block read to its end where the whole block fails");
            whole = prefix.bytes;
        }
        if (prefix.complete ? prefix.bytes != whole : !whole.startsWith(prefix.bytes))
            fuzz::fail("a block prefix differs from the whole block");
        if (!prefix.complete && prefix.bytes.size() < needed)
            fuzz::fail("a block prefix shorter than needed");
        // From the first stored bytes only, into a buffer of our own: what comes out is still the
        // start of the whole block, never past the buffer.
        const qint64 declared = qint64(selector & 0x7F) * 1024 + 512;
        const qint64 cut = std::min<qint64>(bytes.size(), qint64(selector >> 3) % (bytes.size() + 1));
        QByteArray memory;
        const auto part = mdict::decodeStoredPrefix(QByteArrayView(bytes).first(cut), declared, needed,
                                                    [&memory](qsizetype capacity) {
                                                        memory = QByteArray(capacity, '\0');
                                                        return memory.data();
                                                    });
        if (part) {
            if (part->complete || part->bytes.size() < needed || part->bytes.size() > memory.size())
                fuzz::fail("a stored prefix that is whole, short or past its buffer");
            if (!whole.startsWith(part->bytes))
                fuzz::fail("a stored prefix differs from the whole block");
        }
    } catch (const DictReaderError &) {
    }
    try {
        (void)mdict::treatRecordMdxData(decoder.decode(bytes),
                                        mdict::StyleSheetTable{{QStringLiteral("1"), {"<b>", "</b>"}}});
    } catch (const DictReaderError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static QTemporaryDir dir;
    const uint8_t selector = data[0];
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    formatSteps(bytes, selector);

    const QString path =
        dir.filePath(selector & 1 ? QStringLiteral("input.mdx") : QStringLiteral("input.mdd"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), bytes.size()) != bytes.size())
        fuzz::fail("cannot write the input file");
    file.close();
    throughTheReader(path);
    return 0;
}
