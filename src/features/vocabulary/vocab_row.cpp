/*
 * Draws one saved word as a row of a list card that slides to reveal a delete action. layoutFor
 * wraps the text and adds up the height; the painting code and VocabRow::heightFor both use it, so
 * a list can reserve a row's height before the row exists. RowContent keeps the measured layout
 * until its width or the theme changes. VocabRow wraps that content in a SlidableRow and connects
 * opening and deleting to the caller's callbacks.
 */
#include "features/vocabulary/vocab_row.h"

#include "app/localization/translator.h"
#include "features/discover/discover_shared_views.h"
#include "features/vocabulary/vocab_controls.h"
#include "features/vocabulary/vocab_text.h"
#include "widgets/settings_rows.h"
#include "widgets/slidable_row.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

using TextStyles::Role;

namespace {
constexpr int kPadX = 16;
constexpr int kPadY = 12;
constexpr int kChevron = 20;
constexpr int kSourceHeight = 20;
constexpr double kRadius = 16;

// Trimmed, so a title made of spaces counts as none, both when the height is measured and when the
// row is painted.
QString showTitleOf(const PodcastVocabItem &i)
{
    return i.showTitle.value_or(QString()).trimmed();
}
QString episodeTitleOf(const PodcastVocabItem &i)
{
    return i.episodeTitle.value_or(QString()).trimmed();
}
bool hasSource(const PodcastVocabItem &i)
{
    return !showTitleOf(i).isEmpty() || !episodeTitleOf(i).isEmpty();
}

// The measured text of one row. Empty senses mean there is no definition block, and height
// includes the padding above and below.
struct RowLayout
{
    WrappedText head;
    std::optional<WrappedText> senses;
    bool source = false;
    double height = 0;
};

RowLayout layoutFor(const PodcastVocabItem &item, int width, const ViewTheme &t)
{
    // Leaves room for both paddings and the chevron: a row 360 wide gives 360 - 32 - 20 = 308 for
    // text. The lower bound of 40 keeps the width positive before the row has a real size.
    const double inner = std::max(40, width - 2 * kPadX - kChevron);
    QList<TextRun> head{{item.word, TextStyles::font(Role::bodyLarge, QFont::Bold), t.scheme.onSurface}};
    const QString phon = VocabText::phonetic(item.phonetic);
    if (!phon.isEmpty())
        head << TextRun{QStringLiteral("  ") + phon, TextStyles::font(Role::bodySmall),
                        vocabSecondaryText(t)};
    RowLayout l{WrappedText(head, inner, 2), std::nullopt, hasSource(item), 0};
    QList<TextRun> senses;
    const QFont def = TextStyles::font(Role::bodySmall);
    const QFont pos = TextStyles::font(Role::bodySmall, QFont::DemiBold);
    // Joins the senses into one paragraph, such as "n. a run；v. to move". sensesText builds the
    // same text as a plain string, so a change to the order or the separator belongs in both.
    for (int i = 0; i < item.senses.size(); ++i) {
        const DictSense &s = item.senses[i];
        if (i > 0)
            senses << TextRun{QStringLiteral("；"), def, vocabSecondaryText(t)};
        if (!s.partOfSpeech.isEmpty())
            senses << TextRun{s.partOfSpeech + u' ', pos, t.tokens.accent};
        senses << TextRun{s.definition, def, vocabSecondaryText(t)};
    }
    if (senses.isEmpty() && item.definition && !item.definition->isEmpty())
        senses << TextRun{*item.definition, def, vocabSecondaryText(t)};
    if (!senses.isEmpty())
        l.senses.emplace(senses, inner, 2);
    // These gaps must match the steps in paintEvent. With a head of 22 and senses of 18 the height
    // is 12 + 22 + (4 + 18) + (8 + 20) + 12 = 96, and the source line is painted from 64 to 84.
    l.height = kPadY + l.head.height() + (l.senses ? 4 + l.senses->height() : 0) +
               (l.source ? 8 + kSourceHeight : 0) + kPadY;
    return l;
}

class RowContent : public QWidget
{
public:
    RowContent(VocabItemPtr item, bool first, bool last, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_item(std::move(item))
        , m_first(first)
        , m_last(last)
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        const QString cover = m_item->showCoverUrl.value_or(QString());
        // The cover is a child widget placed by paintSource, so it is created just for rows that
        // have a source line; elsewhere it would sit unplaced in the corner.
        if (hasSource(*m_item) && !cover.isEmpty())
            m_cover = new ShowCover(cover, kSourceHeight, 4, true, this);
        // The measured text carries its fonts and colours, so a new theme makes it stale.
        followTheme(this, [this] { m_layout.reset(); });
    }

protected:
    void resizeEvent(QResizeEvent *) override { m_layout.reset(); }
    // The hover tint depends on underMouse at paint time, so entering and leaving need no more
    // than a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        if (!m_layout)
            m_layout.emplace(layoutFor(*m_item, width(), t));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The row's share of the card: its own corners only.
        QPainterPath shape;
        const QRectF r(rect());
        // The first row rounds its top corners, the last its bottom ones, and a single row all
        // four. A radius of 0 gives the arc an empty box, which adds nothing, so the straight
        // lines meet in a square corner.
        const double top = m_first ? kRadius : 0, bottom = m_last ? kRadius : 0;
        shape.moveTo(r.left(), r.top() + top);
        shape.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
        shape.lineTo(r.right() - top, r.top());
        shape.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
        shape.lineTo(r.right(), r.bottom() - bottom);
        shape.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
        shape.lineTo(r.left() + bottom, r.bottom());
        shape.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
        shape.closeSubpath();
        p.fillPath(shape, settingsSectionColor());
        if (underMouse())
            p.fillPath(shape, withOpacity(t.scheme.onSurface, 0.04));
        if (!m_last) {
            p.setPen(QPen(withOpacity(t.divider(), 0.5), 0.5));
            // The 0.5 pen is centred a quarter pixel above the edge: in a row 96 high it sits at
            // 95.75 and covers 95.5 to 96, inside the row.
            p.drawLine(QPointF(kPadX, r.bottom() - 0.25), QPointF(r.right() - kPadX, r.bottom() - 0.25));
        }
        double y = kPadY;
        m_layout->head.draw(p, QPointF(kPadX, y));
        y += m_layout->head.height();
        if (m_layout->senses) {
            y += 4;
            m_layout->senses->draw(p, QPointF(kPadX, y));
            y += m_layout->senses->height();
        }
        if (m_layout->source)
            paintSource(p, t, y + 8);
        Glyphs::paint(p, VocabGlyph::chevron, QRectF(width() - kPadX - 16, (height() - 16) / 2.0, 16, 16),
                      vocabSecondaryText(t));
    }

private:
    void paintSource(QPainter &p, const ViewTheme &t, double y)
    {
        const QRectF tile(kPadX, y, kSourceHeight, kSourceHeight);
        if (m_cover) {
            // The cover is moved during painting because its position depends on the height of the
            // wrapped text above it.
            m_cover->move(tile.topLeft().toPoint());
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(t.tokens.accentTint);
            p.drawRoundedRect(tile, 4, 4);
            Glyphs::paint(p, VocabGlyph::mic, tile.adjusted(3, 3, -3, -3), t.tokens.accent);
        }
        const double x0 = tile.right() + 8;
        // For a row 360 wide the text starts at 16 + 20 + 8 = 44 and has 360 - 44 - 16 - 20 = 280
        // before the chevron's strip.
        const double available = width() - x0 - kPadX - kChevron;
        const QString show = showTitleOf(*m_item), episode = episodeTitleOf(*m_item);
        const QFont showFont = TextStyles::font(Role::labelSmall, QFont::DemiBold);
        const QFont plain = TextStyles::font(Role::labelSmall);
        const QFontMetricsF sf(showFont), pf(plain);
        double x = x0;
        p.setPen(vocabSecondaryText(t));
        if (!show.isEmpty()) {
            const double w =
                VocabRow::showTitleWidth(sf.horizontalAdvance(show), available, !episode.isEmpty());
            const QString shown = sf.elidedText(show, Qt::ElideRight, w);
            p.setFont(showFont);
            p.drawText(QRectF(x, y, w + 1, kSourceHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
            // Advances by the width of the text drawn, not by its limit, so a short show title
            // leaves more room for the episode.
            x += sf.horizontalAdvance(shown);
        }
        if (!episode.isEmpty()) {
            p.setFont(plain);
            if (!show.isEmpty()) {
                const QString dot = QStringLiteral(" · ");
                p.drawText(QRectF(x, y, pf.horizontalAdvance(dot) + 1, kSourceHeight),
                           Qt::AlignLeft | Qt::AlignVCenter, dot);
                x += pf.horizontalAdvance(dot);
            }
            // What remains of the line after the show and the dot: with 280 available, a show of
            // 80 and a dot of 10 leave 190.
            const double rest = x0 + available - x;
            p.drawText(QRectF(x, y, rest, kSourceHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       pf.elidedText(episode, Qt::ElideRight, rest));
        }
    }

    VocabItemPtr m_item;
    bool m_first, m_last;
    ShowCover *m_cover = nullptr;
    // Empty means the row must be measured again at the next paint.
    std::optional<RowLayout> m_layout;
};
} // namespace

VocabRow::VocabRow(VocabItemPtr item, bool first, bool last, std::function<void()> onDelete,
                   std::function<void()> onOpen, QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_first(first)
    , m_last(last)
{
    const ViewTheme t = ViewTheme::current();
    // The pane closes before the word goes; the row does not wait for the server.
    auto self = std::make_shared<QPointer<SlidableRow>>();
    // The action has to exist before the SlidableRow that receives it, so its handler reaches the
    // row through a shared slot that is filled right after construction. The QPointer inside turns
    // null if the row is destroyed first.
    SlidableAction remove{MediaGlyph::trash, trKey(QStringLiteral("vocabulary.deleteAction")), t.scheme.error,
                          vocabOnAccent(), [self, onDelete] {
                              if (*self)
                                  (*self)->close(false);
                              // Kept as the last step, since the callback may remove this row.
                              if (onDelete)
                                  onDelete();
                          }};
    m_slidable = new SlidableRow(new RowContent(m_item, first, last), {remove}, kDeleteFraction, this);
    *self = m_slidable;
    m_slidable->setObjectName(QStringLiteral("vocab-") + m_item->id);
    m_slidable->setOnTap(std::move(onOpen));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(m_slidable);
}

// Rounded up so that a fractional height, say 95.3, becomes 96 and the bottom is not cut off. Pass
// the width the row will really have, because the wrapping depends on it.
int VocabRow::heightFor(const PodcastVocabItem &item, int width)
{
    return int(std::ceil(layoutFor(item, width, ViewTheme::current()).height));
}

QString VocabRow::sensesText(const PodcastVocabItem &item)
{
    QStringList parts;
    for (const DictSense &s : item.senses)
        parts << (s.partOfSpeech.isEmpty() ? s.definition : s.partOfSpeech + u' ' + s.definition);
    if (parts.isEmpty())
        return item.definition.value_or(QString());
    return parts.join(QStringLiteral("；"));
}

// With 280 available and an episode following, the show may take up to 112: a natural width of 200
// is cut to 112, while 80 stays 80. Without an episode it may use all 280.
double VocabRow::showTitleWidth(double natural, double available, bool episodeFollows)
{
    const double cap = episodeFollows ? available * 0.4 : available;
    return std::min(natural, cap);
}
