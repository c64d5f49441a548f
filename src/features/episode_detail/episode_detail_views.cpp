/*
 * Supplies the widgets an episode page is assembled from. The pager, tabs and fave button report
 * input through callbacks and leave the consequences to their owner. A drag enters SectionPager
 * through its event filter, moves the three pages in setPage and goes out as a fractional
 * position, which the owner can pass to SectionTabs::setState; settling on a different page is
 * reported separately. The full-screen toggle, subtitle section and folio listen to shared player
 * state instead and refresh themselves when it changes. The colours and fonts come from the
 * current theme, either at build time or on each paint.
 */
#include "features/episode_detail/episode_detail_views.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/episode_detail/episode_page_parts.h"
#include "features/main/player_expansion.h"
#include "features/player/subtitle_controller.h"
#include "features/show_detail/show_page_controls.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/shared_controls.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

// ---- SectionPager ----

SectionPager::SectionPager(std::array<QWidget *, 3> pages, int initialPage, QWidget *parent)
    : QWidget(parent)
    , m_pages(pages)
    , m_page(std::clamp(initialPage, 0, 2))
    , m_anim(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("episode-section-pager"));
    // Reparenting gives the pager ownership and leaves the pages hidden. No layout holds them: the
    // first resizeEvent runs setPage, which places and shows them.
    for (QWidget *p : m_pages) {
        p->setParent(this);
        p->installEventFilter(this);
    }
    connect(m_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setPage(v.toDouble()); });
}

bool SectionPager::isAnimating() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

void SectionPager::animateToPage(int index, int ms, bool slow)
{
    index = std::clamp(index, 0, 2);
    // Stopped before both branches, because a move still running would write its own values over a
    // jump or a new move.
    m_anim->stop();
    if (ms <= 0) {
        setPage(index);
        return;
    }
    m_anim->setDuration(ms);
    m_anim->setEasingCurve(slow ? QEasingCurve::InOutCubic : QEasingCurve::OutCubic);
    // Starting from the present fraction keeps an interrupted move smooth: stopped at 0.6 on the
    // way to 1 and sent back to 0, it runs from 0.6 to 0.
    m_anim->setStartValue(m_page);
    // The cast matters: QVariantAnimation needs start and end values of the same type to
    // interpolate, and m_page is a double.
    m_anim->setEndValue(double(index));
    m_anim->start();
}

// Single point through which the position changes after construction, so clamping, geometry,
// visibility and the onMoved report stay in step. Dragging past either end just holds at 0 or 2.
void SectionPager::setPage(double page)
{
    m_page = std::clamp(page, 0.0, 2.0);
    const int w = width();
    // With a width of 400 and page 0.25, the pages sit at x = -100, 300 and 700, and the last is
    // hidden because it is 1.75 pages away. At exactly 1.0 both neighbours are a full page away,
    // so the middle one shows alone.
    for (int i = 0; i < 3; ++i) {
        m_pages[size_t(i)]->setGeometry(int(std::lround((i - m_page) * w)), 0, w, height());
        // Pages far off screen stay hidden so their focus chain and painting cost nothing.
        m_pages[size_t(i)]->setVisible(std::abs(i - m_page) < 1.0);
    }
    if (onMoved)
        onMoved(m_page);
}

void SectionPager::resizeEvent(QResizeEvent *)
{
    // The fraction survives a resize while the pixel offsets are worked out again from the new
    // width. This also fires onMoved, although the page hasn't changed.
    setPage(m_page);
}

// Horizontal drags anywhere in a page move the pager; vertical ones stay with the page's list.
bool SectionPager::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        // Measured in the pager's own coordinates, since the pages slide during a drag and a
        // position relative to them would shift along with the movement.
        const QPointF pos = mapFromGlobal(me->globalPosition());
        if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            m_dragStart = pos;
            m_dragPage = m_page;
            m_dragging = false;
        } else if (event->type() == QEvent::MouseMove && m_dragStart) {
            const QPointF d = pos - *m_dragStart;
            // A drag needs more than 12 pixels sideways and over twice the vertical distance: (13,
            // 6) qualifies, (30, 20) doesn't. Distances count from the press, so a gesture that
            // fails at first can still qualify later.
            if (!m_dragging && std::abs(d.x()) > 12 && std::abs(d.x()) > 2 * std::abs(d.y())) {
                m_dragging = true;
                // Otherwise a running animation and the drag would both keep calling setPage.
                m_anim->stop();
            }
            if (m_dragging) {
                // Content follows the pointer: from page 1 at width 400, dragging 100 pixels left
                // gives 1 + 0.25 = 1.25. The lower bound of 1 avoids dividing by zero while the
                // pager has no width.
                setPage(m_dragPage - d.x() / std::max(1, width()));
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease && m_dragStart) {
            // Cleared even when no drag began, so later moves are ignored until the next left
            // press.
            m_dragStart.reset();
            if (m_dragging) {
                m_dragging = false;
                // The nearest page wins: a drag from 1 released at 1.4 returns to 1, released at
                // 1.6 it goes on to 2.
                const int target = int(std::lround(m_page));
                animateToPage(target, 260, false);
                // Compared with the page at the press, so a drag that springs back isn't reported.
                // The callback runs as the settling animation starts, not when it ends.
                if (target != int(std::lround(m_dragPage)) && onUserPageChanged)
                    onUserPageChanged(target);
                return true;
            }
        }
        break;
    }
    default:
        break;
    }
    return false;
}

// A press the filter lets through can bubble up from a page to the pager and be handled twice.
// That does no harm, since the second pass records the same point again in pager coordinates.
void SectionPager::mousePressEvent(QMouseEvent *e)
{
    eventFilter(this, e);
}
void SectionPager::mouseMoveEvent(QMouseEvent *e)
{
    eventFilter(this, e);
}
void SectionPager::mouseReleaseEvent(QMouseEvent *e)
{
    eventFilter(this, e);
}

// ---- SectionTabs ----

namespace {
TabLabelStyle tabStyle(bool selected)
{
    const ViewTheme t = ViewTheme::current();
    QFont f = QApplication::font();
    // 16.5 and 14.5 logical pixels, as points at 96 dpi.
    f.setPointSizeF(selected ? 16.5 * 0.75 : 14.5 * 0.75);
    f.setWeight(selected ? QFont::ExtraBold : QFont::DemiBold);
    return {f, selected ? t.scheme.onSurface : t.onSurfaceVariant()};
}

// Gives a label keyboard focus and a tap area. The layout takes the label over as a child, so it
// is destroyed together with its target.
class TabTapTarget : public QWidget
{
public:
    TabTapTarget(QWidget *label, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_label(label)
        , m_onTap(std::move(onTap))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(label);
        // Lets clicks fall through to this widget, where mouseReleaseEvent handles them.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Acting on release inside the bounds lets the user cancel a tap by sliding off before
        // letting go.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
            m_onTap();
        else
            QWidget::keyPressEvent(e);
    }

private:
    QWidget *m_label;
    std::function<void()> m_onTap;
};
} // namespace

SectionTabs::SectionTabs(int section, std::function<void(int)> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_section(section)
{
    setObjectName(QStringLiteral("episode-section-tabs"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 2, 20, 0);
    row->setSpacing(22);
    // The order here sets the section numbers: the same index picks the text, goes to onSelect and
    // addresses the label in setState.
    static const char *keys[] = {"episodeDetail.tab.shownote", "episodeDetail.tab.subtitles",
                                 "episodeDetail.tab.notes"};
    const QColor accent = PodcastTokens::of(this).accent;
    for (int i = 0; i < 3; ++i) {
        auto *label = new PagedTabLabel(trKey(QString::fromLatin1(keys[i])), i == section ? 1 : 0,
                                        tabStyle(true), tabStyle(false), accent, 3, 5);
        m_labels[size_t(i)] = label;
        auto *target = new TabTapTarget(
            label, [onSelect, i] { onSelect(i); }, this);
        target->setObjectName(QStringLiteral("episode-section-tab-%1").arg(i));
        target->setAccessibleName(trKey(QString::fromLatin1(keys[i])));
        row->addWidget(target);
    }
    row->addStretch(1);
}

void SectionTabs::setState(std::optional<double> page, int section)
{
    // Existing labels are adjusted in place, so this can run on each onMoved step without
    // recreating widgets or losing keyboard focus.
    m_section = section;
    for (int i = 0; i < 3; ++i)
        m_labels[size_t(i)]->setEmphasis(pagedTabEmphasis(page, i, section));
}

// ---- FaveButton ----

FaveButton::FaveButton(bool faved, std::function<void()> onToggle, QWidget *parent)
    : QWidget(parent)
    , m_faved(faved)
    , m_t(faved ? 1 : 0)
    , m_onToggle(std::move(onToggle))
    , m_anim(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("episode-fave-button"));
    setFixedSize(56, 56);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_anim->setDuration(200);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
    setAccessibleName(trKey(faved ? QStringLiteral("a11y.unfave") : QStringLiteral("a11y.fave")));
    followTheme(this);
}

// The button doesn't flip itself on a tap; it shows a new state once its owner calls this.
// Repeating the current state returns early and leaves a running fade alone.
void FaveButton::setFaved(bool faved)
{
    if (faved == m_faved)
        return;
    m_faved = faved;
    setAccessibleName(trKey(faved ? QStringLiteral("a11y.unfave") : QStringLiteral("a11y.fave")));
    m_anim->stop();
    // Fades from what is on screen: if the state is reversed while m_t is 0.4, the filled heart
    // goes from 0.4 to 0 without a jump.
    m_anim->setStartValue(m_t);
    m_anim->setEndValue(faved ? 1.0 : 0.0);
    m_anim->start();
}

void FaveButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PodcastTokens t = PodcastTokens::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accentTint);
    p.drawEllipse(QRectF(0.5, 0.5, 55, 55));
    if (hasFocus()) {
        p.setBrush(withOpacity(t.accent, 0.08));
        p.drawEllipse(QRectF(0.5, 0.5, 55, 55));
    }
    // The outline heart is painted at full strength and the filled one is laid over it with
    // opacity m_t, so at 0.5 both show through.
    const QRectF glyph(17, 17.5, 22, 22);
    Glyphs::paint(p, MediaGlyph::heart, glyph, t.accent);
    if (m_t > 0) {
        p.setOpacity(m_t);
        Glyphs::paint(p, MediaGlyph::heartFilled, glyph, t.accent);
    }
}

void FaveButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Calling an empty std::function throws, so a button without a callback ignores taps;
    // keyPressEvent makes the same check.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onToggle)
        m_onToggle();
}

void FaveButton::keyPressEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && m_onToggle)
        m_onToggle();
    else
        QWidget::keyPressEvent(e);
}

// ---- FullscreenToggle ----

FullscreenToggle::FullscreenToggle(PlayerExpansion *expansion, QWidget *parent)
    : QWidget(parent)
    , m_expansion(expansion)
{
    setObjectName(QStringLiteral("player-expand-toggle"));
    setFixedSize(40, 44);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Without an expansion object the toggle still draws, but toggle() does nothing. The QPointer
    // brings about the same state if the object is destroyed later.
    if (expansion)
        expansion->expanded.listen(this, [this] { refresh(); });
    followTheme(this);
    refresh();
}

void FullscreenToggle::refresh()
{
    // A missing expansion counts as not expanded, here and in paintEvent, so the tooltip,
    // accessible name and glyph agree.
    const bool expanded = m_expansion && m_expansion->expanded.value();
    const QString key = expanded ? QStringLiteral("a11y.exitFullscreen") : QStringLiteral("a11y.fullscreen");
    setToolTip(trKey(key));
    setAccessibleName(trKey(key));
    update();
}

// Requests the change without touching the toggle's own look; the listener set up in the
// constructor refreshes it when expanded changes.
void FullscreenToggle::toggle()
{
    if (!m_expansion)
        return;
    if (m_expansion->expanded.value())
        m_expansion->collapse();
    else
        m_expansion->expand();
}

void FullscreenToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme t = ViewTheme::current();
    if (m_hovered || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(t.scheme.onSurface, 0.08));
        // The circle spans x 0 to 40 and y 2 to 42 within the 40 by 44 widget, and the 18-pixel
        // glyph below shares its centre at (20, 22).
        p.drawEllipse(QPointF(20, 22), 20, 20);
    }
    const bool expanded = m_expansion && m_expansion->expanded.value();
    Glyphs::paint(p, expanded ? MediaGlyph::fullscreenExit : MediaGlyph::fullscreen, QRectF(11, 13, 18, 18),
                  t.scheme.onSurface);
}

void FullscreenToggle::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        toggle();
}

void FullscreenToggle::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
        toggle();
    else
        QWidget::keyPressEvent(e);
}

void FullscreenToggle::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void FullscreenToggle::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// ---- SubtitleSection ----

SubtitleSection::SubtitleSection(const QString &showId, const QString &guid, std::function<void()> onPlay,
                                 bool bookMode, bool teleprompter, QWidget *parent)
    : QWidget(parent)
    , m_showId(showId)
    , m_guid(guid)
    , m_onPlay(std::move(onPlay))
    , m_bookMode(bookMode)
    , m_teleprompter(teleprompter)
{
    setObjectName(QStringLiteral("episode-subtitle-section"));
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    if (auto *player = AudioPlayerService::to())
        // Queued: the call to action that started playback may be the view being replaced.
        player->nowPlaying.listen(this, [this] {
            // Passing this as the context drops the queued call if the section is destroyed first.
            // The state is read when rebuild runs, so several notifications in a row lead to at
            // most the changes still needed.
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
    rebuild();
}

// Switches between the live stage and the call to action. Live needs a player, a registered view
// provider and this very episode as the current one; failing any of these, the call to action is
// shown.
void SubtitleSection::rebuild()
{
    auto *player = AudioPlayerService::to();
    auto *views = qk::Registry::instance().require<EpisodeSubtitleViews>();
    const bool live = player && views && player->isCurrent(m_showId, m_guid);
    // Keeps the present view when its kind is already right. The m_content test covers the first
    // build: m_cta starts as true, so without it an episode that isn't playing would return here
    // and leave the section empty.
    if (m_content && live == !m_cta)
        return;
    // Deleted at once, which also takes it out of the layout; on the first build the pointer is
    // null and this does nothing.
    delete m_content;
    m_cta = !live;
    if (live) {
        m_content = views->subtitleStage(m_guid, m_bookMode, m_teleprompter);
    } else {
        const ViewTheme t = ViewTheme::current();
        m_content = new QWidget;
        auto *column = new QVBoxLayout(m_content);
        column->addStretch(1);
        auto *icon = new QLabel;
        icon->setPixmap(Glyphs::pixmap(MediaGlyph::captions, 44, withOpacity(t.onSurfaceVariant(), 0.45),
                                       devicePixelRatioF()));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addSpacing(14);
        auto *text = new QLabel(trKey(QStringLiteral("episodeDetail.subtitle.notPlaying")));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setFont(TextStyles::font(TextStyles::Role::bodyMedium));
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, t.onSurfaceVariant());
        text->setPalette(pal);
        column->addWidget(text);
        column->addSpacing(16);
        // Pressing the button doesn't swap the view. The section waits for nowPlaying to report
        // this episode and then rebuilds.
        auto *button = new PillButton(std::nullopt, trKey(QStringLiteral("episodeDetail.subtitle.playCta")),
                                      PillButton::Style::filled, [this] {
                                          if (m_onPlay)
                                              m_onPlay();
                                      });
        button->setObjectName(QStringLiteral("episode-subtitle-play-cta"));
        column->addWidget(button, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    layout()->addWidget(m_content);
}

// ---- the show notes ----

QWidget *buildShownoteView(const QList<ShownoteBlock> &blocks, std::function<void(const QString &)> onLink,
                           DetailLookupCallback onLookup)
{
    // Returned without a parent, so the caller has to place it in a layout or otherwise own it.
    // With no blocks it is an empty widget, not null.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("episode-shownote"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const ViewTheme t = ViewTheme::current();
    QFont font = TextStyles::font(TextStyles::Role::bodyMedium);
    for (const ShownoteBlock &block : blocks) {
        // Plain text pieces; only the parser's web links are linked, and their words open them.
        QList<LookupSegment> segments;
        for (const ShownoteSpan &span : block.spans())
            segments.append({span.text(), span.linkUrl(), false});
        // Each label keeps its own copy of onLink, so the links go on working after this function
        // returns, and an empty callback is tolerated.
        auto *label = new DetailLookupText(segments, font, onLookup, [onLink](const QString &url) {
            if (onLink)
                onLink(url);
        });
        label->setObjectName(QStringLiteral("episode-shownote-block"));
        label->setTextColor(t.scheme.onSurface);
        if (block.isListItem()) {
            auto *row = new QHBoxLayout;
            row->setSpacing(0);
            auto *bullet = new QLabel(QStringLiteral("\u2022  "));
            bullet->setFont(font);
            QPalette pal = bullet->palette();
            pal.setColor(QPalette::WindowText, t.scheme.onSurface);
            bullet->setPalette(pal);
            // Top alignment keeps the bullet beside the first line when the item wraps; the
            // stretch on the label hands it the remaining width.
            row->addWidget(bullet, 0, Qt::AlignTop);
            row->addWidget(label, 1);
            column->addLayout(row);
        } else {
            column->addWidget(label);
        }
    }
    return view;
}

// ---- book and tabletop furniture ----

QFont bookFont(int pixelSize, bool italic)
{
    QFont f(QStringLiteral("DejaVu Serif"));
    // Families are tried in order, so Latin text comes from the first and CJK characters it lacks
    // from the next. Characters found in both CJK fonts take their shapes from the SC one.
    f.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("Noto Serif CJK SC"),
                   QStringLiteral("Noto Serif CJK JP")});
    // Sized in pixels, not points, so the text keeps fitting the fixed pixel boxes in which the
    // header and folio draw it.
    f.setPixelSize(pixelSize);
    f.setItalic(italic);
    return f;
}

BookHeader::BookHeader(double start, double end, QWidget *parent)
    : QWidget(parent)
    , m_start(start)
    , m_end(end)
{
    setObjectName(QStringLiteral("book-header"));
    setFixedHeight(32);
}

void BookHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QFont f = bookFont(11);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2.4);
    p.setFont(f);
    p.setPen(ViewTheme::current().onSurfaceVariant());
    // Each caption is centred on its own side of the gap from m_start to m_end. At width 800 with
    // 390 and 410, they get 0 to 390 and 410 to 800, and nothing is drawn between.
    p.drawText(QRectF(0, 0, m_start, height()), Qt::AlignCenter,
               trKey(QStringLiteral("episodeDetail.book.original")));
    p.drawText(QRectF(m_end, 0, width() - m_end, height()), Qt::AlignCenter,
               trKey(QStringLiteral("episodeDetail.book.translation")));
}

BookFolio::BookFolio(const QString &showTitle, QWidget *parent)
    : QWidget(parent)
    , m_showTitle(showTitle)
{
    setObjectName(QStringLiteral("book-folio"));
    // Repaints are wired up just once, here. If no controller exists yet, paintEvent still looks
    // for one on each paint, but its changes won't trigger a repaint.
    if (auto *subtitles = SubtitleController::maybe()) {
        subtitles->currentIndex.listen(this, [this] { update(); });
        subtitles->sentences.listen(this, [this] { update(); });
    }
}

QString BookFolio::folioText(int currentIndex, int count)
{
    if (count <= 0)
        return {};
    // Turns a zero-based index into a one-based count: index 4 of 12 reads 5 / 12. A negative
    // index, which paintEvent passes when no sentence is current, reads as 1 / 12.
    return QStringLiteral("\u2014 %1 / %2 \u2014").arg(currentIndex < 0 ? 1 : currentIndex + 1).arg(count);
}

void BookFolio::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const ViewTheme t = ViewTheme::current();
    const QRectF box = QRectF(rect()).adjusted(16, 8, -16, -12);
    double y = box.top();
    if (auto *subtitles = SubtitleController::maybe()) {
        const QString text =
            folioText(subtitles->currentIndex.value().value_or(-1), int(subtitles->sentences.value().size()));
        if (!text.isEmpty()) {
            QFont f = bookFont(14);
            f.setWeight(QFont::DemiBold);
            p.setFont(f);
            p.setPen(t.tokens.accent);
            p.drawText(QRectF(box.left(), y, box.width(), 20), Qt::AlignLeft | Qt::AlignVCenter, text);
            // Moves on by the 20-pixel line and a gap of 4, putting the title at y = 32. Without a
            // counter the title takes its place at y = 8.
            y += 24;
        }
    }
    if (!m_showTitle.isEmpty()) {
        const QFont f = bookFont(11, true);
        p.setFont(f);
        p.setPen(t.onSurfaceVariant());
        p.drawText(QRectF(box.left(), y, box.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(f).elidedText(m_showTitle, Qt::ElideRight, int(box.width())));
    }
}

TabletopCaption::TabletopCaption(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tabletop-caption"));
    setFixedHeight(20);
}

// The width is glyph 14, gap 6 and the measured text. paintEvent relies on it for centring, so
// font and letter spacing have to match in both, or the caption would be clipped or off centre.
QSize TabletopCaption::sizeHint() const
{
    QFont f = TextStyles::font(TextStyles::Role::labelMedium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return {14 + 6 +
                QFontMetrics(f).horizontalAdvance(trKey(QStringLiteral("episodeDetail.tabletop.caption"))),
            20};
}

void TabletopCaption::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const ViewTheme t = ViewTheme::current();
    QFont f = TextStyles::font(TextStyles::Role::labelMedium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    const int w = sizeHint().width();
    // With 80 pixels of text w is 100, so in a 300-pixel widget the glyph starts at x = 100 and
    // the text at 120.
    const double x = (width() - w) / 2.0;
    Glyphs::paint(p, MediaGlyph::book, QRectF(x, 3, 14, 14), t.onSurfaceVariant());
    p.setFont(f);
    p.setPen(t.onSurfaceVariant());
    p.drawText(QRectF(x + 20, 0, w - 20, height()), Qt::AlignLeft | Qt::AlignVCenter,
               trKey(QStringLiteral("episodeDetail.tabletop.caption")));
}
