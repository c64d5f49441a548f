// The plain rules of the sentence list: which sentences have rows around ad breaks, which row the
// list keeps in view, when it scrolls, which row lingers, what is copied, and the explanation
// subject of a row. Views call them; tests read them as tables.
#pragma once

#include "models/explain_subject.h"
#include "models/sentence.h"
#include "services/subtitle/subtitle_ad_breaks.h"
#include "services/subtitle/subtitle_settings_service.h"

#include <QList>

#include <optional>

class SubtitleController;

enum class RowState
{
    played,
    current,
    upcoming
};

// The sentence indices that have rows: every index no break hides.
QList<int> visibleRows(int sentenceCount, const QList<SubtitleAdBreak> &breaks);
QList<int> visibleRows(const SubtitleController &controller);

// The row position the list keeps in view: the resume row while an ad plays, else the current
// sentence's row; none when there is no target or the current sentence is hidden.
std::optional<int> anchorRow(const QList<int> &rows, std::optional<int> currentIndex,
                             std::optional<int> currentAdBreak, const QList<SubtitleAdBreak> &breaks);

RowState rowStateFor(int position, std::optional<int> currentRow, std::optional<int> anchor);

// A laid-out row's edges as fractions of the viewport height (0 top, 1 bottom).
struct RowEdges
{
    double leading = 0;
    double trailing = 0;
};

// Whether following scrolls: not when the anchor row is comfortably visible (whole and its top in the
// upper 45 %), nor when it is partly visible and the end of the list has settled.
bool followNeedsScroll(std::optional<RowEdges> anchor, std::optional<RowEdges> lastRow);

// The linger rule applied to a change of the current sentence. now/last are sentence indices (none
// inside an ad break). Returns the sentence that lingers, none when nothing does.
struct LingerStep
{
    bool changed = false;           // the current sentence moved
    std::optional<int> lingerIndex; // valid when changed
};
LingerStep lingerAfter(std::optional<int> last, std::optional<int> now, const QList<int> &rows);

// The lines a copy puts on the clipboard, joined by a line feed.
QString copyTextFor(const Sentence &sentence, SubtitleDisplayMode mode);

// Which lines a row shows.
bool showsOriginalLine(const Sentence &sentence, SubtitleDisplayMode mode);
bool showsTranslationLine(const Sentence &sentence, SubtitleDisplayMode mode);

// The explanation subject of sentence index: none without an episode id or outside the list.
// Context: up to three visible rows each side, skipping blank and over-long (600 units) texts
// without refilling the window.
std::optional<ExplainSubject> explainSubjectFor(const std::optional<QString> &episodeId,
                                                const QList<Sentence> &sentences,
                                                const QList<SubtitleAdBreak> &breaks, int index,
                                                ExplainTarget target, const QString &targetText = {});
std::optional<ExplainSubject> explainSubjectFor(const SubtitleController &controller, int index,
                                                ExplainTarget target, const QString &targetText = {});
