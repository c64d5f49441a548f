/*
 * Marks a note's target inside its sentence and shows the outcome in two forms: timeline rows made
 * of child widgets, and a list card painted from one cached layout. highlightRange finds the
 * match, highlightedSentence cuts the sentence into runs around it, and RunsLabel or the card
 * wraps those runs to a width. EpisodeNoteRow translates a note into the fields of an
 * EpisodeTimelineRow and puts that row inside a slidable one with a delete action. NoteCard takes
 * its height from cardBody and its painting from cardLayout, which starts from cardBody too, so
 * the measured and the painted card agree. The cached layout has to be dropped whenever the note,
 * the size or the theme changes.
 */
#include "features/notes/note_views.h"

#include "app/localization/translator.h"
#include "features/discover/discover_shared_views.h"
#include "features/vocabulary/vocab_controls.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/slidable_row.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStaticText>
#include <QVBoxLayout>
#include <QVariantAnimation>

using TextStyles::Role;

namespace {
// The cover's height is also the height of the card's heading row, so the sentence starts at 14 +
// 28 + 8 = 50 px from the top.
constexpr int kCardPad = 14;
constexpr int kCover = 28;
constexpr int kCardGap = 8;
constexpr double kCardRadius = 14;
constexpr int kRowIcon = 18;
constexpr int kRowIconGap = 12;

QColor muted(const ViewTheme &t)
{
    return t.onSurfaceVariant();
}

QColor disabledColor(const ViewTheme &t)
{
    return withOpacity(t.scheme.onSurface, 0.38);
}

// Used for measuring in sizeHint and for drawing in paintEvent; with two different fonts the clock
// would no longer fit its pill.
QFont chipFont()
{
    QFont f = TextStyles::font(Role::labelSmall, QFont::Bold);
    f.setPixelSize(12);
    return f;
}

QFont sentenceFont()
{
    return TextStyles::font(Role::bodyMedium, QFont::DemiBold);
}
} // namespace

// For the text "He gave  up early" with two spaces and the target "gave up", the pattern is
// gave\s+up and the result is start 3, length 8. The length is that of the matched text, which can
// differ from the target's.
std::optional<std::pair<int, int>> highlightRange(const QString &text, const QString &target)
{
    const QString trimmed = target.trimmed();
    // An empty pattern would match at position 0, so a blank target is turned away first.
    if (trimmed.isEmpty())
        return std::nullopt;
    static const QRegularExpression space(QStringLiteral("\\s+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // The target is split before it is escaped, so its white space becomes \s+ while signs such as
    // "+" or "?" in the pieces match literally.
    QStringList pieces = trimmed.split(space, Qt::SkipEmptyParts);
    for (QString &p : pieces)
        p = QRegularExpression::escape(p);
    // The Unicode option lets \s match spaces beyond ASCII too, such as a no-break space.
    const QRegularExpression pattern(pieces.join(QStringLiteral("\\s+")),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return std::pair<int, int>(int(m.capturedStart()), int(m.capturedLength()));
}

QList<TextRun> highlightedSentence(const QString &text, const QString &target, const QFont &font,
                                   const QColor &color, const QColor &accent)
{
    // With the match (3, 8) in "He gave  up early" the runs are "He ", "gave  up" and " early".
    // Empty outer parts are left out, and the runs joined together always give the text back
    // unchanged.
    const auto range = highlightRange(text, target);
    if (!range)
        return {{text, font, color}};
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    QList<TextRun> runs;
    if (range->first > 0)
        runs << TextRun{text.left(range->first), font, color};
    runs << TextRun{text.mid(range->first, range->second), bold, accent};
    if (range->first + range->second < text.size())
        runs << TextRun{text.mid(range->first + range->second), font, color};
    return runs;
}

QString highlightedTarget(const PodcastNote &note)
{
    // The empty string for other target types makes highlightRange find nothing, so the sentence
    // is drawn plain, and it leaves a timeline row without a title.
    return note.targetType == ExplainTarget::word || note.targetType == ExplainTarget::selection
               ? note.targetText
               : QString();
}

// ---- Jump chip ----

NoteJumpChip::NoteJumpChip(qint64 startMs, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_startMs(startMs)
    , m_onTap(std::move(onTap))
{
    setAttribute(Qt::WA_Hover);
    // Without an action the chip shows no hand cursor and is skipped by the Tab key.
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // A chip without an action only looks disabled. Qt passes the mouse events of a disabled
    // widget on to its parent, so mouseReleaseEvent could then not hold back the tap.
    setEnabled(true);
    setToolTip(label());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followTheme(this);
}

QString NoteJumpChip::label() const
{
    return VocabText::clock(m_startMs);
}

QSize NoteJumpChip::sizeHint() const
{
    const QFontMetrics fm(chipFont());
    // Left padding, glyph, gap, text, right padding. A clock 30 px wide gives 66 px. The first
    // three add up to 26, the x at which paintEvent starts the text.
    return {10 + 12 + 4 + fm.horizontalAdvance(label()) + 10, 26};
}

void NoteJumpChip::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    const QColor c = isActive() ? t.tokens.accent : disabledColor(t);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel keeps the antialiased edge inside the widget; a radius of half the height
    // makes the ends round.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(c, isActive() && underMouse() ? 0.18 : 0.10));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (hasFocus()) {
        p.setPen(QPen(c, 1.5));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so an inset of half its 1.5 px width keeps the focus ring
        // within the pill.
        p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), r.height() / 2, r.height() / 2);
    }
    Glyphs::paint(p, MediaGlyph::play, QRectF(10, (height() - 12) / 2.0, 12, 12), c);
    p.setPen(c);
    p.setFont(chipFont());
    p.drawText(QRectF(26, 0, width() - 26 - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, label());
}

void NoteJumpChip::mouseReleaseEvent(QMouseEvent *e)
{
    // Without an action the chip still takes the tap, so the row under it does not open.
    e->accept();
    // A release outside the chip does nothing, so a press can be taken back by dragging away.
    if (m_onTap && rect().contains(e->position().toPoint()))
        m_onTap();
}

void NoteJumpChip::keyPressEvent(QKeyEvent *e)
{
    // Other keys, and these keys on a chip without an action, go to the base class, which leaves
    // them to the parent.
    if (m_onTap && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---- AI badge ----

NoteAiBadge::NoteAiBadge(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followTheme(this);
}

QFont NoteAiBadge::badgeFont()
{
    QFont f = TextStyles::font(Role::labelSmall, QFont::ExtraBold);
    f.setPixelSize(10);
    return f;
}

QSizeF NoteAiBadge::badgeSize()
{
    const QFontMetricsF fm(badgeFont());
    // Leaves 5 px at each side of the text and 1 px above and below. The card reserves room for
    // its badge with the same size.
    return {fm.horizontalAdvance(QStringLiteral("AI")) + 10, fm.height() + 2};
}

QSize NoteAiBadge::sizeHint() const
{
    // toSize rounds to the nearest pixel, so 22.4 becomes 22; the extra pixel keeps the tag from
    // being clipped.
    return badgeSize().toSize() + QSize(1, 1);
}

void NoteAiBadge::paintBadge(QPainter &p, const QRectF &box)
{
    const QFont font = badgeFont();
    QStaticText label(QStringLiteral("AI"));
    label.prepare(QTransform(), font);
    paintBadge(p, box, font, label);
}

void NoteAiBadge::paintBadge(QPainter &p, const QRectF &box, const QFont &font, const QStaticText &label)
{
    const ViewTheme t = ViewTheme::current();
    // The painter can be the caller's, as in NoteCard, so its pen, brush and font are put back at
    // the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(t.tokens.accent, 0.14));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(t.tokens.accent);
    p.setFont(font);
    // The label must already be prepared in this font, because its own size is what centres it in
    // the box.
    const QSizeF size = label.size();
    p.drawStaticText(box.center() - QPointF(size.width() / 2, size.height() / 2), label);
    p.restore();
}

void NoteAiBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintBadge(p, QRectF(QPointF(0, (height() - badgeSize().height()) / 2), badgeSize()));
}

// ---- Wrapped runs ----

RunsLabel::RunsLabel(std::function<QList<TextRun>()> runs, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_runs(std::move(runs))
    , m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicks and hover fall through to the row below, which handles the tap for its whole area.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The runs are asked for anew at each measuring and painting, so they follow the theme by
    // themselves; a changed font can change the height, so the layout is told as well.
    followTheme(this, [this] { updateGeometry(); });
}

int RunsLabel::heightForWidth(int width) const
{
    // Wraps with the same runs, least width and line limit as paintEvent, so the height fits what
    // is drawn. Rounding up keeps the last line whole.
    return int(std::ceil(WrappedText(m_runs(), std::max(20, width), m_maxLines).height()));
}

QSize RunsLabel::sizeHint() const
{
    return {200, heightForWidth(width() > 0 ? width() : 200)};
}

void RunsLabel::resizeEvent(QResizeEvent *)
{
    // The layout is asked again only when the height does not fit the new width, so a resize to
    // the right height ends the exchange.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

void RunsLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    WrappedText(m_runs(), std::max(20, width()), m_maxLines).draw(p, QPointF(0, 0));
}

// ---- Timeline rows ----

EpisodeTimelineRow::EpisodeTimelineRow(EpisodeTimelineRowFields fields, QWidget *parent)
    : QWidget(parent)
    , m_fields(std::move(fields))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    auto *h = new QHBoxLayout(this);
    // The icon is painted, not a child widget, so the left margin of 18 + 12 = 30 px keeps its
    // column free.
    h->setContentsMargins(kRowIcon + kRowIconGap, 12, 0, 12);
    h->setSpacing(12);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    const bool titled = m_fields.title.has_value();
    if (titled) {
        // The lambda runs long after the constructor, at every measuring and painting, so it owns
        // copies of its texts and reads the theme each time.
        const QString title = *m_fields.title;
        column->addWidget(new RunsLabel(
            [title] {
                const ViewTheme t = ViewTheme::current();
                return QList<TextRun>{
                    {title, TextStyles::font(Role::bodyLarge, QFont::Bold), t.scheme.onSurface}};
            },
            1, this));
    }
    if (!m_fields.sentence.isEmpty()) {
        const QString sentence = m_fields.sentence, highlight = m_fields.highlight;
        column->addWidget(new RunsLabel(
            [sentence, highlight, titled] {
                const ViewTheme t = ViewTheme::current();
                // Below a title the sentence is small and muted; without one it takes the title's
                // place in large bold type.
                const QFont font = titled ? TextStyles::font(Role::bodySmall)
                                          : TextStyles::font(Role::bodyLarge, QFont::Bold);
                const QColor color = titled ? muted(t) : t.scheme.onSurface;
                return highlightedSentence(sentence, highlight, font, color, t.tokens.accent);
            },
            2, this));
    }
    if (m_fields.trailing)
        column->addWidget(m_fields.trailing);
    // Joining the row's layout makes the row the parent of the column's widgets, including a
    // trailing view that came without a parent.
    h->addLayout(column, 1);
    // A row without a start time has no chip, and jumpChip() then returns null.
    if (m_fields.startMs) {
        const qint64 ms = *m_fields.startMs;
        auto onJump = m_fields.onJump;
        m_chip = new NoteJumpChip(ms, [onJump, ms] {
            if (onJump)
                onJump(ms);
        });
        m_chip->setObjectName(m_fields.jumpKey);
        h->addWidget(m_chip, 0, Qt::AlignTop);
    }
    followTheme(this);
}

void EpisodeTimelineRow::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse())
        p.fillRect(rect(), withOpacity(t.scheme.onSurface, 0.03));
    const QRectF icon(0, 14, kRowIcon, kRowIcon);
    if (m_fields.icon == EpisodeTimelineRowFields::Icon::book)
        Glyphs::paint(p, MediaGlyph::book, icon, t.tokens.accent);
    else
        Glyphs::paint(p, AppIcons::Glyph::bookmarkFilled, icon, t.tokens.accent);
}

void EpisodeTimelineRow::mousePressEvent(QMouseEvent *e)
{
    m_pressed = e->button() == Qt::LeftButton;
}

void EpisodeTimelineRow::mouseReleaseEvent(QMouseEvent *e)
{
    // A tap needs a left press that reached this row and a left release inside it; a press with
    // another button clears the flag.
    const bool tapped =
        m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    if (tapped && m_fields.onTap)
        m_fields.onTap();
}

SlidableRow *wrapWithNoteDelete(QWidget *content, const QString &key, std::function<void()> onDelete,
                                QWidget *parent)
{
    const ViewTheme t = ViewTheme::current();
    // The action is built before the row it has to close, so it holds a shared slot that is filled
    // once the row exists. The slot is a guarded pointer, so it does not keep the row alive and
    // reads as null after the row is destroyed.
    auto self = std::make_shared<QPointer<SlidableRow>>();
    SlidableAction remove{MediaGlyph::trash, trKey(QStringLiteral("common.delete")), t.scheme.error,
                          vocabOnAccent(), [self, onDelete] {
                              if (*self)
                                  (*self)->close(false);
                              // Runs last, so nothing here touches the row after onDelete, which
                              // is free to remove it.
                              if (onDelete)
                                  onDelete();
                          }};
    auto *row = new SlidableRow(content, {remove}, kNoteDeleteFraction, parent);
    *self = row;
    row->setObjectName(key);
    return row;
}

EpisodeNoteRow::EpisodeNoteRow(const PodcastNote &note, std::function<void()> onTap,
                               std::function<void(qint64)> onJump, std::function<void()> onDelete,
                               QWidget *parent)
    : QWidget(parent)
{
    EpisodeTimelineRowFields fields;
    fields.icon = EpisodeTimelineRowFields::Icon::bookmark;
    const QString target = highlightedTarget(note);
    // A note without a marked target gets no title, and EpisodeTimelineRow then shows its sentence
    // as the heading.
    if (!target.trimmed().isEmpty())
        fields.title = target;
    fields.sentence = note.sentence;
    fields.highlight = target;
    // The trailing line exists only when there is a badge or an annotation to put in it, so other
    // rows get no empty strip.
    if (note.hasSnapshot || !note.annotation.isEmpty()) {
        auto *trailing = new QWidget;
        auto *h = new QHBoxLayout(trailing);
        h->setContentsMargins(0, 2, 0, 0);
        h->setSpacing(6);
        if (note.hasSnapshot)
            h->addWidget(new NoteAiBadge);
        // The annotation takes the width beside the badge; without one, the stretch keeps the
        // badge at the left.
        if (!note.annotation.isEmpty())
            h->addWidget(new VocabElidedLabel(note.annotation, TextStyles::font(Role::bodySmall), muted), 1);
        else
            h->addStretch(1);
        fields.trailing = trailing;
    }
    fields.startMs = note.startMs;
    fields.jumpKey = QStringLiteral("episode-note-jump-") + note.id;
    fields.onJump = std::move(onJump);
    auto *content = new EpisodeTimelineRow(std::move(fields));
    m_slidable =
        wrapWithNoteDelete(content, QStringLiteral("episode-note-") + note.id, std::move(onDelete), this);
    m_slidable->setOnTap(std::move(onTap));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(m_slidable);
}

// ---- Card ----

struct NoteCardLayout
{
    explicit NoteCardLayout(WrappedText s)
        : sentence(std::move(s))
    {}
    WrappedText sentence;
    std::optional<WrappedText> annotation;
    double height = 0;
    // The heading row, measured at the card's width: the title elided, the clock, the badge.
    QPainterPath shape;
    QFont titleFont;
    QFont clockFont;
    QStaticText title;
    QStaticText clock;
    QPointF titleAt;
    QPointF clockAt;
    std::optional<QRectF> badge;
    QFont badgeFont;
    QStaticText badgeLabel;
};

namespace {
using CardLayout = NoteCardLayout;

QStaticText plainStatic(const QString &text, const QFont &font)
{
    QStaticText s(text);
    // The default format guesses, and a title that looks like markup would be rendered as rich
    // text.
    s.setTextFormat(Qt::PlainText);
    // Shapes the text now, so that repeated paints of the card can reuse it.
    s.prepare(QTransform(), font);
    return s;
}

// The texts below the heading row, which decide the card's height.
CardLayout cardBody(const PodcastNote &note, int width, const ViewTheme &t)
{
    // Even a very narrow card wraps its text at 40 px, so the width never reaches zero or below.
    const double inner = std::max(40, width - 2 * kCardPad);
    CardLayout l(WrappedText(highlightedSentence(note.sentence, highlightedTarget(note), sentenceFont(),
                                                 t.scheme.onSurface, t.tokens.accent),
                             inner, 3));
    if (!note.annotation.isEmpty())
        l.annotation.emplace(QList<TextRun>{{note.annotation, TextStyles::font(Role::bodySmall), muted(t)}},
                             inner, 2);
    // With a sentence 40 px high and an annotation of 30 px this is 14 + 28 + 8 + 40 + 6 + 30 + 14
    // = 140; without the annotation it is 104. paintEvent walks down by the same steps, so both
    // must change together.
    l.height = kCardPad + kCover + kCardGap + l.sentence.height() +
               (l.annotation ? 6 + l.annotation->height() : 0) + kCardPad;
    return l;
}

// The whole card at its size: the body and the heading row from the right, badge, clock, title.
CardLayout cardLayout(const PodcastNote &note, QSize size, const ViewTheme &t)
{
    CardLayout l = cardBody(note, size.width(), t);
    l.shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), kCardRadius, kCardRadius);
    // The free right edge, moved left by each item placed. On a card 300 px wide it starts at 286;
    // a badge of 24 px and its gap leave 254, a clock of 30 px and its gap leave 214, and the
    // title gets 214 - 52 = 162 px.
    double right = size.width() - kCardPad;
    if (note.hasSnapshot) {
        const QSizeF badge = NoteAiBadge::badgeSize();
        l.badge = QRectF(QPointF(right - badge.width(), kCardPad + (kCover - badge.height()) / 2), badge);
        l.badgeFont = NoteAiBadge::badgeFont();
        l.badgeLabel = plainStatic(QStringLiteral("AI"), l.badgeFont);
        right -= badge.width() + 8;
    }
    l.clockFont = TextStyles::font(Role::bodySmall, QFont::Bold);
    const QFontMetricsF cm(l.clockFont);
    const QString clock = VocabText::clock(note.startMs);
    const double clockWidth = cm.horizontalAdvance(clock);
    l.clock = plainStatic(clock, l.clockFont);
    l.clockAt = QPointF(right - clockWidth, kCardPad + (kCover - cm.height()) / 2);
    right -= clockWidth + 10;
    const double left = kCardPad + kCover + 10;
    l.titleFont = TextStyles::font(Role::bodySmall);
    const QFontMetricsF tm(l.titleFont);
    // On a card too narrow for all three the title is what gives way, and its width stops at zero
    // instead of going negative.
    l.title = plainStatic(tm.elidedText(NoteCard::titleOf(note), Qt::ElideRight, std::max(0.0, right - left)),
                          l.titleFont);
    l.titleAt = QPointF(left, kCardPad + (kCover - tm.height()) / 2);
    return l;
}
} // namespace

NoteCard::NoteCard(const PodcastNote &note, bool selected, QWidget *parent)
    : QWidget(parent)
    , m_note(note)
    , m_selected(selected)
    , m_tint(selected ? 1 : 0)
    , m_cover(new ShowCover(note.showCoverUrl.value_or(QString()), kCover, 6, true, this))
    , m_anim(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("note-") + note.id);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The cover is a child widget at a fixed place outside any layout; cardLayout leaves this
    // square free by starting the title to its right.
    m_cover->move(kCardPad, kCardPad);
    m_anim->setDuration(200);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_tint = v.toDouble();
        update();
    });
    // The cached layout holds fonts and run colours of the old theme, so it is dropped and built
    // again at the next paint.
    followTheme(this, [this] { m_layout.reset(); });
}

int NoteCard::heightFor(const PodcastNote &note, int width)
{
    // Rounded up so that a row of this height never cuts the card's last pixel. The text is
    // wrapped anew at each call, with no card needed.
    return int(std::ceil(cardBody(note, width, ViewTheme::current()).height));
}

void NoteCard::setNote(const PodcastNote &note, bool selected)
{
    // A running animation would go on writing its own values over the tint set below.
    m_anim->stop();
    m_note = note;
    m_selected = selected;
    m_tint = selected ? 1 : 0;
    // A card reused at an unchanged size gets no resize event, so the old note's layout has to be
    // dropped here.
    m_layout.reset();
    setObjectName(QStringLiteral("note-") + note.id);
    m_cover->setCoverUrl(note.showCoverUrl.value_or(QString()));
    update();
}

QString NoteCard::titleOf(const PodcastNote &note)
{
    // A title of white space only counts as missing, so the show title takes over.
    const QString episode = note.episodeTitle.value_or(QString()).trimmed();
    return episode.isEmpty() ? note.showTitle.value_or(QString()).trimmed() : episode;
}

void NoteCard::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_anim->stop();
    // Starts from the tint now on screen, so a card deselected when it has reached 0.4 fades from
    // 0.4 to 0 without a jump.
    m_anim->setStartValue(m_tint);
    m_anim->setEndValue(selected ? 1.0 : 0.0);
    m_anim->start();
}

void NoteCard::resizeEvent(QResizeEvent *)
{
    m_layout.reset();
    update();
}

void NoteCard::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    // Built at the first paint after a reset, so several resizes or note changes between two
    // paints cost one layout.
    if (!m_layout)
        m_layout = std::make_shared<const CardLayout>(cardLayout(m_note, size(), t));
    const CardLayout &l = *m_layout;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A selected card carries 12 percent of the accent over its surface; halfway through the
    // animation it is 6 percent.
    p.fillPath(l.shape, blendOver(t.tokens.surface, t.tokens.accent, 0.12 * m_tint));
    if (underMouse())
        p.fillPath(l.shape, withOpacity(t.scheme.onSurface, 0.04));

    if (l.badge)
        NoteAiBadge::paintBadge(p, *l.badge, l.badgeFont, l.badgeLabel);
    p.setPen(muted(t));
    p.setFont(l.clockFont);
    p.drawStaticText(l.clockAt, l.clock);
    p.setFont(l.titleFont);
    p.drawStaticText(l.titleAt, l.title);

    // These are the offsets cardBody added up for the height, with the annotation 6 px below the
    // sentence.
    double y = kCardPad + kCover + kCardGap;
    l.sentence.draw(p, QPointF(kCardPad, y));
    y += l.sentence.height();
    if (l.annotation)
        l.annotation->draw(p, QPointF(kCardPad, y + 6));
}
