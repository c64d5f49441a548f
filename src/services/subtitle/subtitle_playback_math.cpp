/*
 * Finds the sentence or word for a transcript time with one shared binary search, then derives the
 * previous and next start times from the sentence found. The lists must be in ascending startMs,
 * because each comparison discards one half of the remaining range.
 */
#include "services/subtitle/subtitle_playback_math.h"

namespace {

// The last index whose start is at or before t, or -1.
template<typename List>
qsizetype lastStartedIndex(const List &items, qint64 t)
{
    qsizetype lo = 0;
    qsizetype hi = items.size() - 1;
    qsizetype found = -1;
    while (lo <= hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (items[mid].startMs > t) {
            hi = mid - 1;
        } else {
            found = mid;
            lo = mid + 1;
        }
    }
    return found;
}

} // namespace

std::optional<int> locateSentenceIndex(const QList<Sentence> &sentences, qint64 t)
{
    if (sentences.isEmpty())
        return std::nullopt;
    const qsizetype b = lastStartedIndex(sentences, t);
    if (b < 0)
        return 0;
    const Sentence &current = sentences[b];
    if (t < current.endMs || b == sentences.size() - 1)
        return int(b);
    // In the gap both distances are compared: with an end at 1000 and the next start at 2000, t =
    // 1500 ties at 500 and stays on b, while t = 1501 gives 499 < 501 and moves to b + 1.
    const qint64 toNext = sentences[b + 1].startMs - t;
    const qint64 sinceEnd = t - current.endMs;
    return int(toNext < sinceEnd ? b + 1 : b);
}

std::optional<int> locateWordIndex(const QList<SubtitleWord> &words, qint64 t)
{
    const qsizetype b = lastStartedIndex(words, t);
    if (b < 0)
        return std::nullopt;
    return int(b);
}

std::optional<qint64> prevSentenceStartMs(const QList<Sentence> &sentences, qint64 t)
{
    const auto i = locateSentenceIndex(sentences, t);
    // Index 0 also stands for a time before the first sentence, so that case needs its own test on
    // t.
    if (!i || t < sentences.first().startMs)
        return std::nullopt;
    return sentences[std::max(*i - 1, 0)].startMs;
}

std::optional<qint64> nextSentenceStartMs(const QList<Sentence> &sentences, qint64 t)
{
    const auto i = locateSentenceIndex(sentences, t);
    if (!i)
        return std::nullopt;
    if (t < sentences.first().startMs)
        return sentences.first().startMs;
    if (*i + 1 >= sentences.size())
        return std::nullopt;
    return sentences[*i + 1].startMs;
}
