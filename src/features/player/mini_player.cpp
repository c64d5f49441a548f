/*
 * Paints the playing or parked episode as a glass bar that collapses into a round pill, and turns
 * clicks on it into playback, navigation or shrinking. Changes in the watched services arrive at
 * refresh(), which works out what to show and calls layoutFace(); painting and hit testing then
 * derive their boxes from barRect(), so both follow the same geometry. Position updates skip that
 * path and repaint just the progress area. The wish for a pill is shared state in
 * MiniPlayerShrink, while m_shrinkT is this widget's own animated way towards it.
 */
#include "features/player/mini_player.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_shared_views.h"
#include "features/main/player_expansion.h"
#include "features/player/pane_control_bar.h"
#include "features/player/play_queue_sheet.h"
#include "services/audio/audio_player_service.h"
#include "services/queue/play_queue_service.h"
#include "services/queue/temp_playlist_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/shared_controls.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

// The bar's face inside its glass: the texts, the glyphs and the progress; the covers sit on it.
class MiniPlayerFace : public QWidget
{
public:
    explicit MiniPlayerFace(MiniPlayer *owner)
        : m_owner(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_owner->paintFace(p, QRectF(rect()));
    }

private:
    MiniPlayer *m_owner;
};

// The pill's dimmer over its cover, with the play or pause glyph.
class MiniPlayerPillTop : public QWidget
{
public:
    explicit MiniPlayerPillTop(MiniPlayer *owner, QWidget *parent)
        : QWidget(parent)
        , m_owner(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A fixed black scrim (not a theme colour): the glyph on it is white in both themes.
        p.setBrush(QColor(0, 0, 0, 107));
        p.drawEllipse(QRectF(rect()));
        Glyphs::paint(p, m_owner->showsPause() ? MediaGlyph::pause : MediaGlyph::play,
                      QRectF(QRectF(rect()).center() - QPointF(10, 10), QSizeF(20, 20)), Qt::white);
    }

private:
    MiniPlayer *m_owner;
};

MiniPlayer::MiniPlayer(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mini-player"));
    setCursor(Qt::PointingHandCursor);
    followTheme(this);
    m_face = new MiniPlayerFace(this);
    m_glass = new GlassSurface(m_face, kBarHeight / 2.0, this);
    // The glass and its children let the mouse through, so presses reach MiniPlayer itself and are
    // tested there against the rectangle helpers.
    m_glass->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The bar draws the glass's shadow itself: position updates then repaint only the line.
    m_glass->setCastsShadow(false);
    m_barCover = new ShowCover(QString(), 40, 12, true, m_face);
    m_barCover->setObjectName(QStringLiteral("mini-player-cover"));
    m_pillCover = new ShowCover(QString(), 40, 20, true, m_face);
    m_pillCover->setObjectName(QStringLiteral("mini-player-pill-cover"));
    m_pillTop = new MiniPlayerPillTop(this, m_face);
    m_barCover->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pillCover->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_shrinkAnim = new QVariantAnimation(this);
    m_shrinkAnim->setDuration(kShrinkMs);
    m_shrinkAnim->setEasingCurve(QEasingCurve::InOutCubic);
    // The bar's box, the visible cover and the fading all depend on m_shrinkT, so every animation
    // step lays the face out again.
    connect(m_shrinkAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shrinkT = v.toDouble();
        layoutFace();
    });
    // A bar created while the shared state is shrunk starts as a pill without animating: refresh()
    // below finds the value already at its target.
    m_shrinkT = isShrunk() ? 1 : 0;
    auto watch = [this](auto &rx) { m_watchers.push_back(rx.listen(this, [this] { refresh(); })); };
    if (auto *player = AudioPlayerService::to()) {
        watch(player->nowPlaying);
        watch(player->isPlaying);
        watch(player->duration);
        // A position update repaints only the progress line (or the pill's ring).
        m_watchers.push_back(player->position.listen(this, [this] {
            // A parked episode takes its progress from its record, so the player's position
            // matters only while something is playing.
            if (m_playing)
                m_glass->updateOverBackdrop(m_face, progressRect().toAlignedRect());
        }));
    }
    if (auto *queue = PlayQueueService::to())
        watch(queue->queueRevision);
    if (auto *playlist = TempPlaylistService::to())
        watch(playlist->playlist);
    if (auto *shrink = MiniPlayerShrink::maybe())
        watch(shrink->shrunk);
    refresh();
}

MiniPlayer::~MiniPlayer()
{
    // The listeners capture this and use the child widgets, so they are cancelled before the
    // members go away.
    for (auto &w : m_watchers)
        w.cancel();
}

// Either test is enough: 50 px at any speed passes the distance of 48, and 20 px at 400 px/s
// passes the speed of 320. A missing velocity counts as 0.
bool MiniPlayer::dragShrinks(double dx, std::optional<double> velocity)
{
    return dx >= kShrinkDistance || velocity.value_or(0) >= kShrinkVelocity;
}

// Without a MiniPlayerShrink the bar stays full size. A true result also means the pointer is not
// null, which mouseReleaseEvent() relies on when it calls expand().
bool MiniPlayer::isShrunk() const
{
    auto *shrink = MiniPlayerShrink::maybe();
    return shrink && shrink->shrunk.value();
}

// Works out the shown episode afresh on each call, clearing the parked record first so that an old
// one cannot linger once playback starts or its source empties.
void MiniPlayer::refresh()
{
    auto *player = AudioPlayerService::to();
    const bool wasShown = m_playing || m_parked;
    m_playing = player && player->nowPlaying.value();
    m_parked.reset();
    m_fromPlaylist = false;
    if (player && !m_playing) {
        std::optional<PlaybackRecord> head;
        if (auto *queue = PlayQueueService::to(); queue && !queue->queue.value().isEmpty())
            head = queue->queue.value().first();
        std::optional<PlaybackRecord> temp;
        auto *playlist = TempPlaylistService::to();
        if (playlist)
            temp = playlist->currentRecord();
        const bool active = playlist && playlist->isActive();
        // With A at the queue head and B as the playlist's record, an active playlist parks B, an
        // inactive one parks A, and an inactive one with an empty queue parks B. m_fromPlaylist
        // keeps the source, so that resume() asks the service the record came from.
        if (active && temp)
            m_parked = temp, m_fromPlaylist = true;
        else if (head)
            m_parked = head;
        else if (temp)
            m_parked = temp, m_fromPlaylist = true;
    }
    QString title;
    if (m_playing)
        title = player->nowPlaying.value()->title;
    else if (m_parked)
        title = m_parked->title;
    setAccessibleName(isShrunk() ? trKey(QStringLiteral("a11y.expandPlayer")) : title);
    QString cover;
    if (m_playing)
        cover = player->nowPlaying.value()->coverUrl.value_or(QString());
    else if (m_parked)
        cover = m_parked->coverUrl.value_or(QString());
    // Both covers are given the same URL, so comparing one is enough. The check spares them a
    // reset on refreshes that only concern play state or the queue.
    if (cover != m_barCover->coverUrl()) {
        m_barCover->setCoverUrl(cover);
        m_pillCover->setCoverUrl(cover);
    }
    const double target = isShrunk() ? 1 : 0;
    if (target != m_shrinkT && m_shrinkAnim->endValue().toDouble() != target) {
        m_shrinkAnim->stop();
        if (isVisible()) {
            m_shrinkAnim->setStartValue(m_shrinkT);
            m_shrinkAnim->setEndValue(target);
            m_shrinkAnim->start();
        } else {
            // Nothing is on screen to animate, so the value jumps and the layoutFace() below uses
            // it.
            m_shrinkT = target;
        }
    }
    layoutFace();
    // sizeHint() is empty with no episode, so the surrounding layout has to be told when one
    // appears or disappears.
    if (wasShown != (m_playing || m_parked)) {
        updateGeometry();
        if (parentWidget())
            parentWidget()->updateGeometry();
    }
    update();
}

QSize MiniPlayer::sizeHint() const
{
    if (!AudioPlayerService::to() || (!m_playing && !m_parked))
        return {0, 0};
    return {isShrunk() ? kBarHeight : 320, kBarHeight};
}

// The played fraction, 0 while the duration is unknown or zero, which also avoids a division by
// zero. 90 s into 360 s gives 0.25; a position past the end is held at 1.
double MiniPlayer::progress() const
{
    if (m_playing) {
        auto *player = AudioPlayerService::to();
        const qint64 d = player->duration.value().value_or(0);
        return d > 0 ? std::clamp(double(player->position.value()) / double(d), 0.0, 1.0) : 0.0;
    }
    if (m_parked && m_parked->durationMs.value_or(0) > 0)
        return std::clamp(double(m_parked->positionMs) / double(*m_parked->durationMs), 0.0, 1.0);
    return 0;
}

// For a width of 320 and m_shrinkT at 0.5, w is 320 - 264 × 0.5 = 188 and the left edge sits at
// 132.
QRectF MiniPlayer::barRect() const
{
    // Anchored at the right edge's centre: the bar collapses rightwards into the pill.
    const double w = width() + (kBarHeight - width()) * m_shrinkT;
    return QRectF(width() - w, 0, w, kBarHeight);
}

bool MiniPlayer::showsPause() const
{
    // m_playing is tested first because it is set only when refresh() found a player, and the call
    // after it needs one.
    return m_playing && AudioPlayerService::to()->isPlaying.value();
}

void MiniPlayer::layoutFace()
{
    const bool shown = m_playing || m_parked;
    m_glass->setVisible(shown);
    if (!shown)
        return;
    m_glass->setGeometry(barRect().toAlignedRect());
    m_face->setGeometry(m_glass->rect());
    // The covers swap at the same halfway point where paintFace() and progressRect() change form;
    // the three thresholds have to stay equal.
    const bool pill = m_shrinkT >= 0.5;
    m_barCover->setVisible(!pill);
    m_pillCover->setVisible(pill);
    m_pillTop->setVisible(pill);
    m_barCover->setGeometry(8, 8, 40, 40);
    // QRect::center() rounds down for even sizes: in a 56 px square it gives 27. Adding 1 gives
    // the true middle, 28, so the 40 px cover starts at 8 on both axes.
    const QPoint c = m_face->rect().center() + QPoint(1, 1);
    m_pillCover->setGeometry(c.x() - 20, c.y() - 20, 40, 40);
    m_pillTop->setGeometry(m_pillCover->geometry());
    m_face->update();
    // The shadow under the glass follows the bar.
    update();
}

void MiniPlayer::paintEvent(QPaintEvent *)
{
    if (!m_playing && !m_parked)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = barRect();
    paintSoftShadow(p, bar, bar.height() / 2,
                    withOpacity(QColor(0, 0, 0), ViewTheme::current().dark ? 0.40 : 0.18), QPointF(0, 10),
                    32);
}

void MiniPlayer::resizeEvent(QResizeEvent *)
{
    layoutFace();
}

// The controls are stacked from the right edge: in a 320 px bar this box starts at 276, the queue
// box at 240 and the play box at 200. Without a MiniPlayerShrink it is empty and contains no
// point.
QRectF MiniPlayer::shrinkRect() const
{
    if (!MiniPlayerShrink::maybe())
        return {};
    const QRectF b = barRect();
    return QRectF(b.right() - 8 - 36, b.top() + 6, 36, 44);
}

QRectF MiniPlayer::queueRect() const
{
    const QRectF b = barRect();
    // With no shrink control the queue button moves right into its place.
    const double right = MiniPlayerShrink::maybe() ? shrinkRect().left() : b.right() - 8;
    return QRectF(right - 36, b.top() + 6, 36, 44);
}

QRectF MiniPlayer::playButtonRect() const
{
    if (isShrunk())
        return barRect();
    return QRectF(queueRect().left() - 40, barRect().top() + 6, 40, 44);
}

void MiniPlayer::paintFace(QPainter &p, const QRectF &face)
{
    if (!m_playing && !m_parked)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    const PodcastTokens &t = theme.tokens;
    const QRectF bar = face;
    const double radius = bar.height() / 2;
    // One form fades out before the other fades in, both reaching zero at 0.5: the bar has half
    // opacity at 0.25 and the pill at 0.75.
    if (m_shrinkT >= 0.5) {
        p.setOpacity(std::clamp(m_shrinkT * 2 - 1, 0.0, 1.0));
        const QRectF ring = bar.adjusted(3, 3, -3, -3);
        p.setPen(QPen(withOpacity(t.accent, 0.18), 3.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        p.setPen(QPen(t.accent, 3.5, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree, starting at twelve o'clock, and negative spans run
        // clockwise. A progress of 0.25 spans -1440, a quarter turn.
        p.drawArc(ring, 90 * 16, -int(progress() * 360 * 16));
        return;
    }
    p.setOpacity(std::clamp(1 - m_shrinkT * 2, 0.0, 1.0));
    // Positions in the face's own coordinates: the face is the bar.
    const double dx = -barRect().left();
    QString title, show;
    if (m_playing) {
        const auto np = AudioPlayerService::to()->nowPlaying.value();
        title = np->title;
        show = np->showTitle.value_or(QString());
    } else {
        title = m_parked->title;
        show = m_parked->showTitle.value_or(QString());
    }
    const QRectF play = playButtonRect().translated(dx, 0);
    const double textLeft = bar.left() + 8 + 40 + 10, textRight = play.left() - 4;
    QFont f = TextStyles::chrome(TextStyles::Role::labelLarge, QFont::Bold);
    p.setFont(f);
    p.setPen(theme.scheme.onSurface);
    const QFontMetricsF fm(f);
    // While the bar is narrow the controls can reach past the start of the text, so the width is
    // kept from going negative.
    const double textWidth = std::max(0.0, textRight - textLeft);
    // A title without a show name is centred; otherwise it moves up to leave room for the second
    // line.
    const double titleTop = show.isEmpty() ? bar.center().y() - fm.height() / 2 : bar.top() + 10;
    p.drawText(QRectF(textLeft, titleTop, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(title, Qt::ElideRight, textWidth));
    if (!show.isEmpty()) {
        const QFont s = TextStyles::chrome(TextStyles::Role::labelSmall);
        p.setFont(s);
        p.setPen(theme.onSurfaceVariant());
        const QFontMetricsF sm(s);
        p.drawText(QRectF(textLeft, titleTop + fm.height() + 1, textWidth, sm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(show, Qt::ElideRight, textWidth));
    }
    Glyphs::paint(p, showsPause() ? MediaGlyph::pause : MediaGlyph::play,
                  QRectF(play.center() - QPointF(13, 13), QSizeF(26, 26)), t.accent);
    const QRectF queue = queueRect().translated(dx, 0);
    Glyphs::paint(p, PlayerGlyph::list, QRectF(queue.center() - QPointF(10, 10), QSizeF(20, 20)),
                  theme.scheme.onSurface);
    if (MiniPlayerShrink::maybe()) {
        const QRectF s = shrinkRect().translated(dx, 0);
        Glyphs::paint(p, PlayerGlyph::chevronRight, QRectF(s.center() - QPointF(8, 8), QSizeF(16, 16)),
                      theme.onSurfaceVariant());
    }
    // The progress line along the bottom, clipped to the bar's rounded shape.
    QPainterPath clip;
    clip.addRoundedRect(bar, radius, radius);
    p.setClipPath(clip);
    const QRectF line(bar.left(), bar.bottom() - 2, bar.width(), 2);
    p.fillRect(line, withOpacity(t.accent, 0.15));
    p.fillRect(QRectF(line.left(), line.top(), line.width() * progress(), 2), t.accent);
}

// The area a position update has to repaint: the whole face for the pill, whose ring runs around
// it, or a 3 px strip holding the 2 px line for the bar.
QRectF MiniPlayer::progressRect() const
{
    if (m_shrinkT >= 0.5)
        return QRectF(m_face->rect());
    return QRectF(0, kBarHeight - 3, m_face->width(), 3);
}

void MiniPlayer::resume()
{
    if (m_fromPlaylist) {
        if (auto *playlist = TempPlaylistService::to())
            (void)playlist->resumeParked();
    } else if (auto *queue = PlayQueueService::to()) {
        (void)queue->playAt(0);
    }
}

void MiniPlayer::mousePressEvent(QMouseEvent *e)
{
    // An ignored press goes on to the parent, so the emptied space beside the pill does not
    // swallow clicks.
    if (e->button() != Qt::LeftButton || !barRect().contains(e->position()))
        return e->ignore();
    // A set m_pressAt marks a press in progress; the move and release handlers do nothing without
    // it.
    m_pressAt = e->position();
    m_dragDistance = 0;
    m_dragging = false;
    m_velocity = 0;
    m_lastMoveMs = QDateTime::currentMSecsSinceEpoch();
}

void MiniPlayer::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_pressAt || isShrunk() || !MiniPlayerShrink::maybe())
        return;
    // dx is the step since the last move, because the distance so far is taken off. From a press
    // at 100, moves to 130 and 150 give 30 and 20, and m_dragDistance ends at 50. A 20 px step in
    // 16 ms makes the velocity 1250 px/s.
    const double dx = e->position().x() - m_pressAt->x() - m_dragDistance;
    if (!m_dragging && std::abs(e->position().x() - m_pressAt->x()) >= 8)
        m_dragging = true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now > m_lastMoveMs)
        m_velocity = dx * 1000.0 / double(now - m_lastMoveMs);
    m_lastMoveMs = now;
    m_dragDistance += dx;
}

void MiniPlayer::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_pressAt)
        return;
    const QPointF at = e->position();
    m_pressAt.reset();
    auto *shrink = MiniPlayerShrink::maybe();
    // Once a press has become a drag it never counts as a tap, even when it is too short to shrink
    // the bar.
    if (m_dragging) {
        m_dragging = false;
        if (shrink && dragShrinks(m_dragDistance, m_velocity))
            shrink->shrink();
        return;
    }
    if (!barRect().contains(at))
        return;
    // The pill is tested before the buttons because their rectangles still exist when shrunk; a
    // tap anywhere on it expands.
    if (isShrunk()) {
        shrink->expand();
        return;
    }
    if (shrink && shrinkRect().contains(at)) {
        shrink->shrink();
        return;
    }
    if (queueRect().contains(at)) {
        (void)showPlayQueueSheet(this);
        return;
    }
    // While playing, a tap beside the buttons opens the player page. A parked episode has no such
    // split: the rest of the bar resumes it.
    if (m_playing) {
        if (playButtonRect().contains(at))
            (void)AudioPlayerService::to()->togglePlayPause();
        else
            AppNav::openNowPlaying();
        return;
    }
    resume();
}
