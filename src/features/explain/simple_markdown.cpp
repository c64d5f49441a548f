/*
 * Turns an answer's Markdown into a QTextDocument with one text block per answer block and shows
 * it in a read-only view as tall as its text. Text arrives through SimpleMarkdown, which caps it,
 * parses what is not yet settled and hands fillAnswerDocument the index of the first block that
 * changed. Layout size changes and resizes then lead to fitHeight, which fixes the widget's
 * height. Code boxes and quote bars are not part of the document: their block formats carry a
 * kind, which paintEvent reads to draw them beneath the text. The block list and the document must
 * stay in step, since blocks are kept by index.
 */
#include "features/explain/simple_markdown.h"

#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace {

using namespace AnswerMarkdown;

// Block kinds the view paints a decoration for, kept on the block format.
constexpr int kKindProperty = QTextFormat::UserProperty + 1;
enum DecoratedKind
{
    // Zero is also what intProperty() returns for a format without the property, so ordinary
    // blocks need not set it.
    kPlainBlock = 0,
    kQuoteBlock = 1,
    kCodeBlock = 2
};

// Line heights are percentages, as ProportionalHeight expects, not pixels.
constexpr double kLineHeight = 155;
constexpr double kHeadingLineHeight = 140;
// Used both for the margins in the document and for the box drawn in paintEvent; the two must
// agree or the box overlaps its neighbours.
constexpr int kCodePadding = 10;
constexpr int kQuoteBarWidth = 3;
constexpr int kQuoteGap = 10;
constexpr int kCodeRadius = 8;

// The size is set in pixels because heading and code sizes are derived from it by adding or
// subtracting pixels.
QFont baseFont(const AnswerStyle &style)
{
    QFont f = TextStyles::font(TextStyles::Role::bodyMedium);
    f.setPixelSize(style.fontPx);
    return f;
}

// fontconfig resolves the generic family to the system's monospace face (DejaVu Sans Mono here).
QFont monospaceFont(int px)
{
    QFont f(QStringLiteral("monospace"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(px);
    return f;
}

// The first block ignores this value and starts at the top of the document.
int spacingAbove(const Block &block)
{
    if (std::holds_alternative<Heading>(block))
        return 12;
    if (std::holds_alternative<ListItem>(block))
        return 4;
    return 8;
}

// Line breaks inside a paragraph stay in its block.
QString inBlock(QString text)
{
    // insertText() starts a new block at a newline, which would break the match between block
    // numbers and answer blocks.
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

void insertSpans(QTextCursor &cursor, const QString &text, const QTextCharFormat &base, const QColor &color)
{
    for (const Span &span : inlineMarkdownSpan(text)) {
        QTextCharFormat f = base;
        switch (span.style) {
        case SpanStyle::plain:
            break;
        case SpanStyle::bold:
            f.setFontWeight(700);
            break;
        case SpanStyle::italic:
            f.setFontItalic(true);
            break;
        case SpanStyle::code: {
            const QFont font = base.font();
            // pixelSize() is -1 for a font sized in points, hence the fallback.
            f.setFont(monospaceFont(font.pixelSize() > 0 ? font.pixelSize() : 14),
                      QTextCharFormat::FontPropertiesAll);
            // Setting all font properties has just overwritten the weight; restoring it keeps code
            // inside a heading bold.
            f.setFontWeight(base.fontWeight());
            if (color.isValid())
                f.setBackground(withOpacity(color, 0.08));
            break;
        }
        }
        cursor.insertText(inBlock(span.text), f);
    }
}

} // namespace

AnswerStyle AnswerStyle::fromTheme()
{
    const ViewTheme t = ViewTheme::current();
    AnswerStyle s;
    s.color = t.scheme.onSurface.isValid() ? t.scheme.onSurface : t.tokens.textPrimary;
    s.mutedColor = t.onSurfaceVariant();
    // The highest surface container of the scheme: its surface variant.
    s.codeBackground = t.scheme.surfaceVariant.isValid() ? t.scheme.surfaceVariant : t.tokens.pageBackground;
    s.quoteBar = t.outlineVariantOr(t.tokens.separator);
    return s;
}

// Blocks before from keep their text and layout, so the caller must pass an index up to which the
// document already matches blocks. With from equal to the number of blocks, the surplus tail is
// removed and nothing is added.
void fillAnswerDocument(QTextDocument &document, const QList<Block> &blocks, const AnswerStyle &style,
                        qsizetype from)
{
    // The document holds one text block per answer block: keep the first ones, replace the rest.
    from = std::clamp<qsizetype>(from, 0, std::min<qsizetype>(blocks.size(), document.blockCount()));
    if (from == 0) {
        document.clear();
        document.setDocumentMargin(0);
        document.setDefaultFont(baseFont(style));
    }
    // One edit: the layout runs once, after the last block.
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (from > 0) {
        const QTextBlock kept = document.findBlockByNumber(int(from - 1));
        const QTextBlockFormat keptFormat = kept.blockFormat();
        const QTextCharFormat keptCharFormat = kept.charFormat();
        // A block's length counts its separator, so this is the place right after its last
        // character: "Hello" at position 0 has length 6 and gives 5. Removing from there takes the
        // separator too and leaves the kept block as the last one.
        cursor.setPosition(kept.position() + kept.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // A selection from the start of an empty block leaves it the last removed block's format.
        cursor.setBlockFormat(keptFormat);
        cursor.setBlockCharFormat(keptCharFormat);
    }
    QTextCharFormat base;
    base.setFont(baseFont(style), QTextCharFormat::FontPropertiesAll);
    if (style.color.isValid())
        base.setForeground(style.color);

    bool first = from == 0;
    bool afterCode = from > 0 && std::holds_alternative<Code>(blocks[from - 1]);
    for (qsizetype index = from; index < blocks.size(); ++index) {
        const Block &block = blocks[index];
        QTextBlockFormat bf;
        bf.setLineHeight(kLineHeight, QTextBlockFormat::ProportionalHeight);
        // Margins between blocks collapse to the larger one: the space after a code box is the
        // next block's own space plus the box's bottom padding.
        int above = first ? 0 : spacingAbove(block);
        if (afterCode)
            above += kCodePadding;
        afterCode = false;
        QTextCharFormat cf = base;
        if (const auto *h = std::get_if<Heading>(&block)) {
            bf.setLineHeight(kHeadingLineHeight, QTextBlockFormat::ProportionalHeight);
            QFont f = baseFont(style);
            // With a 14 px base, levels 1, 2 and deeper give 17, 16 and 15 px.
            f.setPixelSize(style.fontPx + (h->level == 1 ? 3 : h->level == 2 ? 2 : 1));
            f.setWeight(QFont::Bold);
            cf.setFont(f, QTextCharFormat::FontPropertiesAll);
        } else if (const auto *item = std::get_if<ListItem>(&block)) {
            // Markers longer than two characters, such as "10.", get the wider box. At indent 1 a
            // short marker starts at 20 and the left margin is 36; the negative text indent pulls
            // only the first line back, so wrapped lines align with the text after the tab.
            const int box = item->marker.size() > 2 ? 26 : 16;
            const int indent = 16 * item->indent + 4;
            bf.setLeftMargin(indent + box);
            bf.setTextIndent(-box);
            // Tab stops count from where the first line starts: the marker's box ends at box.
            bf.setTabPositions({QTextOption::Tab(box, QTextOption::LeftTab)});
        } else if (std::holds_alternative<Quote>(block)) {
            bf.setLeftMargin(kQuoteBarWidth + kQuoteGap);
            bf.setProperty(kKindProperty, int(kQuoteBlock));
            if (style.mutedColor.isValid())
                cf.setForeground(style.mutedColor);
        } else if (std::holds_alternative<Code>(block)) {
            // Room for the box's top padding, needed even for a first block. Between two code
            // blocks the margin is 8 + 10 + 10 = 28, which leaves 8 between the painted boxes.
            above += kCodePadding;
            bf.setLeftMargin(kCodePadding);
            bf.setRightMargin(kCodePadding);
            bf.setBottomMargin(kCodePadding);
            bf.setProperty(kKindProperty, int(kCodeBlock));
            bf.setNonBreakableLines(false);
            afterCode = true;
        }
        bf.setTopMargin(above);
        // A cleared document already has one empty block; inserting another would leave a blank
        // line on top and shift the block numbers by one.
        if (first)
            cursor.setBlockFormat(bf);
        else
            cursor.insertBlock(bf);
        cursor.setBlockCharFormat(cf);
        first = false;

        if (const auto *h = std::get_if<Heading>(&block)) {
            insertSpans(cursor, h->text, cf, style.color);
        } else if (const auto *p = std::get_if<Paragraph>(&block)) {
            insertSpans(cursor, p->text, cf, style.color);
        } else if (const auto *item = std::get_if<ListItem>(&block)) {
            cursor.insertText(item->marker + QLatin1Char('\t'), cf);
            insertSpans(cursor, item->text, cf, style.color);
        } else if (const auto *q = std::get_if<Quote>(&block)) {
            insertSpans(cursor, q->text, cf, style.color);
        } else if (const auto *c = std::get_if<Code>(&block)) {
            // Code skips the inline parser, so asterisks and backticks in it stay as written.
            QTextCharFormat code = cf;
            code.setFont(monospaceFont(style.fontPx - 1), QTextCharFormat::FontPropertiesAll);
            cursor.insertText(inBlock(c->text), code);
        }
    }
    cursor.endEditBlock();
}

FittedTextView::FittedTextView(QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAcceptDrops(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    document()->setDocumentMargin(0);
    // The connection belongs to this document's layout object; replacing the document or its
    // layout would end the height tracking.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
}

QSize FittedTextView::sizeHint() const
{
    return {QTextEdit::sizeHint().width(), int(std::ceil(document()->size().height()))};
}

// Setting the width or the height can lead back here through the layout's signal or resizeEvent.
// Both are set only when they differ, which ends the recursion.
void FittedTextView::fitHeight()
{
    // The layout runs at the view's own width, also before the view is first shown.
    const qreal width = contentsRect().width();
    if (width > 0 && document()->textWidth() != width)
        document()->setTextWidth(width);
    // An empty document still measures one line, so it is given height 0 explicitly.
    const int h = hasContent() ? int(std::ceil(document()->size().height())) : 0;
    if (h != height() || minimumHeight() != h)
        setFixedHeight(h);
}

bool FittedTextView::hasContent() const
{
    return !document()->isEmpty();
}

void FittedTextView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    fitHeight();
}

namespace {

// Once a growing text has passed the limit, the result stays the same and setAnswerText returns
// early.
QString cappedAnswer(const QString &text)
{
    if (text.size() <= kAnswerLimit)
        return text;
    return text.left(kAnswerLimit) + QStringLiteral("…");
}

} // namespace

SimpleMarkdown::SimpleMarkdown(const QString &text, QWidget *parent)
    : FittedTextView(parent)
    , m_text(cappedAnswer(text))
{
    setObjectName(QStringLiteral("simple-markdown"));
    followTheme(this, [this] {
        // Colours are stored in the document's formats, while the blocks compare equal under a new
        // theme. Forgetting them forces a full refill; otherwise the old colours would stay.
        m_blocks.clear();
        m_settled = {};
        rebuild();
    });
    rebuild();
}

void SimpleMarkdown::setAnswerText(const QString &text)
{
    QString capped = cappedAnswer(text);
    if (capped == m_text)
        return;
    // Appended text lets rebuild resume at the settled point; any other change is parsed from the
    // start.
    const bool grew = capped.startsWith(m_text);
    m_text = std::move(capped);
    rebuild(grew);
}

void SimpleMarkdown::rebuild(bool grew)
{
    // Grown text changes nothing before its last settled line: only what follows is parsed again.
    const Settled from = grew ? m_settled : Settled{};
    Settled settled;
    QList<Block> blocks = m_blocks.first(std::min(from.blocks, m_blocks.size()));
    // The parser sees only the tail, so its settled counts are relative: resuming at 300
    // characters and 4 blocks, a result of 50 and 1 is stored as 350 and 5.
    blocks.append(parseBlocks(QStringView(m_text).sliced(from.chars), &settled));
    m_settled = Settled{from.chars + settled.chars, from.blocks + settled.blocks};
    // Of the blocks after it, those that came out the same keep their layout.
    qsizetype same = from.blocks;
    // Also applies after a full parse, so a common beginning survives text that was replaced
    // rather than extended.
    while (same < blocks.size() && same < m_blocks.size() && blocks[same] == m_blocks[same])
        ++same;
    const qreal width = document()->textWidth();
    fillAnswerDocument(*document(), blocks, AnswerStyle::fromTheme(), same);
    // Setting a width lays the whole document out again: only when clearing lost it.
    if (document()->textWidth() != width)
        document()->setTextWidth(width);
    m_blocks = std::move(blocks);
    fitHeight();
}

// The inner scope ends the painter before the base class paints on the same viewport. The text
// must come second, or the boxes would cover it.
void SimpleMarkdown::paintEvent(QPaintEvent *event)
{
    {
        const AnswerStyle style = AnswerStyle::fromTheme();
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        // Layout positions are in document coordinates, which differ from the viewport's once the
        // view has scrolled.
        p.translate(0, -verticalScrollBar()->value());
        p.setPen(Qt::NoPen);
        const double width = viewport()->width();
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            const int kind = b.blockFormat().intProperty(kKindProperty);
            if (kind == kPlainBlock)
                continue;
            const QTextLayout *layout = b.layout();
            if (!layout)
                continue;
            const QRectF text = layout->boundingRect().translated(layout->position());
            if (kind == kCodeBlock) {
                p.setBrush(style.codeBackground);
                // Extends the text's rectangle by the padding that the block's margins reserved:
                // text at 30 with height 40 gives a box from 20 to 80.
                p.drawRoundedRect(
                    QRectF(0, text.top() - kCodePadding, width, text.height() + 2 * kCodePadding),
                    kCodeRadius, kCodeRadius);
            } else {
                p.setBrush(style.quoteBar);
                p.drawRect(QRectF(0, text.top(), kQuoteBarWidth, text.height()));
            }
        }
    }
    QTextEdit::paintEvent(event);
}
