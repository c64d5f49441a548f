/*
 * Stateless rules that turn sentences, ad breaks and the playback position into rows, row states
 * and texts. Two kinds of number run through them: sentence indices into the full list, and row
 * positions into the shorter list that visibleRows builds. anchorRow, lingerAfter and
 * explainSubjectFor take indices and look up their positions, while rowStateFor works on positions
 * alone. Mixing the two goes unnoticed until a break hides a sentence.
 */
#include "features/subtitle/subtitle_list_rules.h"

#include "features/player/subtitle_controller.h"

#include <algorithm>

QList<int> visibleRows(int sentenceCount, const QList<SubtitleAdBreak> &breaks)
{
    QList<int> rows;
    rows.reserve(sentenceCount);
    for (int i = 0; i < sentenceCount; ++i) {
        // The range is half-open: a break with firstHiddenIndex 3 and resumeIndex 5 hides 3 and 4
        // and keeps 5.
        const bool hidden = std::any_of(breaks.cbegin(), breaks.cend(), [i](const SubtitleAdBreak &b) {
            return b.firstHiddenIndex <= i && i < b.resumeIndex;
        });
        if (!hidden)
            rows.append(i);
    }
    // Rows come out in ascending order without duplicates, which the binary search in anchorRow
    // depends on.
    return rows;
}

QList<int> visibleRows(const SubtitleController &controller)
{
    return visibleRows(int(controller.sentences().size()), controller.adBreaks());
}

std::optional<int> anchorRow(const QList<int> &rows, std::optional<int> currentIndex,
                             std::optional<int> currentAdBreak, const QList<SubtitleAdBreak> &breaks)
{
    std::optional<int> target;
    if (currentAdBreak) {
        // A break index outside the list leaves the target empty, so no row is anchored.
        if (*currentAdBreak >= 0 && *currentAdBreak < breaks.size())
            target = breaks[*currentAdBreak].resumeIndex;
    } else {
        target = currentIndex;
    }
    if (!target)
        return std::nullopt;
    const auto it = std::lower_bound(rows.cbegin(), rows.cend(), *target);
    if (it != rows.cend()) {
        // With rows {0, 1, 5}, a current sentence 3 gives no anchor, but an ad resuming at 3 takes
        // position 2, the next row that exists.
        if (!currentAdBreak && *it != *target)
            return std::nullopt;
        return int(it - rows.cbegin());
    }
    // An ad that resumes after the last row keeps the end of the list in view.
    if (currentAdBreak && !rows.isEmpty())
        return int(rows.size()) - 1;
    return std::nullopt;
}

RowState rowStateFor(int position, std::optional<int> currentRow, std::optional<int> anchor)
{
    // Tested first, because the current row is often the anchor too and would otherwise count as
    // upcoming.
    if (currentRow && position == *currentRow)
        return RowState::current;
    // With anchor 4, row 3 is played and row 4 upcoming; without an anchor nothing counts as
    // played.
    if (!anchor || position >= *anchor)
        return RowState::upcoming;
    return RowState::played;
}

bool followNeedsScroll(std::optional<RowEdges> anchor, std::optional<RowEdges> lastRow)
{
    if (anchor && anchor->leading >= 0 && anchor->leading <= 0.45 && anchor->trailing <= 1)
        return false;
    const bool partlyVisible = anchor && anchor->leading < 1 && anchor->trailing > 0;
    const bool endSettled = lastRow && lastRow->trailing <= 1;
    // An anchor at 0.6 to 0.7 stays put if the last row ends at 0.95, but scrolls if it ends at
    // 1.3. A missing anchor or last row also means scrolling.
    return !(partlyVisible && endSettled);
}

LingerStep lingerAfter(std::optional<int> last, std::optional<int> now, const QList<int> &rows)
{
    if (now == last)
        return {};
    if (last && now) {
        const qsizetype from = rows.indexOf(*last);
        const qsizetype to = rows.indexOf(*now);
        // Adjacency is by row, not index: with rows {0, 1, 5}, going from 1 to 5 lets 1 linger.
        // Without the check on from, a hidden last sentence (-1) would seem adjacent to row 0.
        if (from >= 0 && to == from + 1)
            return {true, last};
    }
    // Jumps, steps backwards and moves into or out of an ad break end any lingering.
    return {true, std::nullopt};
}

bool showsOriginalLine(const Sentence &sentence, SubtitleDisplayMode mode)
{
    switch (mode) {
    case SubtitleDisplayMode::bilingual:
    case SubtitleDisplayMode::original:
        return true;
    case SubtitleDisplayMode::translation:
        // Falls back to the original text, so an untranslated sentence doesn't leave an empty row.
        return !sentence.translation.has_value();
    case SubtitleDisplayMode::off:
        break;
    }
    return false;
}

bool showsTranslationLine(const Sentence &sentence, SubtitleDisplayMode mode)
{
    return sentence.translation.has_value() &&
           (mode == SubtitleDisplayMode::bilingual || mode == SubtitleDisplayMode::translation);
}

QString copyTextFor(const Sentence &sentence, SubtitleDisplayMode mode)
{
    QStringList lines;
    const bool hasTranslation = sentence.translation.has_value();
    if (mode == SubtitleDisplayMode::bilingual || mode == SubtitleDisplayMode::original || !hasTranslation)
        lines.append(sentence.text);
    if (hasTranslation &&
        (mode == SubtitleDisplayMode::bilingual || mode == SubtitleDisplayMode::translation))
        lines.append(*sentence.translation);
    return lines.join(u'\n');
}

std::optional<ExplainSubject> explainSubjectFor(const std::optional<QString> &episodeId,
                                                const QList<Sentence> &sentences,
                                                const QList<SubtitleAdBreak> &breaks, int index,
                                                ExplainTarget target, const QString &targetText)
{
    if (!episodeId || episodeId->isEmpty() || index < 0 || index >= sentences.size())
        return std::nullopt;
    const QList<int> rows = visibleRows(int(sentences.size()), breaks);
    // A hidden sentence gives -1 here; it still gets a subject, but no context from either side.
    const qsizetype pos = rows.indexOf(index);
    auto contextOf = [&](qsizetype from, qsizetype to) {
        QStringList texts;
        for (qsizetype p = from; p < to; ++p) {
            const QString &text = sentences[rows[p]].text;
            if (text.trimmed().isEmpty() || text.size() > 600)
                continue;
            texts.append(text);
        }
        return texts;
    };
    ExplainSubject s;
    s.episodeId = *episodeId;
    s.startMs = sentences[index].startMs;
    s.sentence = sentences[index].text;
    s.target = target;
    s.targetText = targetText.trimmed();
    if (pos >= 0) {
        // Both windows are clamped to the list: at position 1 of 6 rows, before covers row 0 and
        // after covers rows 2 to 4.
        s.before = contextOf(std::max<qsizetype>(pos - 3, 0), pos);
        s.after = contextOf(pos + 1, std::min<qsizetype>(pos + 4, rows.size()));
    }
    return s;
}

std::optional<ExplainSubject> explainSubjectFor(const SubtitleController &controller, int index,
                                                ExplainTarget target, const QString &targetText)
{
    return explainSubjectFor(controller.episodeId(), controller.sentences(), controller.adBreaks(), index,
                             target, targetText);
}
