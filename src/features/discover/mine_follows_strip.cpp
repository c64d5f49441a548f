// The strip of followed shows over the library's timeline.
#include "features/discover/mine_view.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_timeline_controller.h"
#include "features/discover/mine_view_support.h"
#include "features/player/episode_play_button.h"
#include "features/show_detail/transcript_badge.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/auth/auth_controller.h"
#include "services/download/episode_download_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/tappable.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

using namespace mine_view_detail;

// ---- MineFollowsStrip ----

namespace {
constexpr int kChipCover = 62;
// Two pixels on each side of the 62-pixel cover leave room for the ring, so a chip is 66 pixels
// square.
constexpr int kChipBox = kChipCover + 4;
constexpr int kAllWidth = 66;
constexpr int kChipGap = 10;
constexpr int kStripPadY = 8;

// The "All" tile: a chevron over the label; it opens the followed-shows grid.
class AllFollowsButton : public Tappable<QWidget>
{
public:
    explicit AllFollowsButton(QWidget *parent = nullptr)
        : Tappable([] { (void)AppNav::openFollowedShows(); }, parent)
    {
        setObjectName(QStringLiteral("mine-all-follows"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // This name is also the label that paintEvent draws, so the spoken and the visible text
        // stay the same.
        setAccessibleName(trKey(QStringLiteral("discover.mine.allFollows")));
        setFixedSize(kAllWidth, kChipBox);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-pixel outline on pixel centres, where antialiasing keeps
        // it sharp.
        const QRectF box = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
        p.setPen(QPen(withOpacity(t.divider(), 0.5), 1));
        p.setBrush(m_hovered ? withOpacity(t.scheme.onSurface, 0.05) : QColor(Qt::transparent));
        p.drawRoundedRect(box, 16, 16);
        Glyphs::paint(p, SettingsGlyph::chevronRight, QRectF(box.center().x() - 10, box.top() + 12, 20, 20),
                      t.onSurfaceVariant());
        const QFont f = TextStyles::font(TextStyles::Role::labelMedium, QFont::Bold);
        p.setFont(f);
        p.setPen(t.scheme.onSurface);
        p.drawText(QRectF(box.left(), box.top() + 36, box.width(), QFontMetricsF(f).height()),
                   Qt::AlignCenter, accessibleName());
        if (hasFocus()) {
            p.setPen(QPen(t.scheme.primary, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 15, 15);
        }
    }
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }

private:
    bool m_hovered = false;
};

// One followed show: its cover in a 2-pixel ring, drawn in the primary colour while it is the
// filter; the others dim while a filter is set.
class FollowChip : public QWidget
{
public:
    // Builds the chip in its settled state for the current filter. The effect belongs to the
    // cover, while the fade and the press timer are children of the chip, so all of them go when
    // the strip drops it.
    FollowChip(MineTimelineController *controller, const FaveItem &show, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_controller(controller)
        , m_showId(show.showId)
        , m_cover(new ShowCover(show.coverUrl, kChipCover, 14, true, this))
        , m_effect(new QGraphicsOpacityEffect(m_cover))
        , m_fade(new QPropertyAnimation(m_effect, "opacity", this))
        , m_press(new QTimer(this))
    {
        setObjectName(QStringLiteral("mine-follow-") + show.showId);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(show.title);
        setFixedSize(kChipBox, kChipBox);
        m_cover->setGeometry(2, 2, kChipCover, kChipCover);
        // The cover fills nearly the whole chip. Letting mouse events pass through it means press
        // and release both reach the handlers below.
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_cover->setGraphicsEffect(m_effect);
        m_fade->setDuration(150);
        const auto filter = controller->filterShowId();
        // Set directly, without a fade: chips are also built while scrolling, and one that comes
        // into view under a filter should already be dim.
        m_effect->setOpacity(filter && *filter != m_showId ? 0.45 : 1.0);
        // The timer tells a tap from a long press. If it fires before the release, the show opens
        // and m_longPressed is set; if the release comes first, the filter is toggled instead.
        m_press->setSingleShot(true);
        m_press->setInterval(MineFollowsStrip::kLongPressMs);
        connect(m_press, &QTimer::timeout, this, [this] {
            m_longPressed = true;
            openShowFromMaster(m_showId);
        });
        followTheme(this);
    }
    // Animates the dimming to the controller's filter.
    void follow(const std::optional<QString> &previous)
    {
        const auto filter = m_controller->filterShowId();
        // Both ends come from the filters, not from the opacity on screen. With the filter going
        // from show A to show B, A fades from 1.0 to 0.45, B from 0.45 to 1.0, and a third show
        // stays at 0.45.
        const double from = previous && *previous != m_showId ? 0.45 : 1.0;
        const double to = filter && *filter != m_showId ? 0.45 : 1.0;
        m_fade->stop();
        m_fade->setStartValue(from);
        m_fade->setEndValue(to);
        m_fade->start();
        // The fade repaints only the cover. The ring is drawn by the chip itself from the current
        // filter, so it needs its own update.
        update();
    }
    double opacity() const { return m_effect->opacity(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With no filter set the optional is empty and equals no show id, so no chip counts as
        // selected.
        const bool selected = m_controller->filterShowId() == m_showId;
        if (selected || hasFocus()) {
            p.setPen(QPen(selected ? t.scheme.primary : withOpacity(t.scheme.primary, 0.5), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 19, 19);
        }
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton) {
            m_longPressed = false;
            m_press->start();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Read before stop(), which would make the timer inactive. A timer that has already fired
        // is inactive too, so the release after a long press does not also toggle the filter.
        // Letting go outside the chip cancels the tap.
        const bool wasPending = m_press->isActive();
        m_press->stop();
        if (e->button() == Qt::LeftButton && wasPending && !m_longPressed &&
            rect().contains(e->position().toPoint()))
            m_controller->toggleShowFilter(m_showId);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // The keyboard toggles the filter at once and has no long press. Other keys go to the base
        // class so that parents can still handle them.
        if (isTapActivationKey(e))
            m_controller->toggleShowFilter(m_showId);
        else
            QWidget::keyPressEvent(e);
    }

private:
    MineTimelineController *m_controller;
    QString m_showId;
    ShowCover *m_cover;
    QGraphicsOpacityEffect *m_effect;
    QPropertyAnimation *m_fade;
    QTimer *m_press;
    bool m_longPressed = false;
};
} // namespace

// Builds the row and sizes it before any chip exists, then lets syncChips create the covers in
// view. Later scrolling and resizing go through the same two helpers.
MineFollowsStrip::MineFollowsStrip(MineTimelineController *controller, const QList<FaveItem> &shows,
                                   QWidget *parent)
    : QScrollArea(parent)
    , m_controller(controller)
    , m_shows(shows)
{
    setObjectName(QStringLiteral("mine-follows-strip"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // The row is as wide as every cover together; the covers are placed on it by index.
    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    m_all = new AllFollowsButton(m_row);
    setWidget(m_row);
    setWidgetResizable(false);
    // Room below the covers for the horizontal scroll bar.
    setFixedHeight(kChipBox + 16 + 12);
    placeRow();
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncChips(); });
    QPointer<MineFollowsStrip> self(this);
    // The listener is not told the old filter, so it is remembered here. It is replaced only after
    // the chips have read it, since they need it as the start of their fade.
    auto previous = std::make_shared<std::optional<QString>>(controller->filterShowId());
    controller->filterShowId.listen(this, [self, controller, previous] {
        if (!self)
            return;
        for (QWidget *chip : std::as_const(self->m_chips))
            static_cast<FollowChip *>(chip)->follow(*previous);
        *previous = controller->filterShowId();
    });
    syncChips();
}

// Holds just the covers built at the moment, not one for each followed show.
QList<QWidget *> MineFollowsStrip::chips() const
{
    return m_chips.values();
}

// Works from the index alone, so it also gives places for covers that are not built. Index 2 lies
// at kInsetX + 66 + 10 + 2 * 76, which is kInsetX + 228.
int MineFollowsStrip::chipLeft(int index) const
{
    return kInsetX + kAllWidth + kChipGap + index * (kChipBox + kChipGap);
}

int MineFollowsStrip::chipTop() const
{
    // Centred in the height the scroll bar leaves, as a row of the strip's height would be.
    return (m_row->height() - kChipBox) / 2;
}

// The width takes the place one past the last cover, drops that cover's trailing gap and adds the
// right inset. Three shows need 294 pixels plus both insets, unless the viewport is wider.
void MineFollowsStrip::placeRow()
{
    // At least the viewport's size, as a row laid out by the scroll area would be.
    m_row->setFixedSize(std::max(chipLeft(int(m_shows.size())) - kChipGap + kInsetX, viewport()->width()),
                        std::max(kChipBox + 2 * kStripPadY, viewport()->height()));
    m_all->move(kInsetX, chipTop());
    for (auto it = m_chips.cbegin(); it != m_chips.cend(); ++it)
        it.value()->move(chipLeft(it.key()), chipTop());
}

bool MineFollowsStrip::viewportEvent(QEvent *e)
{
    // The viewport changes with the strip and with its scroll bar showing or going.
    if (e->type() == QEvent::Resize) {
        // The row is sized first, so that the scroll range and the covers' places are up to date
        // when syncChips works out which are in view.
        placeRow();
        syncChips();
    }
    return QScrollArea::viewportEvent(e);
}

void MineFollowsStrip::syncChips()
{
    const int n = int(m_shows.size());
    // Without this the clamps below would get an upper bound of -1 under a lower bound of 0, which
    // std::clamp does not allow.
    if (n == 0)
        return;
    const int pitch = kChipBox + kChipGap;
    const int left = horizontalScrollBar()->value();
    // A strip not laid out yet counts as a phone's width, so its first covers exist at once.
    const int right = left + std::max(viewport()->width(), 420);
    // Dividing by the 76-pixel pitch turns a scroll offset into an index: 304 pixels past the
    // first cover is index 4, from which the overscan is taken. Offsets before the first cover are
    // clamped to 0.
    const int first = std::clamp((left - chipLeft(0)) / pitch - kOverscanChips, 0, n - 1);
    const int last = std::clamp((right - chipLeft(0)) / pitch + kOverscanChips, 0, n - 1);
    for (auto it = m_chips.begin(); it != m_chips.end();) {
        if (it.key() < first || it.key() > last) {
            // A cover that is pressed or focused may be leaving: it goes at the end of the turn.
            it.value()->hide();
            it.value()->deleteLater();
            // Once out of the map the chip gets no more filter changes, and scrolling back builds
            // a new one for this index.
            it = m_chips.erase(it);
        } else {
            ++it;
        }
    }
    bool added = false;
    for (int i = first; i <= last; ++i) {
        // Covers still in range are kept, and with them their focus and any fade under way.
        if (m_chips.contains(i))
            continue;
        auto *chip = new FollowChip(m_controller, m_shows[i], m_row);
        chip->move(chipLeft(i), chipTop());
        // A child added to a parent that is already visible stays hidden until it is shown.
        chip->show();
        m_chips.insert(i, chip);
        added = true;
    }
    if (added) {
        // Tab goes through the covers in their order, whichever were built first.
        QWidget *previous = m_all;
        for (QWidget *chip : std::as_const(m_chips)) {
            QWidget::setTabOrder(previous, chip);
            previous = chip;
        }
    }
}
