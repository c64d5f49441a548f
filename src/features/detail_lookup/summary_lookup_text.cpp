/*
 * Shows a summary as a column of paragraph widgets, either whole or cut to a total number of lines
 * with an ellipsis. The cutting is done by free functions that measure text without widgets; the
 * same result feeds both the child widgets and the height reported to the parent layout, so the
 * two agree. Collapsed content depends on the width, so a resize to another width builds the
 * children anew.
 */
#include "features/detail_lookup/summary_lookup_text.h"

#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {
const QString kEllipsis = QStringLiteral("\u2026");
constexpr int kExpandedGap = 4;
} // namespace

// Lays the paragraph out line by line until the text ends or one line more than allowed turns up.
// It needs maxLines of at least 1 and a width that is not negative; collapsedSummary checks both
// before calling.
ParagraphTrunc measureParagraph(const QString &paragraph, const QFont &font, Qt::LayoutDirection direction,
                                double width, int maxLines)
{
    // Wraps 3 units narrower than the space given, so 200 becomes 197, and stops at 0 for very
    // small widths.
    const double w = std::clamp(width - 3, 0.0, width);
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    bool more = false;
    QTextLine last;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A valid line beyond the limit proves that text is left over. With maxLines 3 and text
        // for 5 lines, the fourth createLine sets more, and last still holds the third line.
        if (lines == maxLines) {
            more = true;
            break;
        }
        line.setLineWidth(w);
        last = line;
        ++lines;
    }
    layout.endLayout();
    if (!more)
        return {paragraph, std::max(1, lines), false};
    // The position at the laid-out box's bottom right corner, where the ellipsis takes its room on
    // the last line; moved back to the start of the word it falls in.
    const double ellipsis = QFontMetricsF(font).horizontalAdvance(kEllipsis);
    const bool rtl = direction == Qt::RightToLeft;
    // Text running right to left ends at the left edge, so there the room for the ellipsis is
    // measured from x 0 instead of from the right.
    int position = last.xToCursor(rtl ? ellipsis : std::max(0.0, w - ellipsis));
    position = std::clamp(position, 0, int(paragraph.size()));
    // If the cut falls at 12 inside a word spanning 10 to 15, it moves back to 10. When that word
    // opens the paragraph, nothing remains and the kept text is empty, which collapsedSummary
    // deals with.
    position = englishWordStartBefore(paragraph, position);
    QString kept = paragraph.left(position);
    while (!kept.isEmpty() && kept.back().isSpace())
        kept.chop(1);
    return {kept, maxLines, true};
}

// The line limit is shared by the paragraphs in order. With maxLines 3, a first paragraph of 2
// lines leaves 1 for the second, and a cut there ends the loop.
QList<VisiblePara> collapsedSummary(const QString &text, const QFont &font, Qt::LayoutDirection direction,
                                    double width, int maxLines)
{
    // A width that is zero, negative, infinite or not a number yields no paragraphs.
    if (!std::isfinite(width) || !(width > 0))
        return {};
    const QStringList paragraphs = splitSummaryParagraphs(text);
    QList<VisiblePara> kept;
    int budget = maxLines;
    bool cut = false;
    for (const QString &paragraph : paragraphs) {
        if (budget < 1)
            break;
        const ParagraphTrunc result = measureParagraph(paragraph, font, direction, width, budget);
        kept.append(result);
        budget -= result.lines;
        if (result.cut) {
            cut = true;
            break;
        }
    }
    // Paragraphs that got no lines count as a cut too. If the last one shown fitted exactly, it
    // still gets no ellipsis.
    if (kept.size() < paragraphs.size())
        cut = true;
    if (cut) {
        // The ellipsis goes on the last paragraph with text, and only when that one was cut.
        auto withText =
            std::find_if(kept.rbegin(), kept.rend(), [](const VisiblePara &p) { return !p.text.isEmpty(); });
        if (withText != kept.rend()) {
            if (withText->cut)
                withText->text += kEllipsis;
        } else if (!kept.isEmpty() && kept.back().cut) {
            // Every kept paragraph was cut down to nothing, so the ellipsis alone stands for the
            // summary. Without it the removal below would leave the list empty.
            kept.back().text = kEllipsis;
        }
    }
    kept.erase(
        std::remove_if(kept.begin(), kept.end(), [](const VisiblePara &p) { return p.text.isEmpty(); }),
        kept.end());
    return kept;
}

SummaryLookupText::SummaryLookupText(QString text, QFont font, DetailLookupCallback onLookup, int maxLines,
                                     QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font))
    , m_onLookup(std::move(onLookup))
    , m_maxLines(maxLines)
{
    setObjectName(QStringLiteral("summary-lookup-text"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The width may not be final yet; resizeEvent builds again once it differs from m_builtWidth.
    rebuild();
}

void SummaryLookupText::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    rebuild();
}

void SummaryLookupText::setTextColor(const QColor &color)
{
    // Stored as well as passed on, because rebuild creates new children that need the colour
    // again.
    m_color = color;
    for (DetailLookupText *p : paragraphs())
        p->setTextColor(color);
}

QList<DetailLookupText *> SummaryLookupText::paragraphs() const
{
    return findChildren<DetailLookupText *>(Qt::FindDirectChildrenOnly);
}

QList<VisiblePara> SummaryLookupText::shownAt(int width) const
{
    if (m_expanded) {
        QList<VisiblePara> all;
        // The line count of 0 is a filler: in expanded mode the callers pass no line limit.
        for (const QString &p : splitSummaryParagraphs(m_text))
            all.append({p, 0, false});
        return all;
    }
    return collapsedSummary(m_text, m_font, layoutDirection(), width, m_maxLines);
}

void SummaryLookupText::rebuild()
{
    // Remembered so that resizeEvent can tell a real change of width from a change of height
    // alone.
    m_builtWidth = width();
    for (DetailLookupText *p : paragraphs())
        delete p;
    // Deleting a child widget also takes its item out of the layout, so what remains here are the
    // spacers from expanded mode.
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    const QList<VisiblePara> shown = shownAt(width());
    for (const VisiblePara &para : shown) {
        auto *view = new DetailLookupText(para.text, m_font, m_onLookup,
                                          m_expanded ? std::nullopt : std::optional<int>(para.lines), this);
        if (m_color.isValid())
            view->setTextColor(m_color);
        m_layout->addWidget(view);
        // The gap follows the last paragraph too, and heightForWidth counts it the same way;
        // change both together.
        if (m_expanded)
            m_layout->addSpacing(kExpandedGap);
    }
    updateGeometry();
}

// Works out what would be shown at the asked width and adds up the heights, leaving the existing
// children untouched.
int SummaryLookupText::heightForWidth(int width) const
{
    int h = 0;
    for (const VisiblePara &para : shownAt(width)) {
        h += DetailLookupText::plainHeight(para.text, m_font, width,
                                           m_expanded ? std::nullopt : std::optional<int>(para.lines)) +
             (m_expanded ? kExpandedGap : 0);
    }
    return h;
}

QSize SummaryLookupText::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

void SummaryLookupText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Collapsed, what is shown depends on the width.
    if (!m_expanded && event->size().width() != m_builtWidth)
        rebuild();
}

void SummaryLookupText::changeEvent(QEvent *event)
{
    // The direction decides on which side a cut line ends, so the collapsed text has to be worked
    // out again.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange)
        rebuild();
    QWidget::changeEvent(event);
}
