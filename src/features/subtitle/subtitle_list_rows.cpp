// The list's rows: which sentences show, how tall each is (measured from its text layouts near
// the viewport, estimated elsewhere), where the viewport stands, and how a row is painted.
#include "features/subtitle/subtitle_list.h"

#include "features/player/dictionary_controller.h"
#include "features/player/player_clock.h"
#include "features/player/subtitle_controller.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

// ---- rows and measurement ----

void SubtitleList::rebuildRows()
{
    // Derives the rows and everything indexed by them from m_sentences and the ad breaks. It must
    // run whenever either changes, since row numbers are positions in m_rows.
    const QList<SubtitleAdBreak> breaks = m_controller ? m_controller->adBreaks() : QList<SubtitleAdBreak>{};
    m_rows = visibleRows(int(m_sentences.size()), breaks);
    // The inverse of m_rows, with -1 for a hidden sentence. If sentence 2 of 5 is hidden, m_rows
    // is 0, 1, 3, 4 and m_positionOf is 0, 1, -1, 2, 3.
    m_positionOf.assign(size_t(m_sentences.size()), -1);
    for (int p = 0; p < m_rows.size(); ++p)
        m_positionOf[size_t(m_rows[p])] = p;
    // The cache is indexed by sentence, not by row, so layouts survive when rows are hidden or
    // shown again.
    if (m_cache.size() != size_t(m_sentences.size()))
        m_cache.resize(size_t(m_sentences.size()));
    std::vector<int> heights(size_t(m_rows.size()));
    for (int p = 0; p < m_rows.size(); ++p) {
        const RowCache &c = m_cache[size_t(m_rows[p])];
        heights[size_t(p)] = c.measured ? c.height : estimateHeight(m_rows[p]);
    }
    m_heights.reset(heights);
    if (m_controller) {
        // During an ad break the list still has an anchor row to stand at, but no row is marked as
        // current.
        m_anchor = anchorRow(m_rows, m_controller->currentIndex(), m_controller->currentAdBreak(), breaks);
        m_currentRow = m_controller->currentAdBreak() ? std::nullopt : m_anchor;
    }
    syncScrollBar();
    viewport()->update();
}

void SubtitleList::onSentencesChanged()
{
    // Needs a controller; the pointer is not checked here.
    const QList<Sentence> fresh = m_controller->sentences();
    // With a different count an index may no longer mean the same sentence, so all layouts go.
    // With the same count only the sentences that differ lose theirs. The comparison has to happen
    // before m_sentences is replaced.
    if (fresh.size() != m_sentences.size()) {
        m_cache.clear();
    } else {
        for (qsizetype i = 0; i < fresh.size(); ++i)
            if (!(fresh[i] == m_sentences[i]))
                m_cache[size_t(i)] = RowCache{};
    }
    m_sentences = fresh;
    // The selection's offsets refer to the old text and would mark the wrong characters in the new
    // one.
    m_sel.reset();
    m_selection.consumeTap();
    rebuildRows();
    updateStrips();
    prepareViewport();
}

QFont SubtitleList::originalFont() const
{
    QFont f = QApplication::font();
    // Qt needs a pixel size above zero, hence the lower limit. The base sizes 17 and 14 appear
    // again in estimateHeight(), as do the line factors passed in measure(); change them together,
    // or the estimates drift away from the real heights.
    f.setPixelSize(std::max(1, int(std::lround(17 * m_scale))));
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont SubtitleList::translationFont() const
{
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, int(std::lround(14 * m_scale))));
    f.setWeight(QFont::Normal);
    return f;
}

double SubtitleList::textWidth() const
{
    // The minimum keeps the width positive in a very narrow viewport, since estimateHeight()
    // divides by it.
    return std::max(40, viewport()->width() - 2 * kPadSide - 2 * kRowInsetX);
}

int SubtitleList::estimateHeight(int sentence) const
{
    const Sentence &s = m_sentences[sentence];
    const double width = textWidth();
    // Guesses the line count without a layout: characters from U+2E80 on, where the CJK blocks
    // begin, count as a full em, others as 0.52. At scale 1 and a width of 300, 50 Latin letters
    // are 26 units, or 442 px, which rounds up to 2 lines of 24 px.
    auto linesFor = [width](const QString &text, double px) {
        double units = 0;
        for (QChar c : text)
            units += c.unicode() >= 0x2E80 ? 1.0 : 0.52;
        return std::max(1.0, std::ceil(units * px / width));
    };
    double h = kTextTop + kRowInsetBottom + kRowGap;
    const bool original = showsOriginalLine(s, m_mode);
    const bool translation = showsTranslationLine(s, m_mode);
    if (original)
        h += linesFor(s.text, 17 * m_scale) * std::round(17 * m_scale * 1.4);
    // Dereferencing relies on showsTranslationLine() being true only for a sentence that has a
    // translation.
    if (translation)
        h += linesFor(*s.translation, 14 * m_scale) * std::round(14 * m_scale * 1.35) +
             (original ? kLineGap : 0);
    return int(h);
}

void SubtitleList::invalidateAll()
{
    for (RowCache &c : m_cache) {
        c.measured = false;
        c.original.layout.reset();
        c.translation.layout.reset();
    }
    // Recorded here so that prepareViewport() does not take the width as changed and throw
    // everything away a second time.
    m_measuredWidth = viewport()->width();
    rebuildRows();
}

void SubtitleList::invalidateSentence(int sentence)
{
    RowCache &c = m_cache[size_t(sentence)];
    // m_heights keeps the old height until the sentence is measured again, so the other rows stay
    // where they are for now.
    c.measured = false;
    c.original.layout.reset();
    c.translation.layout.reset();
}

QString SubtitleList::lookedUpTarget() const
{
    // An empty result means that no word is emphasised. Callers compare in lower case, so the word
    // is lowered here too.
    if (!m_wordLookup)
        return {};
    return DictionaryController::to().word().value_or(QString()).trimmed().toLower();
}

void SubtitleList::onLookedUpWordChanged()
{
    // The emphasised word is heavier, so only the lines that hold the old or the new word lay out
    // again.
    const QString target = lookedUpTarget();
    int firstChanged = -1;
    for (int s = 0; s < int(m_cache.size()); ++s) {
        RowCache &c = m_cache[size_t(s)];
        // Unmeasured rows can be skipped because measure() reads the current word itself.
        if (!c.measured || c.lookedUpFor == target)
            continue;
        bool holds = false;
        for (int k = 0, word = 0; k < c.tokens.size() && !holds; ++k) {
            if (!c.tokens[k].isWord)
                continue;
            const QString w = lookupWordFor(c.tokens[k], word++, c.wordMap, m_sentences[s].words).toLower();
            // The old word matters as much as the new one: its line has to lose the heavier
            // weight.
            holds = (!target.isEmpty() && w == target) || (!c.lookedUpFor.isEmpty() && w == c.lookedUpFor);
        }
        if (holds) {
            invalidateSentence(s);
            if (firstChanged < 0)
                firstChanged = s;
        } else {
            // The layout is still right for the new word, so it is just marked as up to date for
            // the next comparison.
            c.lookedUpFor = target;
        }
    }
    // Rows near the viewport are laid out again now; the others wait until they are scrolled near
    // or painted.
    if (firstChanged >= 0)
        prepareViewport();
    viewport()->update();
}

void SubtitleList::ensureTokens(int sentence)
{
    RowCache &c = m_cache[size_t(sentence)];
    const Sentence &s = m_sentences[sentence];
    // Tokens serve word taps and the spoken-word highlight; they are rebuilt only when the text
    // changes.
    const bool needsTokens = m_wordLookup || !s.words.isEmpty();
    if (!needsTokens) {
        c.tokens.clear();
        c.tokensBuilt = false;
        return;
    }
    // Only the text is compared. A change elsewhere in the sentence, such as in its words,
    // replaces the whole cache entry in onSentencesChanged().
    if (c.tokensBuilt && c.tokensFor == s.text)
        return;
    c.tokens = tokenizeSentence(s.text);
    c.wordMap = mapTokenWordsToTranscript(s.words);
    c.tokensFor = s.text;
    c.tokensBuilt = true;
}

void SubtitleList::buildLine(Line &line, const QString &text, const QFont &font, double lineHeightFactor,
                             double width, const QList<QTextLayout::FormatRange> &formats)
{
    line.layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    // Breaking inside a word is allowed as a last resort, so a long word cannot run out of the
    // row.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    line.layout->setTextOption(option);
    line.layout->setFormats(formats);
    // A fixed height per visual line, independent of the glyphs. hitAt() and wordRect() divide by
    // it to find a line, so all lines must keep it.
    line.lineHeight = std::round(font.pixelSize() * lineHeightFactor);
    line.layout->beginLayout();
    double y = 0;
    for (;;) {
        QTextLine l = line.layout->createLine();
        if (!l.isValid())
            break;
        // The width comes first, because the line's height is known only after its text has been
        // filled in. With a line height of 24 and glyphs 20 px high, the first line sits at 2 and
        // the second at 26.
        l.setLineWidth(width);
        // The extra leading is shared above and below the glyphs.
        l.setPosition(QPointF(0, y + (line.lineHeight - l.height()) / 2));
        y += line.lineHeight;
    }
    line.layout->endLayout();
    line.height = y;
}

void SubtitleList::measure(int sentence)
{
    RowCache &c = m_cache[size_t(sentence)];
    // Cheap to call again; to force a new layout, the sentence has to be invalidated first.
    if (c.measured)
        return;
    const Sentence &s = m_sentences[sentence];
    const double width = textWidth();
    const bool original = showsOriginalLine(s, m_mode);
    const bool translation = showsTranslationLine(s, m_mode);
    double y = kTextTop;
    // Both lines are cleared first, as a null layout is how hitAt() and paintRow() know that a
    // line is not shown.
    c.original = {};
    c.translation = {};
    if (original) {
        ensureTokens(sentence);
        const QString target = lookedUpTarget();
        QList<QTextLayout::FormatRange> formats;
        if (!target.isEmpty()) {
            const ViewTheme t = ViewTheme::current();
            for (int k = 0, word = 0; k < c.tokens.size(); ++k) {
                if (!c.tokens[k].isWord)
                    continue;
                if (lookupWordFor(c.tokens[k], word++, c.wordMap, s.words).toLower() != target)
                    continue;
                QTextLayout::FormatRange r;
                r.start = c.tokens[k].start;
                r.length = int(c.tokens[k].text.size());
                // The weight changes glyph widths and so possibly the line breaks, which is why
                // this word belongs to the layout and not to the painting.
                r.format.setFontWeight(800);
                r.format.setForeground(t.tokens.accent);
                formats.append(r);
            }
        }
        // Remembers which word this layout was made for, so onLookedUpWordChanged() can tell
        // whether it is out of date.
        c.lookedUpFor = target;
        buildLine(c.original, s.text, originalFont(), 1.4, width, formats);
        c.original.top = y;
        y += c.original.height;
    }
    if (translation) {
        if (original)
            y += kLineGap;
        buildLine(c.translation, *s.translation, translationFont(), 1.35, width, {});
        c.translation.top = y;
        y += c.translation.height;
    }
    y += kRowInsetBottom + kRowGap;
    // With one visual line each at scale 1, the text adds 24 and 19 px to the fixed insets and
    // gaps. Rounding up keeps the row from being shorter than its content.
    c.height = int(std::ceil(y));
    c.measured = true;
    ++m_layoutsBuilt;
    // A hidden sentence has no row, so its height stays in the cache alone. For a visible one, the
    // rows below move when the height changes.
    const int pos = m_positionOf[size_t(sentence)];
    if (pos >= 0)
        m_heights.set(pos, c.height);
}

int SubtitleList::rowTop(int row) const
{
    // In content coordinates; subtract m_offset to get a position in the viewport.
    return kPadTop + m_heights.top(row);
}

int SubtitleList::rowHeight(int row) const
{
    return row >= 0 && row < m_heights.count() ? m_heights.height(row) : 0;
}

bool SubtitleList::isMeasured(int row) const
{
    return row >= 0 && row < m_rows.size() && m_cache[size_t(m_rows[row])].measured;
}

int SubtitleList::maxOffset() const
{
    const int content = kPadTop + m_heights.total() + kPadBottom;
    // Content shorter than the viewport gives 0, so the list cannot scroll.
    return std::max(0, content - viewport()->height());
}

void SubtitleList::syncScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    // Unblocked, a changed value would call scrollContentsBy(), which calls prepareViewport() and
    // so comes back here.
    const QSignalBlocker block(bar);
    bar->setRange(0, maxOffset());
    bar->setPageStep(viewport()->height());
    // The range is set before the value because the bar clamps values to its range. The offset is
    // clamped as well, since the content may have become shorter.
    m_offset = std::clamp(m_offset, 0, maxOffset());
    bar->setValue(m_offset);
}

void SubtitleList::prepareViewport()
{
    if (m_rows.isEmpty() || viewport()->width() <= 0)
        return;
    if (m_measuredWidth != viewport()->width()) {
        m_measuredWidth = viewport()->width();
        for (RowCache &c : m_cache) {
            c.measured = false;
            c.original.layout.reset();
            c.translation.layout.reset();
        }
        rebuildRows();
    }
    // Measure the rows near the viewport; rows above it that change height must not move what is
    // on screen, so the first visible row keeps its place.
    for (int round = 0; round < 6; ++round) {
        const int first = m_heights.rowAt(std::max(0, m_offset - kPadTop));
        const int firstScreenY = rowTop(first) - m_offset;
        const int from = m_heights.rowAt(std::max(0, m_offset - kPadTop - kOverscanPx));
        // Needs rowAt() to give an existing row for a position past the end too, as the loop below
        // includes this row.
        const int to = m_heights.rowAt(std::max(0, m_offset - kPadTop + viewport()->height() + kOverscanPx));
        bool changed = false;
        for (int p = from; p <= to; ++p) {
            if (!m_cache[size_t(m_rows[p])].measured) {
                measure(m_rows[p]);
                changed = true;
            }
        }
        if (!changed)
            break;
        // If the first row stands at -10 and the rows above it turn out 30 px taller, its top
        // moves to 20; adding 30 to the offset brings it back to -10. m_followStart moves by the
        // same amount to stay in step with the offset.
        const int shift = rowTop(first) - m_offset - firstScreenY;
        m_offset += shift;
        m_followStart += shift;
    }
    syncScrollBar();
    layoutStrips();
}

void SubtitleList::setScrollOffset(int offset)
{
    // The limit still rests on estimates for unmeasured rows; prepareViewport() clamps again once
    // it has measured.
    m_offset = std::clamp(offset, 0, maxOffset());
    prepareViewport();
    viewport()->update();
}

RowEdges SubtitleList::rowEdges(int row) const
{
    // Edges are fractions of the viewport height: in a viewport of 800, a row at 200 with a height
    // of 80 gives 0.25 and 0.35. Values below 0 or above 1 mean that the edge is off screen.
    const double h = std::max(1, viewport()->height());
    const double top = rowTop(row) - m_offset;
    return {top / h, (top + rowHeight(row)) / h};
}

int SubtitleList::positionOfSentence(int sentence) const
{
    // Gives -1 both for a hidden sentence and for an index out of range; lineRect() accepts that
    // and returns an empty rectangle.
    return sentence >= 0 && size_t(sentence) < m_positionOf.size() ? m_positionOf[size_t(sentence)] : -1;
}

QRectF SubtitleList::lineRect(int row, bool translation) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const RowCache &c = m_cache[size_t(m_rows[row])];
    const Line &line = translation ? c.translation : c.original;
    if (!c.measured || !line.layout)
        return {};
    // As wide as the text area, not as the text itself, and in viewport coordinates, so it is out
    // of date after a scroll.
    return QRectF(kPadSide + kRowInsetX, rowTop(row) - m_offset + line.top, textWidth(), line.height);
}

QRectF SubtitleList::wordRect(int row, int k) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const RowCache &c = m_cache[size_t(m_rows[row])];
    if (!c.measured || !c.original.layout)
        return {};
    for (int i = 0, word = 0; i < c.tokens.size(); ++i) {
        if (!c.tokens[i].isWord)
            continue;
        // k counts word tokens only, as in hitAt().
        if (word++ != k)
            continue;
        const QTextLine l = c.original.layout->lineForTextPosition(c.tokens[i].start);
        const double x0 = l.cursorToX(c.tokens[i].start);
        const double x1 = l.cursorToX(c.tokens[i].start + int(c.tokens[i].text.size()));
        const QRectF line = lineRect(row, false);
        // The line's y includes half of the extra leading, so it is rounded down to a whole line.
        // With a line height of 24 and a y of 26, floor(26 / 24) = 1 gives a top of 24.
        const double lineTop = line.top() + std::floor(l.y() / c.original.lineHeight) * c.original.lineHeight;
        return QRectF(line.left() + x0, lineTop, x1 - x0, c.original.lineHeight);
    }
    return {};
}

void SubtitleList::settle()
{
    prepareViewport();
    // The first placement waits for a viewport with a height and for rows; resizing, showing and
    // painting all try again. Once m_placed is set, the list no longer jumps by itself from here.
    if (!m_placed && viewport()->height() > 0 && !m_rows.isEmpty()) {
        m_placed = true;
        // The first placement: the anchor row's top at 35 %, or the top for none or row 0.
        const int start = std::clamp(m_anchor.value_or(0), 0, int(m_rows.size()) - 1);
        // Each pass measures the rows around the target, which can shift the target itself, so the
        // step is repeated to let it come to rest.
        if (start > 0)
            for (int i = 0; i < 4; ++i)
                setScrollOffset(followTarget(start));
    }
}

// ---- painting ----

void SubtitleList::paintEvent(QPaintEvent *event)
{
    if (!m_placed)
        settle();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    if (m_rows.isEmpty())
        return;
    const QRect clip = event->rect();
    const int first = m_heights.rowAt(std::max(0, m_offset + clip.top() - kPadTop));
    for (int row = first; row < m_rows.size(); ++row) {
        const double y = rowTop(row) - m_offset;
        if (y > clip.bottom())
            break;
        // Measuring here changes the tops of the rows below only, so y is still right for this
        // row, and the next turn reads its own top afresh.
        if (!m_cache[size_t(m_rows[row])].measured)
            measure(m_rows[row]);
        paintRow(p, row, y);
    }
}

void SubtitleList::paintRow(QPainter &p, int row, double y)
{
    const ViewTheme t = ViewTheme::current();
    const int sentence = m_rows[row];
    const RowCache &c = m_cache[size_t(sentence)];
    const Sentence &s = m_sentences[sentence];
    const RowState state = rowStateFor(row, m_currentRow, m_anchor);
    const bool current = state == RowState::current;
    const QColor rowColor = current                     ? t.tokens.textPrimary
                            : state == RowState::played ? t.tokens.textTertiary
                                                        : t.tokens.textSecondary;
    // The gap to the next row is left out, so the highlight of the current row does not touch its
    // neighbour.
    const QRectF box(kPadSide, y, viewport()->width() - 2 * kPadSide, c.height - kRowGap);
    if (current) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(t.tokens.accent, t.dark ? 0.14 : 0.08));
        p.drawRoundedRect(box, 14, 14);
    }
    // The time label.
    QFont timeFont = QApplication::font();
    timeFont.setPixelSize(12);
    timeFont.setBold(true);
    p.setFont(timeFont);
    p.setPen(current ? t.tokens.accent : t.tokens.textTertiary);
    const qint64 ms = m_controller ? m_controller->displayMs(s) : s.startMs;
    p.drawText(QRectF(box.left() + kRowInsetX, y + kRowInsetTop, box.width() / 2, kTimeLineHeight),
               Qt::AlignLeft | Qt::AlignVCenter, formatClock(ms));

    const QPointF textOrigin(box.left() + kRowInsetX, y);
    auto selectionFor = [&](bool translation) {
        QList<QTextLayout::FormatRange> ranges;
        // An empty selection gives no range; offsets count from the start of the line's own text.
        if (m_sel && m_sel->sentence == sentence && m_sel->translation == translation &&
            m_sel->to() > m_sel->from()) {
            QTextLayout::FormatRange r;
            r.start = m_sel->from();
            r.length = m_sel->to() - m_sel->from();
            r.format.setBackground(withOpacity(t.tokens.accent, t.dark ? 0.45 : 0.28));
            ranges.append(r);
        }
        return ranges;
    };
    if (c.original.layout) {
        QList<QTextLayout::FormatRange> ranges;
        // The spoken word: a colour drawn over the cached layout, never a new layout.
        if (current && m_wordLevel && m_currentWord && !s.words.isEmpty()) {
            for (int k = 0, word = 0; k < c.tokens.size(); ++k) {
                if (!c.tokens[k].isWord)
                    continue;
                // The loop goes on after a match, because several tokens can belong to one
                // transcript word and all of them are coloured.
                if (transcriptIndexOfToken(word++, c.wordMap) != *m_currentWord)
                    continue;
                QTextLayout::FormatRange r;
                r.start = c.tokens[k].start;
                r.length = int(c.tokens[k].text.size());
                r.format.setForeground(t.tokens.accent);
                ranges.append(r);
            }
        }
        ranges += selectionFor(false);
        // The pen colours just the text without a foreground of its own, so the looked-up word
        // keeps the accent colour given in measure().
        p.setPen(rowColor);
        c.original.layout->draw(&p, textOrigin + QPointF(0, c.original.top), ranges);
    }
    if (c.translation.layout) {
        p.setPen(current ? withOpacity(t.tokens.textPrimary, 0.72) : rowColor);
        c.translation.layout->draw(&p, textOrigin + QPointF(0, c.translation.top), selectionFor(true));
    }
}
