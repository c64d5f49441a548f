// Reads one MDict file (.mdx dictionary or .mdd resource archive): its header, the key list with a
// sorted lookup index, and records through a cache of decoded record blocks. Parsing the key list
// runs on a worker thread; everything else happens on the calling (UI) thread.
#pragma once

#include "dict_reader/mdict_format.h"
#include "platform/future.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcoroasyncgenerator.h>

#include <memory>
#include <optional>

// One stretch of a record inside one decoded record block.
struct RecordPiece
{
    qint64 blockOffset = 0;    // file offset of the block
    qint64 start = 0;          // first byte in the block's decoded data
    qint64 end = 0;            // end in the block's decoded data, exclusive
    qint64 compressedSize = 0; // stored size of the block
    bool operator==(const RecordPiece &) const = default;
};

// Where one record lies; the first four fields repeat the first piece.
struct RecordOffsetInfo
{
    qint64 blockOffset = 0;
    qint64 start = 0;
    qint64 end = 0;
    qint64 compressedSize = 0;
    QList<RecordPiece> pieces;
    bool operator==(const RecordOffsetInfo &) const = default;

    static RecordOffsetInfo fromPieces(QList<RecordPiece> pieces);
};

struct DictInitOptions
{
    bool readHeader = true;
    bool readKeys = true;
    bool readRecordBlockInfo = true;
};

class DictReader
{
public:
    explicit DictReader(const QString &path);
    ~DictReader();
    DictReader(const DictReader &) = delete;
    DictReader &operator=(const DictReader &) = delete;

    // Opens the main handle and reads what is asked; the key list is parsed on a worker thread.
    // Fails with DictFileError, DictFormatError; nothing of a failed step is kept.
    qk::Future<void> initDict(DictInitOptions options = {});

    // Exact, case-sensitive search; none when the key is missing or the block information is absent.
    std::optional<RecordOffsetInfo> locate(const QString &key) const;

    // The record as finished text (.mdx) or as raw bytes (.mdd). Fail with DictStateError
    // "Dictionary is not initialized" before initDict or after close.
    qk::Future<QString> readOneMdx(const RecordOffsetInfo &info);
    qk::Future<QByteArray> readOneMdd(const RecordOffsetInfo &info);

    // One item per key in file order; reads the blocks sequentially through its own handle and
    // stops as soon as the consumer stops asking.
    QCoro::AsyncGenerator<RecordOffsetInfo> readWithOffset() const;

    // Releases the handle and the block data; the key list and the header stay.
    qk::Future<void> close();

    const QString &path() const { return m_path; }
    bool isMdx() const { return m_mdx; }
    bool isInitialized() const;
    bool headerLoaded() const;

    // Values below throw DictStateError until the step that sets them has run.
    const QMap<QString, QString> &header() const;
    qint64 numEntries() const;
    double version() const;
    int numberWidth() const;
    const QString &encoding() const;
    const QString &normalizedEncoding() const;
    int encrypt() const;
    qint64 keyBlockOffset() const;
    qint64 recordBlockOffset() const;
    const mdict::DictKeyList &keyList() const;
    const mdict::StyleSheetTable &styleSheet() const;

    // Record-block information (none before it was read or after close).
    std::optional<qint64> recordDataSize() const;
    qsizetype recordBlockCount() const;

    qint64 blockCacheBytes() const;
    qsizetype cachedBlockCount() const;

    static constexpr qint64 kBlockCacheBudget = qint64(32) * 1024 * 1024;

    struct State;

private:
    QString m_path;
    bool m_mdx = false;
    std::shared_ptr<State> d;
};
