/*
 * Reads an MDict dictionary file: its header, its keys, the index of its record blocks and the
 * records themselves. initDict opens the file and reads the header on the calling thread, then has
 * a worker decode the keys, their search order and the block sizes; a continuation stores these in
 * State, which it shares with the reader. locate turns a key into pieces of record blocks, and
 * readOneMdd and readOneMdx join those pieces through readRecordData, which inflates a block about
 * as far as needed and caches the result in BlockArena memory. readWithOffset walks the records in
 * file order on a handle of its own. locate finds nothing until both the keys and the block sizes
 * are loaded, and close drops the block sizes again.
 */
#include "dict_reader/dict_reader.h"

#include "dict_reader/block_arena.h"
#include "dict_reader/dict_errors.h"
#include "platform/worker.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <list>
#include <vector>

using mdict::DictKeyList;
using mdict::kMaxDecodedSize;

namespace {

const QString kNotInitialized = QStringLiteral("Dictionary is not initialized");
// Real record blocks store some tens of KiB; the read buffer of a larger one is not kept.
constexpr qint64 kKeptStoredBlock = qint64(1) << 20;
// Messages of the scan, defined outside the coroutine (g++ 12 cannot build QStringLiteral inside one).
const QString kOutOfOrder = QStringLiteral("Record offset is out of order");
const QString kNotSorted = QStringLiteral("Record offsets are not sorted");
const QString kExceedBlocks = QStringLiteral("Record offsets exceed record blocks");

// The two sizes the record block index declares for one block, in bytes.
struct BlockSize
{
    qint64 stored = 0;
    qint64 decompressed = 0;
};

struct RecordBlockInfo
{
    QList<BlockSize> blocks;
    // Sum of the decompressed sizes, which is also where the last record ends.
    qint64 dataSize = 0;
    qint64 firstBlockOffset = 0; // R + 4N + 2N·B
};

// What the worker is given: plain values only.
struct InitRequest
{
    QString path;
    bool readKeys = false;
    bool readRecordBlockInfo = false;
    qint64 keyBlockOffset = 0;
    int numberWidth = 4;
    int encrypt = 0;
    double version = 0;
    QString encoding;
};

// What the worker hands back.
struct DictInitData
{
    qint64 recordBlockOffset = 0;
    // Set together with lookupKeyIndices when the request asked for keys; otherwise both stay
    // empty.
    std::optional<DictKeyList> keyList;
    // Positions in keyList, arranged so that the keys they point to ascend by code units; locate
    // searches this list by halving.
    std::optional<QList<qint32>> lookupKeyIndices;
    qint64 numEntries = 0;
    std::optional<RecordBlockInfo> recordBlockInfo;
};

std::unique_ptr<QFile> openReadHandle(const QString &path, QIODevice::OpenMode extra = {})
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | extra))
        throw DictFileError(
            QStringLiteral("Cannot open dictionary file %1: %2").arg(path, file->errorString()));
    return file;
}

// Reads exactly length bytes at offset into bytes; what the file declares is checked against its
// real size.
void readInto(QFile &file, qint64 offset, qint64 length, const char *what, QByteArray &bytes)
{
    // The length is compared with what is left after offset instead of adding the two, so that
    // huge declared values cannot overflow the sum. The check also comes before the resize, so a
    // false length never causes a large allocation.
    const qint64 fileSize = file.size();
    if (offset < 0 || length < 0 || offset > fileSize || length > fileSize - offset)
        throw DictFormatError(QStringLiteral("%1 lies beyond the end of the file").arg(QLatin1String(what)));
    if (!file.seek(offset))
        throw DictFileError(QStringLiteral("Cannot read dictionary file: %1").arg(file.errorString()));
    bytes.resize(length);
    qint64 done = 0;
    while (done < length) {
        // A read may return fewer bytes than asked, hence the loop. The range was checked against
        // the file size, so reaching the end here is a failure too, not a normal finish.
        const qint64 n = file.read(bytes.data() + done, length - done);
        if (n <= 0)
            throw DictFileError(QStringLiteral("Cannot read dictionary file: %1").arg(file.errorString()));
        done += n;
    }
}

QByteArray readAt(QFile &file, qint64 offset, qint64 length, const char *what)
{
    QByteArray bytes;
    readInto(file, offset, length, what, bytes);
    return bytes;
}

struct KeySection
{
    qint64 numEntries = 0;
    // Stays -1 in the layout with 4-byte numbers, whose header has no such field.
    qint64 declaredIndexSize = -1;
    qint64 indexOffset = 0; // first byte of the key-block index
    qint64 indexSize = 0;   // Ki
    qint64 blocksSize = 0;  // Kb
};

// Reads the sizes at the head of the key section and checks them against the file before anything
// is allocated from them. With 8-byte numbers the header takes 44 bytes, so for a section at 1000
// the key-block index starts at 1044; with 4-byte numbers it takes 16 and the index starts at
// 1016.
KeySection readKeySectionHeader(QFile &file, qint64 keyBlockOffset, int numberWidth)
{
    const bool wide = numberWidth == 8;
    const qint64 headerSize = wide ? 44 : 16;
    const QByteArray bytes = readAt(file, keyBlockOffset, headerSize, "Key section header");
    KeySection section;
    section.numEntries = mdict::readNumber(bytes, numberWidth, numberWidth);
    if (wide) {
        section.declaredIndexSize = mdict::readNumber(bytes, 8, 16);
        section.indexSize = mdict::readNumber(bytes, 8, 24);
        section.blocksSize = mdict::readNumber(bytes, 8, 32);
    } else {
        section.indexSize = mdict::readNumber(bytes, 4, 8);
        section.blocksSize = mdict::readNumber(bytes, 4, 12);
    }
    section.indexOffset = keyBlockOffset + headerSize;
    // The header was just read in full, so room is not negative. The index size is tested first,
    // which keeps room - indexSize in the next test from going below zero.
    const qint64 room = file.size() - section.indexOffset;
    if (section.indexSize < 0 || section.blocksSize < 0 || section.indexSize > room ||
        section.blocksSize > room - section.indexSize)
        throw DictFormatError(QStringLiteral("Key section sizes exceed the file"));
    return section;
}

// The section starts with four numbers, the first being the block count, followed by one pair of
// numbers per block: stored size, then decompressed size. The blocks themselves follow the pairs
// directly. With 8-byte numbers, a section at 5000 and 2 blocks, the pairs start at 5032 and the
// first block at 5064.
RecordBlockInfo readRecordBlockInfoFromHandle(QFile &file, qint64 recordBlockOffset, int numberWidth)
{
    const qint64 n = numberWidth;
    const QByteArray head = readAt(file, recordBlockOffset, 4 * n, "Record section header");
    const qint64 count = mdict::readNumber(head, numberWidth, 0);
    // Each pair takes 2n bytes, so the room left in the file bounds the count. This must hold
    // before 2 * n * count is computed and read, as the count comes straight from the file.
    const qint64 room = file.size() - recordBlockOffset - 4 * n;
    if (count < 0 || count > room / (2 * n))
        throw DictFormatError(QStringLiteral("Record block count is invalid"));
    const QByteArray pairs = readAt(file, recordBlockOffset + 4 * n, 2 * n * count, "Record block index");
    RecordBlockInfo info;
    info.firstBlockOffset = recordBlockOffset + 4 * n + 2 * n * count;
    const qint64 blocksRoom = file.size() - info.firstBlockOffset;
    qint64 storedSum = 0;
    info.blocks.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        BlockSize size;
        size.stored = mdict::readNumber(pairs, numberWidth, 2 * n * i);
        size.decompressed = mdict::readNumber(pairs, numberWidth, 2 * n * i + n);
        // Block sizes are checked against what the earlier blocks left over, so their sum cannot
        // pass the end of the file. The lower bound of 8 matches the one the block readers below
        // insist on, and it makes the file offsets of the blocks strictly ascending, which
        // declaredSizeOf relies on for its search.
        if (size.stored < 8 || size.stored > blocksRoom - storedSum)
            throw DictFormatError(QStringLiteral("Record block %1 lies beyond the end of the file").arg(i));
        if (size.decompressed < 0 || size.decompressed > kMaxDecodedSize)
            throw DictFormatError(QStringLiteral("Record block %1 has an invalid size").arg(i));
        storedSum += size.stored;
        info.dataSize += size.decompressed;
        info.blocks.append(size);
    }
    return info;
}

// Decodes a whole block. The scan uses this, since it visits the records of a block one after
// another; single lookups go through the prefix version below.
QByteArray readRecordBlockFromHandle(QFile &file, qint64 offset, qint64 storedSize, qint64 declaredSize)
{
    if (storedSize < 8)
        throw DictFormatError(QStringLiteral("Record block is too short"));
    return mdict::decodeBlock(readAt(file, offset, storedSize, "Record block"), declaredSize);
}

// At least the block's first needed decoded bytes; stored is the buffer its stored bytes are read
// into.
mdict::BlockPrefix readRecordBlockPrefixFromHandle(QFile &file, qint64 offset, qint64 storedSize,
                                                   qint64 declaredSize, qint64 needed, QByteArray &stored,
                                                   const mdict::PrefixBuffer &buffer)
{
    if (storedSize < 8)
        throw DictFormatError(QStringLiteral("Record block is too short"));
    // Inflating stops soon after the record, so most of the time only the bytes before it are read.
    const qint64 part = mdict::storedPrefixLength(storedSize, declaredSize, needed);
    // A first attempt on part of the stored bytes. It may turn out too short to yield the needed
    // bytes, in which case the whole block is read below and buffer may be asked for memory a
    // second time; the callback in readRecordData is written for that.
    if (part < storedSize) {
        readInto(file, offset, part, "Record block", stored);
        if (auto prefix = mdict::decodeStoredPrefix(stored, declaredSize, needed, buffer))
            return std::move(*prefix);
    }
    readInto(file, offset, storedSize, "Record block", stored);
    return mdict::decodeBlockPrefix(stored, declaredSize, needed, buffer);
}

// Decodes the key-block index, then each key block in turn, and appends the keys to one list in
// file order. The blocks lie back to back after the index, so their positions follow from adding
// up the stored sizes.
DictKeyList readKeys(QFile &file, const KeySection &section, const InitRequest &request)
{
    const mdict::TextDecoder decoder(request.encoding);
    const QByteArray index = readAt(file, section.indexOffset, section.indexSize, "Key block index");
    const auto sizes = mdict::decodeKeyBlockInfo(index, request.version, request.encrypt, request.numberWidth,
                                                 decoder.charWidth(), section.declaredIndexSize);
    const QByteArray blocks =
        readAt(file, section.indexOffset + section.indexSize, section.blocksSize, "Key blocks");
    DictKeyList keys;
    // The declared counts are only hints: capped by what the key blocks can hold.
    qint64 decodedHint = 0;
    for (const auto &size : sizes)
        decodedHint += std::max<qint64>(size.decompressed, 0);
    // Limits the reservation to 16 decoded bytes per stored byte and the entries to one per two
    // stored bytes. With 1000 bytes of key blocks at most 500 entries and 16000 decoded bytes are
    // reserved, which is 8000 code units at a width of 2, whatever the file declares. A longer
    // list still fits, it just grows.
    decodedHint = std::min<qint64>(decodedHint, section.blocksSize * 16);
    keys.reserve(qsizetype(std::max<qint64>(0, std::min<qint64>(section.numEntries, section.blocksSize / 2))),
                 qsizetype(std::min<qint64>(decodedHint, kMaxDecodedSize) / decoder.charWidth()));
    qint64 pos = 0;
    for (const auto &size : sizes) {
        // Without this check a declared size could make the slice below run past the bytes that
        // were read.
        if (size.stored > section.blocksSize - pos)
            throw DictFormatError(QStringLiteral("Key blocks exceed the key section"));
        const QByteArray payload =
            mdict::decodeKeyBlock(QByteArrayView(blocks).sliced(pos, size.stored), size.decompressed);
        mdict::splitKeyBlock(payload, request.numberWidth, decoder, keys);
        pos += size.stored;
    }
    // The reservation was an estimate, and the list stays in memory as long as the dictionary is
    // in use, so the surplus is given back.
    keys.squeeze();
    return keys;
}

// The code units of a key from offset on, the first in the highest bits, padded with zeros: four of
// 16 bits, or eight of 8 bits where every code unit of the list fits in 8 (unitBits). Where two of
// these differ, the keys (equal before offset) compare the same way by code units.
quint64 keyPrefix(QStringView key, qsizetype offset, int unitBits)
{
    // For the key "ab" at offset 0, 8-bit units give 0x6162000000000000 and 16-bit units
    // 0x0061006200000000. An offset equal to the key's length gives 0, which sorts before any
    // further non-zero unit.
    quint64 prefix = 0;
    const int units = 64 / unitBits;
    const qsizetype n = std::min<qsizetype>(key.size() - offset, units);
    for (qsizetype i = 0; i < n; ++i)
        prefix |= quint64(key[offset + i].unicode()) << (64 - unitBits * (i + 1));
    return prefix;
}

// One key in the flat array that is sorted. The prefix settles most comparisons without touching
// the key text, and index is both the key being moved and the tie-breaker that keeps file order.
struct PrefixedIndex
{
    quint64 prefix;
    qint32 index;
};

using PrefixedIter = std::vector<PrefixedIndex>::iterator;

// Sorts a run of keys whose first offset code units are equal, by their next ones, then deeper
// wherever those tie too; equal keys stay in index order.
void sortTiedRun(const DictKeyList &keys, PrefixedIter begin, PrefixedIter end, qsizetype offset,
                 int unitBits)
{
    // On entry the range must already be sorted by the prefixes taken at offset; those prefixes
    // are what the loop uses to find the runs. deeper is where the next prefix starts, 8 units on
    // with 8-bit units and 4 with 16-bit ones.
    const qsizetype deeper = offset + 64 / unitBits;
    for (auto it = begin; it != end;) {
        auto next = it + 1;
        while (next != end && next->prefix == it->prefix)
            ++next;
        if (next - it > 1) {
            bool longer = false;
            for (auto k = it; k != next; ++k) {
                const QStringView key = keys.keyView(k->index);
                // A key that ended before deeper is clamped to its own length and gets prefix 0,
                // so it stays ahead of keys that go on with something other than zeros.
                k->prefix = keyPrefix(key, std::min(deeper, key.size()), unitBits);
                longer = longer || key.size() > deeper;
            }
            // While some key of the run goes on past deeper, its next units can decide. The
            // recursion ends because each level moves deeper by a whole prefix until no key of a
            // run reaches that far. std::sort is not stable, so the index comparison is what keeps
            // equal prefixes in file order.
            if (longer) {
                std::sort(it, next, [](const PrefixedIndex &a, const PrefixedIndex &b) {
                    return a.prefix != b.prefix ? a.prefix < b.prefix : a.index < b.index;
                });
                sortTiedRun(keys, it, next, deeper, unitBits);
            } else {
                // None goes on: what ties is told apart by the whole key (zero code units).
                std::sort(it, next, [&keys](const PrefixedIndex &a, const PrefixedIndex &b) {
                    // Here the padding can hide a difference: "a" and "a" followed by a zero code
                    // unit have the same prefix, and just their lengths tell them apart. Comparing
                    // whole keys puts the shorter one first.
                    const int cmp = keys.keyView(a.index).compare(keys.keyView(b.index));
                    return cmp != 0 ? cmp < 0 : a.index < b.index;
                });
            }
        }
        it = next;
    }
}

// Returns the positions of the keys in ascending code-unit order, which has to be the same order
// as the comparison in locate, or its search would miss keys. The positions are 32 bits wide, so
// the caller checks the number of keys first.
QList<qint32> rebuildLookupKeyList(const DictKeyList &keys)
{
    const qsizetype n = keys.size();
    QList<qint32> indices(n);
    // Code-unit order; equal keys stay in file order. Some files store their keys in that order
    // already: one pass finds out.
    qsizetype firstOutOfOrder = 1;
    // The test is for strictly smaller, so equal neighbours count as ordered and keep their file
    // order. An empty list and a list of one key leave the loop at once and return below.
    while (firstOutOfOrder < n && !(keys.keyView(firstOutOfOrder) < keys.keyView(firstOutOfOrder - 1)))
        ++firstOutOfOrder;
    if (firstOutOfOrder >= n) {
        for (qsizetype i = 0; i < n; ++i)
            indices[i] = qint32(i);
        return indices;
    }
    // Most store them ignoring case. Comparing whole keys jumps all over the key text, which is slow
    // at this size: the keys are put in order of their first code units by a stable radix sort over
    // a flat array, and only the runs that tie there are sorted further.
    // Keys in Latin script fit in 8 bits a code unit: twice as many fit in a prefix, and far fewer
    // tie there.
    char16_t wide = 0;
    const QStringView text = keys.text();
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i)
        wide |= units[i];
    // Every code unit was merged into wide, so a non-zero high byte anywhere in the text switches
    // the whole list to 16-bit units. The choice cannot be made per key, because prefixes of
    // different widths do not compare.
    wide &= 0xFF00;
    const int unitBits = wide == 0 ? 8 : 16;
    std::vector<PrefixedIndex> items(static_cast<size_t>(n));
    // The bits in which anyBits and allBits differ are those that vary between keys. Prefixes
    // starting with bytes 0x61 and 0x62 give 0x63 and 0x60, a difference of 0x03, so of the digits
    // covering that byte just the one holding its low two bits needs a pass.
    quint64 anyBits = 0, allBits = ~quint64(0);
    for (qsizetype i = 0; i < n; ++i) {
        const quint64 prefix = keyPrefix(keys.keyView(i), 0, unitBits);
        items[size_t(i)] = {prefix, qint32(i)};
        anyBits |= prefix;
        allBits &= prefix;
    }
    // A stable least-significant-digit radix sort on digits of 11 bits; digits that are the same in
    // every key (the high bytes of Latin text) sort nothing and are skipped.
    constexpr int kDigitBits = 11;
    constexpr quint64 kDigitMask = (quint64(1) << kDigitBits) - 1;
    // Six digits of 11 bits cover the 64 bits of a prefix; the last one, at shift 55, holds the
    // remaining 9. The shifts are stored from low to high, the order in which a
    // least-significant-digit sort must run its passes.
    std::array<int, 6> varying{};
    int passes = 0;
    for (int shift = 0; shift < 64; shift += kDigitBits) {
        if ((((anyBits ^ allBits) >> shift) & kDigitMask) != 0)
            varying[size_t(passes++)] = shift;
    }
    // How often a digit value occurs does not depend on the order of the items, so one walk over
    // the array counts for all passes together.
    std::vector<std::array<qsizetype, kDigitMask + 1>> counts(static_cast<size_t>(passes));
    for (const PrefixedIndex &item : items) {
        for (int p = 0; p < passes; ++p)
            ++counts[size_t(p)][size_t((item.prefix >> varying[size_t(p)]) & kDigitMask)];
    }
    // With no varying digit, all prefixes are equal; no pass runs, no second array is needed, and
    // the tie sort does the whole work.
    std::vector<PrefixedIndex> spare(passes > 0 ? static_cast<size_t>(n) : 0);
    for (int p = 0; p < passes; ++p) {
        auto &count = counts[size_t(p)];
        qsizetype position = 0;
        // Turns the counts into the first position of each digit value: counts 3, 0, 2 become 0,
        // 3, 3. The exchange stores the running position and hands back the old count, which is
        // then added.
        for (auto &c : count)
            position += std::exchange(c, position);
        const int shift = varying[size_t(p)];
        // Items are placed in their present order, each taking the next free position of its
        // digit. This is what makes a pass stable, and so keeps the order the lower digits
        // established.
        for (const PrefixedIndex &item : items)
            spare[size_t(count[size_t((item.prefix >> shift) & kDigitMask)]++)] = item;
        items.swap(spare);
    }
    // Frees the second array before the ties are sorted; its contents are no longer needed.
    spare = {};
    // The array is now sorted by the prefixes at offset 0, as sortTiedRun requires. It looks for
    // the runs itself, so the whole range is passed.
    sortTiedRun(keys, items.begin(), items.end(), 0, unitBits);
    for (qsizetype i = 0; i < n; ++i)
        indices[i] = items[size_t(i)].index;
    return indices;
}

// The part of initDict that runs in a worker. It opens a handle of its own instead of using the
// one in State, since a file handle has one read position and the two threads would move it under
// each other.
DictInitData initDictIsolate(const InitRequest &request)
{
    auto file = openReadHandle(request.path);
    DictInitData data;
    const KeySection section = readKeySectionHeader(*file, request.keyBlockOffset, request.numberWidth);
    data.numEntries = section.numEntries;
    if (request.readKeys) {
        data.keyList = readKeys(*file, section, request);
        // The search order stores positions as qint32, so this limit must be checked before the
        // list is built.
        if (data.keyList->size() > std::numeric_limits<qint32>::max())
            throw DictFormatError(QStringLiteral("Dictionary has too many keys"));
        data.lookupKeyIndices = rebuildLookupKeyList(*data.keyList);
    }
    // Follows from the section header alone, so it is known even when the keys are not read.
    data.recordBlockOffset = section.indexOffset + section.indexSize + section.blocksSize;
    if (request.readRecordBlockInfo)
        data.recordBlockInfo =
            readRecordBlockInfoFromHandle(*file, data.recordBlockOffset, request.numberWidth);
    return data;
}

// A record that began in an earlier block and runs on past it. It collects one piece per block
// until a block reaches its end.
struct PendingRecord
{
    QString key;
    qint64 end = 0;
    QList<RecordPiece> pieces;
};

// Copies of everything the scan needs, so that it does not refer to the reader and is not affected
// when the reader is closed, loaded again or destroyed between two records.
struct ScanInput
{
    bool ready = false;
    QString path;
    DictKeyList keys;
    qint64 recordBlockOffset = 0;
    int numberWidth = 4;
};

// Yields the records in file order by walking blocks and keys side by side, without gathering them
// in memory. The input is taken by value because the coroutine outlives the call that created it.
QCoro::AsyncGenerator<RecordOffsetInfo> readRecords(ScanInput in)
{
    if (!in.ready)
        throw DictStateError(kNotInitialized);
    auto file = openReadHandle(in.path);
    const RecordBlockInfo info = readRecordBlockInfoFromHandle(*file, in.recordBlockOffset, in.numberWidth);
    const qint64 total = info.dataSize;
    // d is the file offset of the current block, e the position of its first byte in the decoded
    // record data, and j the next key to place. Further down, g is the decoded length of the block
    // and h = e + g the position just past it.
    qint64 d = info.firstBlockOffset;
    qint64 e = 0;
    qsizetype j = 0;
    const qsizetype keyCount = in.keys.size();
    std::optional<PendingRecord> pending;
    for (qsizetype i = 0; i < info.blocks.size(); ++i) {
        const BlockSize &size = info.blocks[i];
        const QByteArray block = readRecordBlockFromHandle(*file, d, size.stored, size.decompressed);
        const qint64 g = block.size();
        const qint64 h = e + g;
        // First finishes the record carried over. Say it ends at 2500 and blocks decode to 1000
        // bytes each: block 1 adds the piece 0 to 1000 and leaves it pending, block 2 adds 0 to
        // 500 and yields it. A record ending exactly at h is complete as well.
        if (pending) {
            if (pending->end < e)
                throw DictFormatError(kOutOfOrder);
            const qint64 m = pending->end < h ? pending->end - e : g;
            if (m > 0)
                pending->pieces.append(RecordPiece{d, 0, m, size.stored});
            if (h >= pending->end) {
                auto pieces = std::move(pending->pieces);
                pending.reset();
                co_yield RecordOffsetInfo::fromPieces(std::move(pieces));
            }
        }
        // Places the keys whose records start in this block. A key at or past h is left for a
        // later block, while one before e means the offsets went backwards.
        while (j < keyCount) {
            const qint64 offset = in.keys.recordOffset(j);
            if (offset >= h)
                break;
            if (offset < e)
                throw DictFormatError(kNotSorted);
            const bool lastBlock = i == info.blocks.size() - 1;
            // A record ends where the next key's record starts. The last key has no successor, so
            // its record runs to the end of the data.
            const qint64 end = j + 1 < keyCount ? in.keys.recordOffset(j + 1) : (lastBlock ? h : total);
            if (end < offset)
                throw DictFormatError(kNotSorted);
            // Piece positions count from the start of the block: with e at 1000, a record from
            // 1200 to 1500 becomes 200 to 500. A record going on past the block is cut at its
            // decoded length.
            const RecordPiece piece{d, offset - e, end < h ? end - e : g, size.stored};
            // The key is used up although its record is not finished, so j moves on and the rest
            // is gathered above. No other key can start in this block, since the next one starts
            // at end, which lies beyond h.
            if (h < end) {
                pending.emplace();
                pending->key = in.keys.keyView(j).toString();
                pending->end = end;
                pending->pieces.append(piece);
                ++j;
                break;
            }
            ++j;
            QList<RecordPiece> single;
            single.append(piece);
            co_yield RecordOffsetInfo::fromPieces(std::move(single));
        }
        d += size.stored;
        e = h;
    }
    // After the last block no key may be left and no record unfinished. An offset equal to the end
    // of the data also counts as beyond the blocks.
    if (pending || j < keyCount)
        throw DictFormatError(kExceedBlocks);
}

} // namespace

// Repeats the first piece in the plain fields, for callers that look at those. Without pieces the
// fields keep their defaults.
RecordOffsetInfo RecordOffsetInfo::fromPieces(QList<RecordPiece> pieces)
{
    RecordOffsetInfo info;
    if (!pieces.isEmpty()) {
        const RecordPiece &first = pieces.first();
        info.blockOffset = first.blockOffset;
        info.start = first.start;
        info.end = first.end;
        info.compressedSize = first.compressedSize;
    }
    info.pieces = std::move(pieces);
    return info;
}

// Everything the reader has loaded, held by a shared pointer so that the continuation of initDict
// can still write to it after the reader is gone. An empty optional means the value has not been
// read, or was dropped by close.
struct DictReader::State
{
    QString path;
    bool mdx = false;
    mdict::StyleSheetTable styleSheet;
    std::optional<qint64> numEntries;
    std::optional<int> numberWidth;
    std::optional<qint64> keyBlockOffset;
    std::optional<qint64> recordBlockOffset;
    std::optional<double> version;
    std::optional<QString> encoding;
    std::optional<QString> normalizedEncoding;
    std::unique_ptr<mdict::TextDecoder> codec;
    bool headerLoaded = false;
    std::optional<DictKeyList> keyList;
    std::optional<QList<qint32>> lookupKeyIndices;
    std::optional<int> encrypt;
    // Open from the first initDict until close; whether it is set is what isInitialized reports.
    // The header is read through it.
    std::unique_ptr<QFile> handle;
    // Record blocks are read through a handle of their own, opened on the first record and kept:
    // reads are whole blocks, so it needs no buffer of its own.
    std::unique_ptr<QFile> recordHandle;
    // The stored bytes of the block being read, kept from one read to the next while blocks are of
    // the usual size: lookups read one block after another.
    QByteArray storedBlock;
    std::optional<QList<BlockSize>> recordBlockInfo;
    std::optional<qint64> recordDataSize;
    // For each block, the position of its first byte in the decoded record data. Ascending, so
    // that locate can find a block by halving.
    std::optional<QList<qint64>> blockDataStarts;
    // For each block, its offset in the file, in the same order as blockDataStarts. Both lists are
    // derived from recordBlockInfo and must be rebuilt or dropped with it.
    std::optional<QList<qint64>> blockFileOffsets;
    std::optional<QMap<QString, QString>> header;

    // A block is cached as far as it was inflated: the reads that need more inflate it again.
    struct CachedBlock
    {
        // File offset and stored size of the block.
        QPair<qint64, qint64> key;
        mdict::BlockPrefix block;
        BlockArena::Slot slot; // the memory behind block.bytes, unless they are on the heap
    };
    // Holds the cached prefixes; outlives the cache, whose bytes refer to it.
    BlockArena arena;
    std::list<CachedBlock> blockCache; // oldest first
    // Finds an entry by key. Iterators of a std::list stay valid while other entries come and go
    // or are moved within the list, so they can be kept here.
    QHash<QPair<qint64, qint64>, std::list<CachedBlock>::iterator> blockCacheIndex;
    // Sum of the lengths of the cached prefixes, which is what the budget limits. It must change
    // with every entry added or dropped.
    qint64 blockCacheBytes = 0;

    void readHeader();
    void buildRecordBlockIndex();
    // The entry, made the newest; valid until the cache next changes.
    const CachedBlock *takeCachedRecordBlock(const QPair<qint64, qint64> &key);
    // The new entry, or null when the block is too long to be cached and stays with the caller.
    const CachedBlock *cacheRecordBlock(const QPair<qint64, qint64> &key, mdict::BlockPrefix &block,
                                        const BlockArena::Slot &slot);
    void dropCachedBlock(std::list<CachedBlock>::iterator entry);
    void clearCache();
    qint64 declaredSizeOf(qint64 blockOffset, qint64 storedSize) const;
    QByteArray readRecordData(const RecordOffsetInfo &info);
};

void DictReader::State::readHeader()
{
    const QByteArray lengthBytes = readAt(*handle, 0, 4, "Dictionary header");
    const qint64 h = mdict::readNumber(lengthBytes, 4);
    // The text has 4 bytes of length before it and 4 more bytes after it, hence the 8. A length of
    // 1000 puts the text at 4 to 1004 and the key section at 1008, the value stored in
    // keyBlockOffset below.
    if (h > handle->size() - 8 || h > mdict::kMaxHeaderSize)
        throw DictFormatError(QStringLiteral("Dictionary header length is invalid"));
    const QByteArray raw = readAt(*handle, 4, h, "Dictionary header");
    auto attributes = mdict::parseHeader(mdict::decodeHeaderText(raw));
    const mdict::HeaderInfo info = mdict::interpretHeader(attributes, mdx);

    // Only a header that was read completely replaces the previous values.
    header = std::move(attributes);
    keyBlockOffset = h + 8;
    encoding = info.encoding;
    encrypt = info.encrypt;
    styleSheet = info.styleSheet;
    version = info.version;
    numberWidth = info.numberWidth;
    codec = std::make_unique<mdict::TextDecoder>(info.encoding);
    normalizedEncoding = codec->normalizedEncoding();
    headerLoaded = true;
}

// Adds up the block sizes into the two position lists. With 8-byte numbers, a record section at
// 5000 and two blocks of 300 and 400 stored bytes that decode to 1000 each, the data starts are 0
// and 1000 and the file offsets 5064 and 5364. If any of the inputs is missing, both lists are
// cleared so that no stale positions remain.
void DictReader::State::buildRecordBlockIndex()
{
    if (!recordBlockInfo || !recordBlockOffset || !numberWidth) {
        blockDataStarts.reset();
        blockFileOffsets.reset();
        return;
    }
    const qint64 n = *numberWidth;
    const qsizetype count = recordBlockInfo->size();
    QList<qint64> starts(count), offsets(count);
    qint64 dataPos = 0;
    qint64 filePos = *recordBlockOffset + 4 * n + 2 * n * count;
    for (qsizetype i = 0; i < count; ++i) {
        starts[i] = dataPos;
        offsets[i] = filePos;
        dataPos += (*recordBlockInfo)[i].decompressed;
        filePos += (*recordBlockInfo)[i].stored;
    }
    blockDataStarts = std::move(starts);
    blockFileOffsets = std::move(offsets);
}

const DictReader::State::CachedBlock *
DictReader::State::takeCachedRecordBlock(const QPair<qint64, qint64> &key)
{
    const auto found = blockCacheIndex.constFind(key);
    if (found == blockCacheIndex.constEnd())
        return nullptr;
    // Moves the entry to the newest end without copying it; the iterator in the index still points
    // to it afterwards.
    blockCache.splice(blockCache.end(), blockCache, *found);
    return &**found;
}

// Undoes the bookkeeping of one entry. Erasing comes last because the lines before it still read
// the entry. The iterator is taken by value, so it survives the removal of its copy from the
// index.
void DictReader::State::dropCachedBlock(std::list<CachedBlock>::iterator entry)
{
    blockCacheBytes -= entry->block.bytes.size();
    blockCacheIndex.remove(entry->key);
    arena.release(entry->slot);
    blockCache.erase(entry);
}

// Stores a decoded prefix as the newest entry and takes over the slot, whatever the outcome: it
// either goes into the entry or is released here, so the caller must not release it again.
const DictReader::State::CachedBlock *DictReader::State::cacheRecordBlock(const QPair<qint64, qint64> &key,
                                                                          mdict::BlockPrefix &block,
                                                                          const BlockArena::Slot &slot)
{
    const auto found = blockCacheIndex.constFind(key);
    // A shorter prefix of the same block may be cached already; the new one replaces it, so that a
    // key has a single entry and its bytes are counted once.
    if (found != blockCacheIndex.constEnd())
        dropCachedBlock(*found);
    // The block has not been moved from at this point, which is why the caller can go on using it
    // when null is returned.
    if (block.bytes.size() > kBlockCacheBudget) {
        arena.release(slot);
        return nullptr;
    }
    blockCache.push_back(CachedBlock{key, std::move(block), slot});
    const auto entry = std::prev(blockCache.end());
    blockCacheIndex.insert(key, entry);
    blockCacheBytes += entry->block.bytes.size();
    // The new entry is not among those evicted: it alone fits the budget.
    while (blockCacheBytes > kBlockCacheBudget && blockCache.begin() != entry)
        dropCachedBlock(blockCache.begin());
    return &*entry;
}

void DictReader::State::clearCache()
{
    // The entries go before the arena is reset, since their bytes may lie in the memory it unmaps.
    blockCache.clear();
    blockCacheIndex.clear();
    blockCacheBytes = 0;
    arena.reset();
}

// Looks up the decoded size of a block from its file offset. When the index is not loaded, or
// offset and stored size match no block in it, the largest size allowed is returned as an upper
// bound instead.
qint64 DictReader::State::declaredSizeOf(qint64 blockOffset, qint64 storedSize) const
{
    if (blockFileOffsets && recordBlockInfo) {
        const auto &offsets = *blockFileOffsets;
        const auto it = std::lower_bound(offsets.begin(), offsets.end(), blockOffset);
        if (it != offsets.end() && *it == blockOffset) {
            const auto &size = (*recordBlockInfo)[it - offsets.begin()];
            if (size.stored == storedSize)
                return size.decompressed;
        }
    }
    return kMaxDecodedSize;
}

// Joins the pieces of a record, taking each block from the cache or inflating it. The result is a
// copy, so it stays valid when the blocks it came from are evicted.
QByteArray DictReader::State::readRecordData(const RecordOffsetInfo &info)
{
    if (!handle)
        throw DictStateError(kNotInitialized);
    QList<RecordPiece> pieces = info.pieces;
    // A caller may have filled in just the plain fields; they then stand for a single piece.
    if (pieces.isEmpty())
        pieces.append(RecordPiece{info.blockOffset, info.start, info.end, info.compressedSize});
    // All pieces are checked before the first block is read, so a bad one costs no disk access and
    // never yields part of a record.
    for (const auto &piece : pieces) {
        if (piece.start < 0 || piece.end < piece.start)
            throw DictFormatError(QStringLiteral("Invalid record offset"));
    }
    QByteArray out;
    for (const auto &piece : pieces) {
        const QPair<qint64, qint64> key{piece.blockOffset, piece.compressedSize};
        const CachedBlock *cached = takeCachedRecordBlock(key);
        mdict::BlockPrefix uncached; // a block too long for the cache
        // A cached prefix of 5000 bytes serves a piece ending at 4000, but one ending at 6000
        // makes the block be inflated again, further than before. If the cached block is complete,
        // reading it again could not yield more, and the length check below rejects the piece.
        if (!cached || (!cached->block.complete && piece.end > cached->block.bytes.size())) {
            if (!recordHandle)
                recordHandle = openReadHandle(path, QIODevice::Unbuffered);
            // Runs on exceptions too, so one unusually large block does not keep its buffer alive
            // after the read.
            const auto release = qScopeGuard([this] {
                if (storedBlock.capacity() > kKeptStoredBlock)
                    storedBlock = QByteArray();
            });
            BlockArena::Slot slot;
            // Hands the decoder memory from the arena. It can be called twice for one block, so
            // the slot of the first attempt is released before a new one is taken. When the arena
            // has no room the slot becomes invalid and the returned pointer is null.
            const mdict::PrefixBuffer buffer = [this, &slot](qsizetype capacity) {
                arena.release(slot); // an attempt on too few stored bytes
                slot = arena.allocate(capacity);
                return slot.data;
            };
            try {
                uncached = readRecordBlockPrefixFromHandle(
                    *recordHandle, piece.blockOffset, piece.compressedSize,
                    declaredSizeOf(piece.blockOffset, piece.compressedSize), piece.end, storedBlock, buffer);
            } catch (...) {
                // Until it is passed to cacheRecordBlock the slot belongs to this function, and
                // without this release a failed decode would keep its chunk in use.
                arena.release(slot);
                throw;
            }
            // Compares addresses to learn whether the decoder really used the slot. If so, the
            // unused tail goes back to the chunk; if not, the slot is released and cleared, so
            // that the cache entry does not claim memory its bytes do not lie in.
            if (slot.isValid() && uncached.bytes.constData() == slot.data) {
                arena.shrink(slot, uncached.bytes.size());
            } else {
                arena.release(slot);
                slot = {};
            }
            // May evict older entries, including blocks of earlier pieces of this record; their
            // bytes have been copied to out by then.
            cached = cacheRecordBlock(key, uncached, slot);
        }
        const QByteArray &bytes = cached ? cached->block.bytes : uncached.bytes;
        if (piece.end > bytes.size())
            throw DictFormatError(QStringLiteral("Record offset exceeds record block"));
        out.append(bytes.constData() + piece.start, piece.end - piece.start);
    }
    return out;
}

// Does not touch the file. The kind of dictionary is told by the suffix in any letter case, and it
// affects how the header is interpreted.
DictReader::DictReader(const QString &path)
    : m_path(path)
    , m_mdx(path.toLower().endsWith(QStringLiteral(".mdx")))
    , d(std::make_shared<State>())
{
    d->path = path;
    d->mdx = m_mdx;
}

DictReader::~DictReader() = default;

// Loads what the options ask for; it may be called again to load more. Failures to open the file
// or read the header come back as a failed future instead of being thrown.
qk::Future<void> DictReader::initDict(DictInitOptions options)
{
    const bool wantsData = options.readKeys || options.readRecordBlockInfo;
    try {
        if (!d->handle)
            d->handle = openReadHandle(m_path);
        // The worker needs values from the header, so it is also read when it was not asked for
        // but keys or block sizes were. After a close it is read anew.
        if (options.readHeader || (!d->headerLoaded && wantsData))
            d->readHeader();
    } catch (...) {
        return qk::Future<void>::failed(std::current_exception());
    }
    if (!wantsData)
        return qk::Future<void>::ready();

    InitRequest request;
    request.path = m_path;
    request.readKeys = options.readKeys;
    request.readRecordBlockInfo = options.readRecordBlockInfo;
    // These values are set, because a request for data got past the header step above without an
    // exception.
    request.keyBlockOffset = *d->keyBlockOffset;
    request.numberWidth = *d->numberWidth;
    request.encrypt = *d->encrypt;
    request.version = *d->version;
    request.encoding = *d->encoding;

    qk::Promise<void> promise;
    auto work = qk::runInWorker([request] { return initDictIsolate(request); });
    // The state is shared with the continuation so that a reader destroyed meanwhile is harmless.
    std::shared_ptr<State> state = d;
    work.onFinished([work, state, promise, options] {
        try {
            const DictInitData &data = work.result();
            // Just the parts that were asked for are replaced; keys loaded by an earlier call stay
            // when this one reads the block sizes, and the other way round.
            if (options.readKeys) {
                state->keyList = *data.keyList;
                state->lookupKeyIndices = *data.lookupKeyIndices;
            }
            state->numEntries = data.numEntries;
            state->recordBlockOffset = data.recordBlockOffset;
            if (options.readRecordBlockInfo) {
                state->recordBlockInfo = data.recordBlockInfo->blocks;
                state->recordDataSize = data.recordBlockInfo->dataSize;
                // Needs the record block offset and sizes stored just before. The cached blocks
                // and the record handle belong to the previous load and are dropped, so the next
                // record read opens the file again.
                state->buildRecordBlockIndex();
                state->clearCache();
                state->recordHandle.reset();
            }
            promise.setValue();
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
    return promise.future();
}

// Finds a key by exact, case-sensitive comparison and maps its record to pieces of blocks. It
// throws when the keys were never loaded, but returns nothing when the key is unknown or the block
// sizes are missing. Of several equal keys it takes whichever the halving meets first, not
// necessarily the first in the file.
std::optional<RecordOffsetInfo> DictReader::locate(const QString &key) const
{
    const auto &keys = keyList();
    const auto &indices = *d->lookupKeyIndices;
    qsizetype lo = 0, hi = indices.size();
    qsizetype found = -1;
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        const int cmp = keys.keyView(indices[mid]).compare(key, Qt::CaseSensitive);
        if (cmp == 0) {
            found = indices[mid];
            break;
        }
        if (cmp < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (found < 0 || !d->recordBlockInfo || !d->recordDataSize)
        return std::nullopt;

    const qint64 start = keys.recordOffset(found);
    // found is a position in file order, not in search order, so the key after it is the one whose
    // record follows.
    const qint64 end = found + 1 < keys.size() ? keys.recordOffset(found + 1) : *d->recordDataSize;
    // A record outside the record data belongs to a damaged file: no partial record is offered.
    if (start < 0 || end < start || end > *d->recordDataSize)
        return std::nullopt;
    if (!d->blockDataStarts)
        d->buildRecordBlockIndex();

    const auto &blocks = *d->recordBlockInfo;
    const auto &starts = *d->blockDataStarts;
    const auto &offsets = *d->blockFileOffsets;
    // First block whose end lies beyond start.
    qsizetype blo = 0, bhi = blocks.size();
    // A start on a boundary belongs to the block that begins there: with blocks of 1000 bytes, 999
    // leads to block 0 and 1000 to block 1. Blocks that decode to nothing are passed over.
    while (blo < bhi) {
        const qsizetype mid = blo + (bhi - blo) / 2;
        if (start < starts[mid] + blocks[mid].decompressed)
            bhi = mid;
        else
            blo = mid + 1;
    }
    QList<RecordPiece> pieces;
    // Cuts the record at the block boundaries. With blocks of 1000 bytes, a record from 900 to
    // 2500 becomes 900 to 1000 of block 0, 0 to 1000 of block 1 and 0 to 500 of block 2.
    for (qsizetype i = blo; i < blocks.size(); ++i) {
        const qint64 bs = starts[i];
        const qint64 be = bs + blocks[i].decompressed;
        if (start < be && bs < end) {
            const RecordPiece piece{offsets[i], bs < start ? start - bs : 0,
                                    end < be ? end - bs : blocks[i].decompressed, blocks[i].stored};
            if (piece.end >= piece.start)
                pieces.append(piece);
        }
        if (be >= end)
            break;
    }
    if (pieces.isEmpty())
        return std::nullopt;
    return RecordOffsetInfo::fromPieces(std::move(pieces));
}

// Reads on the calling thread and returns a finished future; exceptions are handed over through
// it.
qk::Future<QByteArray> DictReader::readOneMdd(const RecordOffsetInfo &info)
{
    try {
        return qk::Future<QByteArray>::ready(d->readRecordData(info));
    } catch (...) {
        return qk::Future<QByteArray>::failed(std::current_exception());
    }
}

qk::Future<QString> DictReader::readOneMdx(const RecordOffsetInfo &info)
{
    try {
        const QByteArray bytes = d->readRecordData(info);
        // The pieces are joined before decoding, so a character whose bytes are split between two
        // blocks still decodes correctly.
        return qk::Future<QString>::ready(mdict::treatRecordMdxData(d->codec->decode(bytes), d->styleSheet));
    } catch (...) {
        return qk::Future<QString>::failed(std::current_exception());
    }
}

// Takes its copies now and leaves the reading to the generator. Missing data is not reported here:
// the generator throws the error itself.
QCoro::AsyncGenerator<RecordOffsetInfo> DictReader::readWithOffset() const
{
    ScanInput in;
    in.ready = d->keyList.has_value() && d->recordBlockOffset.has_value() && d->numberWidth.has_value();
    in.path = m_path;
    if (in.ready) {
        in.keys = *d->keyList;
        in.recordBlockOffset = *d->recordBlockOffset;
        in.numberWidth = *d->numberWidth;
    }
    return readRecords(std::move(in));
}

// Closes both handles and drops the block sizes and cached blocks. The keys and the header values
// stay readable, but locate finds nothing until the block sizes are loaded again, and the cleared
// headerLoaded makes the next load read the header anew.
qk::Future<void> DictReader::close()
{
    d->handle.reset();
    d->recordHandle.reset();
    d->storedBlock = QByteArray();
    d->headerLoaded = false;
    d->recordBlockInfo.reset();
    d->recordDataSize.reset();
    d->blockDataStarts.reset();
    d->blockFileOffsets.reset();
    d->clearCache();
    return qk::Future<void>::ready();
}

// Tells that the file is open, not that keys or block sizes have been loaded.
bool DictReader::isInitialized() const
{
    return d->handle != nullptr;
}
bool DictReader::headerLoaded() const
{
    return d->headerLoaded;
}

namespace {
// Backs the getters below that throw when their value has not been read. The returned reference
// points into State, so a later initDict can change what it refers to.
template<typename T>
const T &valueOf(const std::optional<T> &value, const char *name)
{
    if (!value)
        throw DictStateError(QStringLiteral("Dictionary value %1 is not read yet").arg(QLatin1String(name)));
    return *value;
}
} // namespace

const QMap<QString, QString> &DictReader::header() const
{
    return valueOf(d->header, "header");
}
qint64 DictReader::numEntries() const
{
    return valueOf(d->numEntries, "numEntries");
}
double DictReader::version() const
{
    return valueOf(d->version, "version");
}
int DictReader::numberWidth() const
{
    return valueOf(d->numberWidth, "numberWidth");
}
const QString &DictReader::encoding() const
{
    return valueOf(d->encoding, "encoding");
}
const QString &DictReader::normalizedEncoding() const
{
    return valueOf(d->normalizedEncoding, "normalizedEncoding");
}
int DictReader::encrypt() const
{
    return valueOf(d->encrypt, "encrypt");
}
qint64 DictReader::keyBlockOffset() const
{
    return valueOf(d->keyBlockOffset, "keyBlockOffset");
}
qint64 DictReader::recordBlockOffset() const
{
    return valueOf(d->recordBlockOffset, "recordBlockOffset");
}
const DictKeyList &DictReader::keyList() const
{
    return valueOf(d->keyList, "keyList");
}
// Does not throw: before a header is read the table is a default one.
const mdict::StyleSheetTable &DictReader::styleSheet() const
{
    return d->styleSheet;
}
// Empty rather than an error when the block sizes are not loaded, unlike the getters above that
// throw.
std::optional<qint64> DictReader::recordDataSize() const
{
    return d->recordDataSize;
}
qsizetype DictReader::recordBlockCount() const
{
    return d->recordBlockInfo ? d->recordBlockInfo->size() : 0;
}
qint64 DictReader::blockCacheBytes() const
{
    return d->blockCacheBytes;
}
qsizetype DictReader::cachedBlockCount() const
{
    return qsizetype(d->blockCache.size());
}
