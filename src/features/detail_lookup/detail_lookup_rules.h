// The rules that decide whether a piece of ordinary text may be looked up in the dictionary, and
// which English word lies at an offset. Shared by the tappable detail texts, the clipboard offer
// and the subtitle lines' selection lookup. Offsets are UTF-16 positions in the text.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class DetailQueryStatus
{
    ok = 0,
    tooLong = 1,
    invalid = 2
};

struct DetailQuery
{
    DetailQueryStatus status = DetailQueryStatus::invalid;
    QString word; // set only for ok
    bool operator==(const DetailQuery &) const = default;
};

struct DetailWordHit
{
    QString word;
    int start = 0;
    int end = 0; // exclusive
    bool operator==(const DetailWordHit &) const = default;
};

// One piece of a tappable text: a linked piece opens its link; a written-out web address is never
// looked up.
struct LookupSegment
{
    QString text;
    std::optional<QString> link;
    bool isUrl = false;
    bool operator==(const LookupSegment &) const = default;
};

constexpr int kDetailQueryMaxCodePoints = 64;

// White space collapsed, punctuation and spaces stripped from both ends; then an English word or
// phrase of at most 64 code points, else tooLong or invalid (invalid wins).
DetailQuery normalizeDetailQuery(const QString &text);
// The English word at offset; a tap just after a word's last letter still finds that word.
std::optional<DetailWordHit> englishWordAt(const QString &text, int offset);
// The start of the English word that strictly contains offset, else offset itself.
int englishWordStartBefore(const QString &text, int offset);
// Each segment cut at the web addresses written out in it; linked pieces keep their link.
QList<LookupSegment> splitBareUrls(const QList<LookupSegment> &segments);
// The summary's paragraphs: split at runs of line feeds, trimmed, empty ones dropped.
QStringList splitSummaryParagraphs(const QString &text);
