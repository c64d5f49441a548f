/*
 * Keeps a list of text pieces, their joined plain text and a laid-out document in step, so one
 * integer offset means the same place in all three. Mouse events become offsets through a hit
 * test, offsets become words through the lookup rules, and the word goes to a callback together
 * with a global point. The selection is a pair of offsets that dragging, double click and keys
 * move and painting reads. Layout is done late: changes reset the remembered width, and the next
 * reader lays the document out again.
 */
#include "features/detail_lookup/detail_lookup_text.h"

#include "app/localization/translator.h"
#include "features/player/dictionary_card.h"
#include "widgets/app_snackbar.h"
#include "widgets/view_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <cmath>

namespace {
QString uiText(const char *key)
{
    return AppTranslator::instance().lookup(QString::fromLatin1(key));
}
} // namespace

// Segments are set last because setSegments builds the document from the font stored before it.
DetailLookupText::DetailLookupText(QList<LookupSegment> segments, QFont font, DetailLookupCallback onLookup,
                                   DetailOpenLinkCallback onOpenLink, std::optional<int> maxLines,
                                   QWidget *parent)
    : QWidget(parent)
    , m_font(std::move(font))
    , m_onLookup(std::move(onLookup))
    , m_onOpenLink(std::move(onOpenLink))
    , m_maxLines(maxLines)
{
    setObjectName(QStringLiteral("detail-lookup-text"));
    setCursor(Qt::IBeamCursor);
    // Focus on click lets the copy and select-all keys arrive here, and losing that focus later
    // drops the selection.
    setFocusPolicy(Qt::ClickFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapped text grows taller as it gets narrower, so a parent layout has to ask heightForWidth
    // instead of relying on one fixed hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // With no margin, document coordinates equal widget coordinates. Hit testing, glyph boxes and
    // painting all use points without any shift and would be off by the margin otherwise.
    m_doc.setDocumentMargin(0);
    m_doc.setUndoRedoEnabled(false);
    // The colours are written into the document's character formats, so a new theme needs the
    // document rebuilt, not just repainted.
    followTheme(this, [this] { rebuildDocument(); });
    setSegments(std::move(segments));
}

// Web addresses inside the text are still cut out as their own pieces by setSegments. They carry
// no link here, so a tap on one does nothing.
DetailLookupText::DetailLookupText(const QString &text, QFont font, DetailLookupCallback onLookup,
                                   std::optional<int> maxLines, QWidget *parent)
    : DetailLookupText(QList<LookupSegment>{{text, std::nullopt, false}}, std::move(font),
                       std::move(onLookup), {}, maxLines, parent)
{}

void DetailLookupText::setSegments(QList<LookupSegment> segments)
{
    // Equal segments keep the current selection and layout. The second test lets a first call with
    // an empty list through, although it equals the initial empty m_segments.
    if (segments == m_segments && !m_pieces.isEmpty())
        return;
    m_segments = std::move(segments);
    // The comparison above needs the segments as given, while taps and painting work on the finer
    // pieces, so both lists are kept.
    m_pieces = splitBareUrls(m_segments);
    m_plain.clear();
    for (const LookupSegment &piece : m_pieces)
        m_plain += piece.text;
    // Old offsets could lie beyond the end of the new text, so the selection is dropped before the
    // rebuild.
    m_anchor = m_cursor = 0;
    rebuildDocument();
}

void DetailLookupText::setTextColor(const QColor &color)
{
    m_color = color;
    rebuildDocument();
}

void DetailLookupText::rebuildDocument()
{
    const ViewTheme t = ViewTheme::current();
    m_doc.clear();
    m_doc.setDefaultFont(m_font);
    QTextCursor cursor(&m_doc);
    QTextCharFormat plain;
    plain.setFont(m_font);
    // An invalid colour means none was set, and the theme's primary text colour is used.
    plain.setForeground(m_color.isValid() ? m_color : t.tokens.textPrimary);
    QTextCharFormat linked = plain;
    linked.setForeground(t.tokens.accent);
    linked.setFontWeight(QFont::DemiBold);
    // Always plain text: insertText never reads markup, and a line feed starts a new block, so the
    // document's positions are the plain text's offsets.
    for (const LookupSegment &piece : m_pieces)
        cursor.insertText(piece.text, piece.link ? linked : plain);
    // No real width equals -1, so the next layoutAt lays the new content out even if the widget's
    // width is unchanged.
    m_laidOutWidth = -1;
    updateGeometry();
    update();
}

void DetailLookupText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange) {
        QTextOption option = m_doc.defaultTextOption();
        option.setTextDirection(layoutDirection());
        m_doc.setDefaultTextOption(option);
        // The layout is remembered by width alone, so a change of direction must discard it
        // explicitly.
        m_laidOutWidth = -1;
    }
    QWidget::changeEvent(event);
}

// Repeated calls at one width cost nothing, which lets every reader call this first. It is const
// because m_doc and m_laidOutWidth are mutable caches.
void DetailLookupText::layoutAt(int width) const
{
    if (width == m_laidOutWidth)
        return;
    // A text width of -1 would turn wrapping off in Qt, so the width is held at 1 or more. The
    // requested width is what gets remembered, so asking for 0 again still matches.
    m_doc.setTextWidth(std::max(1, width));
    m_laidOutWidth = width;
}

const QTextDocument &DetailLookupText::document() const
{
    layoutAt(width());
    return m_doc;
}

int DetailLookupText::lineCount() const
{
    layoutAt(width());
    int lines = 0;
    for (QTextBlock b = m_doc.begin(); b.isValid(); b = b.next())
        lines += b.layout() ? b.layout()->lineCount() : 0;
    return lines;
}

// Walks the lines from the top and returns the bottom of the last one allowed. With two blocks of
// 2 lines and maxLines 3, the first block leaves 1, so the result is the bottom of the second
// block's first line. A limit of 0 gives height 0.
double DetailLookupText::shownHeight(const QTextDocument &doc, std::optional<int> maxLines)
{
    if (!maxLines)
        return doc.size().height();
    int left = *maxLines;
    double bottom = 0;
    for (QTextBlock b = doc.begin(); b.isValid() && left > 0; b = b.next()) {
        const QTextLayout *layout = b.layout();
        const QRectF box = doc.documentLayout()->blockBoundingRect(b);
        for (int i = 0; layout && i < layout->lineCount() && left > 0; ++i, --left)
            bottom = box.top() + layout->lineAt(i).rect().bottom();
    }
    return bottom;
}

// Measures in a temporary document set up like the widget's own, with no margin and the same
// minimum width, so a parent can learn a height without creating the widget.
int DetailLookupText::plainHeight(const QString &text, const QFont &font, int width,
                                  std::optional<int> maxLines)
{
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(font);
    doc.setPlainText(text);
    doc.setTextWidth(std::max(1, width));
    return int(std::ceil(shownHeight(doc, maxLines)));
}

int DetailLookupText::heightForWidth(int width) const
{
    layoutAt(width);
    const int h = int(std::ceil(shownHeight(m_doc, m_maxLines)));
    // Measuring relaid the shared document at a trial width. Going back to the real width keeps a
    // reference obtained from document() valid for what is on screen.
    layoutAt(this->width());
    return h;
}

QSize DetailLookupText::sizeHint() const
{
    // Before the widget has a width, 400 stands in so that the height can be worked out.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize DetailLookupText::minimumSizeHint() const
{
    return {0, QFontMetrics(m_font).height()};
}

// The fuzzy hit gives the nearest offset even for a point in blank space. A caller that needs the
// point to be on the text must also check onGlyphs.
int DetailLookupText::offsetAt(QPointF local) const
{
    layoutAt(width());
    return m_doc.documentLayout()->hitTest(local, Qt::FuzzyHit);
}

QList<QRectF> DetailLookupText::glyphBoxes(int start, int end) const
{
    QList<QRectF> boxes;
    if (start >= end)
        return boxes;
    layoutAt(width());
    for (QTextBlock b = m_doc.findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        const QTextLayout *layout = b.layout();
        if (!layout)
            continue;
        const QPointF origin = m_doc.documentLayout()->blockBoundingRect(b).topLeft();
        const int from = std::max(0, start - b.position());
        // A block's length counts its closing separator, hence the minus 1. For a block at
        // position 10 with 5 characters, the range 8 to 13 becomes 0 to 3 within the block.
        const int to = std::min(b.length() - 1, end - b.position());
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int a = std::max(from, line.textStart());
            // Cuts the range to this line; a line outside it gives a >= z and adds no box.
            const int z = std::min(to, line.textStart() + line.textLength());
            if (a >= z)
                continue;
            const double x1 = line.cursorToX(a);
            const double x2 = line.cursorToX(z);
            // In right-to-left text the later offset has the smaller x, so the left edge is the
            // lesser of the two and the width is their absolute difference.
            boxes.append(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1),
                                line.height()));
        }
    }
    return boxes;
}

bool DetailLookupText::onGlyphs(int start, int end, QPointF local) const
{
    for (const QRectF &box : glyphBoxes(start, end))
        if (local.x() >= box.left() && local.x() < box.right() && local.y() >= box.top() &&
            local.y() < box.bottom())
            return true;
    return false;
}

// The order of the two ends is kept, so end may lie before start; readers sort them. Values
// outside the text are clamped to it.
void DetailLookupText::select(int start, int end)
{
    m_anchor = std::clamp(start, 0, int(m_plain.size()));
    m_cursor = std::clamp(end, 0, int(m_plain.size()));
    update();
}

QString DetailLookupText::selectedText() const
{
    const int a = std::min(m_anchor, m_cursor);
    const int z = std::max(m_anchor, m_cursor);
    return m_plain.mid(a, z - a);
}

void DetailLookupText::finishInteraction()
{
    m_anchor = m_cursor = 0;
    clearFocus();
    update();
}

// The way for a tapped word. An invalid word is ignored silently here, whereas lookUpSelection
// shows a message for it.
void DetailLookupText::lookUp(const QString &word, QPointF anchor)
{
    const DetailQuery query = normalizeDetailQuery(word);
    switch (query.status) {
    case DetailQueryStatus::ok:
        // Selection and focus are cleared before the callback runs, so whatever it opens finds
        // this text already at rest.
        finishInteraction();
        if (m_onLookup)
            m_onLookup(query.word, anchor);
        break;
    case DetailQueryStatus::tooLong:
        showAppSnackbar(this, uiText("detailLookup.tooLong"));
        break;
    case DetailQueryStatus::invalid:
        break;
    }
}

void DetailLookupText::tap()
{
    if (!m_downGlobal)
        return;
    // The recorded press point is used, not the release point, since the pointer may have moved
    // slightly in between.
    const QPointF local = mapFromGlobal(*m_downGlobal);
    const int offset = offsetAt(local);
    int at = 0;
    for (const LookupSegment &piece : m_pieces) {
        const int start = at;
        at += int(piece.text.size());
        // Plain pieces are passed over, but their length has already been added to at, so the
        // ranges of later pieces stay right.
        if ((!piece.link && !piece.isUrl) || !onGlyphs(start, at, local))
            continue;
        if (piece.link) {
            finishInteraction();
            if (m_onOpenLink)
                m_onOpenLink(*piece.link);
        }
        // Also reached for a web address without a link, which ends the tap before the word search
        // could pick a word out of the address.
        return;
    }
    const std::optional<DetailWordHit> hit = englishWordAt(m_plain, offset);
    // The nearest offset for a tap in the blank right of a line can be a word's end, and
    // englishWordAt accepts that. The glyph check rejects such a tap.
    if (hit && onGlyphs(hit->start, hit->end, local))
        lookUp(hit->word, *m_downGlobal);
}

void DetailLookupText::lookUpSelection(QPointF globalAnchor)
{
    const int start = std::min(m_anchor, m_cursor);
    const int end = std::max(m_anchor, m_cursor);
    if (start < 0 || end < 0 || start == end)
        return;
    int at = 0;
    for (const LookupSegment &piece : m_pieces) {
        const int pieceStart = at;
        at += int(piece.text.size());
        // True when the two half-open ranges overlap. For an address at 10 to 30, a selection of 5
        // to 10 passes and one of 5 to 11 is refused.
        if (piece.isUrl && pieceStart < end && start < at) {
            showAppSnackbar(this, uiText("detailLookup.invalid"));
            return;
        }
    }
    const DetailQuery query = normalizeDetailQuery(m_plain.mid(start, end - start));
    switch (query.status) {
    case DetailQueryStatus::ok:
        finishInteraction();
        if (m_onLookup)
            m_onLookup(query.word, globalAnchor);
        break;
    case DetailQueryStatus::tooLong:
        showAppSnackbar(this, uiText("detailLookup.tooLong"));
        break;
    case DetailQueryStatus::invalid:
        showAppSnackbar(this, uiText("detailLookup.invalid"));
        break;
    }
}

void DetailLookupText::copySelection()
{
    // Without a selection the clipboard keeps its content instead of being set to empty text.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void DetailLookupText::paintEvent(QPaintEvent *)
{
    layoutAt(width());
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    // The document holds every line even when maxLines is set; this clip is what hides the rest.
    p.setClipRect(QRectF(0, 0, width(), shownHeight(m_doc, m_maxLines)));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, m_color.isValid() ? m_color : t.tokens.textPrimary);
    if (hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(&m_doc);
        // The first call moves both ends of the cursor to the anchor, the second moves only the
        // position. The other order would lose the range.
        selection.cursor.setPosition(m_anchor);
        selection.cursor.setPosition(m_cursor, QTextCursor::KeepAnchor);
        selection.format.setBackground(withOpacity(t.tokens.accent, 0.28));
        context.selections.append(selection);
    }
    m_doc.documentLayout()->draw(&p, context);
}

void DetailLookupText::mousePressEvent(QMouseEvent *event)
{
    // Every pointer-down records where it went down, whatever follows.
    m_downGlobal = event->globalPosition();
    m_downLocal = event->position();
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    event->accept();
}

void DetailLookupText::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    // Small movements below the platform's drag distance still count as a tap.
    if (!m_dragging &&
        (event->position() - m_downLocal).manhattanLength() < QApplication::startDragDistance())
        return;
    if (!m_dragging) {
        m_dragging = true;
        // The selection starts where the button went down, not where the threshold was passed, so
        // the first characters are not lost.
        m_anchor = offsetAt(m_downLocal);
    }
    m_cursor = offsetAt(event->position());
    update();
}

void DetailLookupText::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    // A finished drag keeps its selection and must not go on to tap, which would look up a word.
    if (m_dragging) {
        m_dragging = false;
        return;
    }
    // A press and release in place is a tap; it also drops an earlier selection.
    m_anchor = m_cursor = 0;
    update();
    tap();
}

void DetailLookupText::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click selects the word under the pointer, as in any text.
    QTextCursor cursor(&m_doc);
    cursor.setPosition(offsetAt(event->position()));
    cursor.select(QTextCursor::WordUnderCursor);
    select(cursor.anchor(), cursor.position());
    // The release that ends the double click then returns early; otherwise it would clear the new
    // selection and run tap.
    m_pressed = false;
}

void DetailLookupText::contextMenuEvent(QContextMenuEvent *event)
{
    if (!hasSelection())
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("detail-lookup-menu"));
    // The point is copied into the action, so the lookup is anchored where the menu was asked for.
    const QPointF anchor = event->globalPos();
    menu.addAction(uiText("detailLookup.lookup"), this, [this, anchor] { lookUpSelection(anchor); });
    menu.addAction(uiText("common.copy"), this, [this] { copySelection(); });
    menu.exec(event->globalPos());
}

void DetailLookupText::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select(0, int(m_plain.size()));
        return;
    }
    QWidget::keyPressEvent(event);
}

void DetailLookupText::focusOutEvent(QFocusEvent *event)
{
    // The selection stays while its context menu is open.
    if (event->reason() != Qt::PopupFocusReason && hasSelection()) {
        m_anchor = m_cursor = 0;
        update();
    }
    QWidget::focusOutEvent(event);
}

void lookupInDetail(QWidget *context, const QString &word, QPointF anchor)
{
    (void)showDictionaryLookup(context, std::nullopt, std::nullopt, word, false, anchor);
}
