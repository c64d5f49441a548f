/*
 * Replaces text in transcript lines and translations, and rebuilds the word timings of a changed
 * transcript line. Corrections are filtered by target, split by scope into a CorrectionSet, and
 * sorted and indexed once for all lines, except those for a single line, which are prepared when
 * that line is reached. Each level then scans the output of the level before it, carrying along
 * for every character the range of the uncorrected line it came from. mergeWords reads those
 * ranges to decide which timed words survive, change or join.
 */
#include "services/subtitle/subtitle_corrections.h"

#include <QSet>

#include <algorithm>

namespace {

// A level sorted for matching, with its keys indexed by their first two code units (one-unit
// keys by their only one) so that a scan position only tries the keys that can start there: shows
// carry hundreds of corrections. Longer keys sort first, so the two lists keep the sorted order.
class PreparedLevel
{
public:
    // Sorting has to come before indexing, since both indexes store positions in the sorted list.
    // The sort is stable, so of two pairs with the same key the one that arrived first wins. An
    // empty key enters neither index and can never match; a match of length zero would keep the
    // scan in applyPrepared from advancing.
    explicit PreparedLevel(const CorrectionLevel &level)
        : m_pairs(level)
    {
        std::stable_sort(m_pairs.begin(), m_pairs.end(),
                         [](const CorrectionPair &a, const CorrectionPair &b) {
                             if (a.first.size() != b.first.size())
                                 return a.first.size() > b.first.size();
                             return a.first < b.first;
                         });
        for (int i = 0; i < m_pairs.size(); ++i) {
            const QString &key = m_pairs[i].first;
            if (key.size() >= 2)
                m_byPrefix[prefixOf(key[0], key[1])].append(i);
            else if (key.size() == 1)
                m_single[key[0]].append(i);
        }
    }

    // The first pair, in sorted order, whose key starts at p.
    const CorrectionPair *matchAt(QStringView text, qsizetype p) const
    {
        // Keys of two or more units are tried first because the longest key must win; the one-unit
        // index is only the fallback. At the last character there is no second unit, so only the
        // fallback applies. The caller must keep p inside the text.
        if (p + 1 < text.size()) {
            const auto it = m_byPrefix.constFind(prefixOf(text[p], text[p + 1]));
            if (it != m_byPrefix.cend()) {
                const QStringView rest = text.sliced(p);
                for (int i : *it) {
                    if (rest.startsWith(m_pairs[i].first))
                        return &m_pairs[i];
                }
            }
        }
        const auto it = m_single.constFind(text[p]);
        return it == m_single.cend() ? nullptr : &m_pairs[it->first()];
    }

private:
    // Each code unit fills its own 16 bits, so different pairs never share a prefix: "ab" gives
    // 0x00610062.
    static quint32 prefixOf(QChar a, QChar b) { return (quint32(a.unicode()) << 16) | b.unicode(); }

    CorrectionLevel m_pairs;
    QHash<quint32, QList<int>> m_byPrefix;
    QHash<QChar, QList<int>> m_single;
};

// Holds the show and episode levels ready for reuse across lines. It keeps a pointer to the set
// for the line lookups, so the set must outlive it.
struct PreparedSet
{
    explicit PreparedSet(const CorrectionSet &set)
        : source(&set)
    {
        if (!set.showList.isEmpty())
            show.emplace(set.showList);
        if (!set.episodeList.isEmpty())
            episode.emplace(set.episodeList);
    }

    // The returned pointers lead into this object and into lineLevel, which the caller supplies as
    // storage for the level built for this line. Both must stay alive and unchanged while the list
    // is in use.
    QList<const PreparedLevel *> levelsFor(qint64 idx, std::optional<PreparedLevel> &lineLevel) const
    {
        QList<const PreparedLevel *> levels;
        if (show)
            levels.append(&*show);
        if (episode)
            levels.append(&*episode);
        const auto it = source->sentenceMap.constFind(idx);
        if (it != source->sentenceMap.cend() && !it->isEmpty()) {
            lineLevel.emplace(*it);
            levels.append(&*lineLevel);
        }
        return levels;
    }

    const CorrectionSet *source;
    std::optional<PreparedLevel> show;
    std::optional<PreparedLevel> episode;
};

// With "abc" and a first level "ab" to "X", the text becomes "Xc" with origins 0-2 replaced and
// 2-3 untouched. A second level "Xc" to "YZ" matches across both, and each new character gets
// origin 0-3.
CorrectedText applyPrepared(const QString &text, const QList<const PreparedLevel *> &levels)
{
    CorrectedText current;
    current.text = text;
    current.origins.reserve(text.size());
    for (int i = 0; i < text.size(); ++i)
        current.origins.append({i, i + 1, false});
    for (const PreparedLevel *level : levels) {
        QString out;
        QList<CorrectionOrigin> origins;
        out.reserve(current.text.size());
        origins.reserve(current.text.size());
        const QStringView view(current.text);
        qsizetype p = 0;
        while (p < view.size()) {
            const CorrectionPair *pair = level->matchAt(view, p);
            if (!pair) {
                out.append(view[p]);
                // The origin is copied whole, so a character written by an earlier level stays
                // marked as replaced.
                origins.append(current.origins[p]);
                ++p;
                continue;
            }
            const qsizetype n = p + pair->first.size();
            // The matched characters may already carry wide origins from an earlier level, so the
            // new origin is the smallest range that covers them all.
            int start = current.origins[p].start;
            int end = current.origins[p].end;
            for (qsizetype i = p + 1; i < n; ++i) {
                start = std::min(start, current.origins[i].start);
                end = std::max(end, current.origins[i].end);
            }
            out.append(pair->second);
            // Every character of the value gets the whole range, as there is no finer mapping. An
            // empty value deletes the key and leaves no origin behind; only changed records that
            // it happened.
            for (qsizetype i = 0; i < pair->second.size(); ++i)
                origins.append({start, end, true});
            p = n;
            current.changed = true;
        }
        current.text = std::move(out);
        current.origins = std::move(origins);
    }
    return current;
}

Sentence applyPreparedToSentence(const Sentence &sentence, const PreparedSet &originSet,
                                 const PreparedSet &translationSet)
{
    Sentence result = sentence;
    std::optional<PreparedLevel> lineLevel;
    const auto originLevels = originSet.levelsFor(sentence.idx, lineLevel);
    if (!originLevels.isEmpty()) {
        const CorrectedText corrected = applyPrepared(sentence.text, originLevels);
        if (corrected.changed) {
            // A line without words needs no re-timing. Otherwise the words are placed in the
            // uncorrected text, since that is what their spans and the origins refer to.
            const QList<SubtitleWord> words = sentence.words.isEmpty()
                                                  ? sentence.words
                                                  : mergeWords(sentence.text, sentence.words, corrected);
            result = sentence.copyWith(corrected.text, std::nullopt, words);
        }
    }
    std::optional<PreparedLevel> translationLineLevel;
    const auto translationLevels = translationSet.levelsFor(sentence.idx, translationLineLevel);
    if (sentence.translation && !translationLevels.isEmpty()) {
        const CorrectedText corrected = applyPrepared(*sentence.translation, translationLevels);
        if (corrected.changed)
            return result.copyWith(std::nullopt, corrected.text);
    }
    return result;
}

struct Span
{
    qsizetype start = 0;
    qsizetype end = 0;
    // Ranges are half-open, so 0-2 and 2-4 touch without overlapping.
    bool overlaps(const Span &o) const { return start < o.end && o.start < end; }
    bool operator==(const Span &) const = default;
};

} // namespace

CorrectionSet CorrectionSet::of(const QList<SubtitleCorrection> &corrections)
{
    CorrectionSet set;
    for (const SubtitleCorrection &c : corrections) {
        const CorrectionPair pair{c.k, c.v};
        switch (c.scope) {
        case SubtitleCorrectionScope::show:
            set.showList.append(pair);
            break;
        case SubtitleCorrectionScope::episode:
            set.episodeList.append(pair);
            break;
        case SubtitleCorrectionScope::sentence:
            set.sentenceMap[c.segIdx].append(pair);
            break;
        }
    }
    return set;
}

QList<CorrectionLevel> CorrectionSet::levelsFor(qint64 idx) const
{
    QList<CorrectionLevel> levels;
    if (!showList.isEmpty())
        levels.append(showList);
    if (!episodeList.isEmpty())
        levels.append(episodeList);
    const auto it = sentenceMap.constFind(idx);
    if (it != sentenceMap.cend() && !it->isEmpty())
        levels.append(*it);
    return levels;
}

CorrectedText applyCorrectionLevels(const QString &text, const QList<CorrectionLevel> &levels)
{
    std::vector<PreparedLevel> prepared;
    prepared.reserve(levels.size());
    QList<const PreparedLevel *> pointers;
    for (const CorrectionLevel &level : levels)
        prepared.emplace_back(level);
    // Pointers are taken only after the vector is complete, because growth could move its
    // elements.
    for (const PreparedLevel &level : prepared)
        pointers.append(&level);
    return applyPrepared(text, pointers);
}

// Finds each word in the uncorrected line, joins neighbours that share a replacement, and cuts
// each group's new text out of the corrected line. In "new york city" with "new york" to "NYC",
// the replaced range 0-8 overlaps the first two words, so they become one word "NYC" from the
// start of "new" to the end of "york", while "city" is kept.
QList<SubtitleWord> mergeWords(const QString &uncorrected, const QList<SubtitleWord> &words,
                               const CorrectedText &corrected)
{
    QList<Span> wordSpans;
    QStringList trimmedWords;
    wordSpans.reserve(words.size());
    trimmedWords.reserve(words.size());
    qsizetype from = 0;
    for (const SubtitleWord &word : words) {
        const QString trimmed = word.text.trimmed();
        if (trimmed.isEmpty())
            return {};
        // Searching from the end of the previous word sends repeated words to successive
        // occurrences. A word that is blank or not found in order makes the whole list empty.
        const qsizetype found = uncorrected.indexOf(trimmed, from);
        if (found < 0)
            return {};
        wordSpans.append({found, found + trimmed.size()});
        trimmedWords.append(trimmed);
        from = found + trimmed.size();
    }

    QList<Span> replacedSpans;
    for (const CorrectionOrigin &o : corrected.origins) {
        const Span span{o.start, o.end};
        if (o.replaced && !replacedSpans.contains(span))
            replacedSpans.append(span);
    }
    // A replacement that touches no word, such as one of just the space between two words, has no
    // timing to take, so the list is given up.
    for (const Span &r : replacedSpans) {
        if (std::none_of(wordSpans.cbegin(), wordSpans.cend(), [&](const Span &w) { return r.overlaps(w); }))
            return {};
    }

    // Origins' starts and ends never decrease along the corrected text, so the characters a range
    // selects (unreplaced ones starting inside it, replaced ones overlapping it) are exactly those
    // from the first one ending after its start up to the last one starting before its end.
    const auto &origins = corrected.origins;
    QList<SubtitleWord> result;
    for (qsizetype first = 0; first < words.size();) {
        qsizetype last = first;
        // The test compares neighbours, so joins chain: one replacement over words 1 and 2 and
        // another over 2 and 3 make a single group of three.
        while (last + 1 < words.size() &&
               std::any_of(replacedSpans.cbegin(), replacedSpans.cend(), [&](const Span &r) {
                   return r.overlaps(wordSpans[last]) && r.overlaps(wordSpans[last + 1]);
               }))
            ++last;
        const Span range{wordSpans[first].start, wordSpans[last].end};
        const auto lower =
            std::partition_point(origins.cbegin(), origins.cend(),
                                 [&](const CorrectionOrigin &o) { return o.end <= range.start; });
        const auto upper = std::partition_point(
            lower, origins.cend(), [&](const CorrectionOrigin &o) { return o.start < range.end; });
        // If nothing of the group is left, as when "um " is deleted from "um yes", its word is
        // dropped.
        if (lower != upper) {
            const bool replaced =
                std::any_of(lower, upper, [](const CorrectionOrigin &o) { return o.replaced; });
            const QString text = corrected.text.mid(lower - origins.cbegin(), upper - lower);
            // The text is compared as well because a deletion sets no replaced flag: "colour"
            // without its "u" must still give a new word. An untouched word is copied as it was,
            // including any space around it.
            if (first == last && !replaced && text == trimmedWords[first])
                result.append(words[first]);
            else
                result.append(SubtitleWord{text, words[first].startMs, words[last].endMs, replaced});
        }
        first = last + 1;
    }
    return result;
}

Sentence applyToSentence(const Sentence &sentence, const CorrectionSet &originSet,
                         const CorrectionSet &translationSet)
{
    return applyPreparedToSentence(sentence, PreparedSet(originSet), PreparedSet(translationSet));
}

QList<Sentence> applySubtitleCorrections(const QList<Sentence> &sentences,
                                         const QList<SubtitleCorrection> &corrections,
                                         const std::optional<QString> &translationLang,
                                         const std::optional<qint64> &translationSource)
{
    if (corrections.isEmpty() || sentences.isEmpty())
        return sentences;
    QList<SubtitleCorrection> origin;
    QList<SubtitleCorrection> translation;
    for (const SubtitleCorrection &c : corrections) {
        // Transcript corrections count only with source 0. Translation corrections need both a
        // language and a source from the caller, so without either one they are all skipped.
        if (c.isOrigin() && c.source == 0)
            origin.append(c);
        else if (translationLang && translationSource && c.lang == *translationLang &&
                 c.source == *translationSource)
            translation.append(c);
    }
    if (origin.isEmpty() && translation.isEmpty())
        return sentences;
    // The sets are named locals because the prepared sets point into them for as long as the loop
    // below runs.
    const CorrectionSet originSet = CorrectionSet::of(origin);
    const CorrectionSet translationSet = CorrectionSet::of(translation);
    const PreparedSet preparedOrigin(originSet);
    const PreparedSet preparedTranslation(translationSet);
    QList<Sentence> result;
    result.reserve(sentences.size());
    for (const Sentence &s : sentences)
        result.append(applyPreparedToSentence(s, preparedOrigin, preparedTranslation));
    return result;
}
