#include "features/player/mini_player.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/theme/podcast_tokens.h"
#include "features/main/player_expansion.h"
#include "features/player/pane_control_bar.h"
#include "features/player/player_glyphs.h"
#include "services/audio/audio_player_service.h"
#include "services/queue/play_queue_service.h"
#include "services/queue/temp_playlist_service.h"
#include "widgets/media_glyphs.h"
#include "widgets/view_theme.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

MiniPlayer::MiniPlayer(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mini-player"));
    setCursor(Qt::PointingHandCursor);
    followTheme(this);
    auto watch = [this](auto &rx) { m_watchers.push_back(rx.listen(this, [this] { refresh(); })); };
    if (auto *player = AudioPlayerService::to()) {
        watch(player->nowPlaying);
        watch(player->isPlaying);
        watch(player->duration);
        m_watchers.push_back(player->position.listen(this, [this] { update(); }));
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
    for (auto &w : m_watchers)
        w.cancel();
}

bool MiniPlayer::dragShrinks(double dx, std::optional<double> velocity)
{
    return dx >= kShrinkDistance || velocity.value_or(0) >= kShrinkVelocity;
}

bool MiniPlayer::isShrunk() const
{
    auto *shrink = MiniPlayerShrink::maybe();
    return shrink && shrink->shrunk.value();
}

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
    setAccessibleName(title);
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

QRectF MiniPlayer::barRect() const
{
    if (isShrunk())
        return QRectF(width() - kBarHeight, 0, kBarHeight, kBarHeight);
    return QRectF(0, 0, width(), kBarHeight);
}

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
    const double right = MiniPlayerShrink::maybe() ? shrinkRect().left() : b.right() - 8;
    return QRectF(right - 36, b.top() + 6, 36, 44);
}

QRectF MiniPlayer::playButtonRect() const
{
    if (isShrunk())
        return barRect();
    return QRectF(queueRect().left() - 40, barRect().top() + 6, 40, 44);
}

void MiniPlayer::paintEvent(QPaintEvent *)
{
    if (!m_playing && !m_parked)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    const PodcastTokens &t = theme.tokens;
    const QRectF bar = barRect().adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = bar.height() / 2;
    const bool playing = m_playing && AudioPlayerService::to()->isPlaying.value();
    // A translucent surface with a hairline edge, like the shell's glass.
    p.setPen(QPen(withOpacity(theme.divider(), 0.5), 0.5));
    p.setBrush(withOpacity(t.surface, 0.92));
    p.drawRoundedRect(bar, radius, radius);
    if (isShrunk()) {
        const QRectF ring = bar.adjusted(3, 3, -3, -3);
        p.setPen(QPen(withOpacity(t.accent, 0.18), 3.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        p.setPen(QPen(t.accent, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, 90 * 16, -int(progress() * 360 * 16));
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(t.accentTint, 1.0));
        p.drawEllipse(bar.center(), 20, 20);
        p.setBrush(QColor(0, 0, 0, 107));
        p.drawEllipse(bar.center(), 20, 20);
        paintMediaGlyph(p, playing ? MediaGlyph::pause : MediaGlyph::play,
                        QRectF(bar.center() - QPointF(10, 10), QSizeF(20, 20)), Qt::white);
        return;
    }
    // The cover: a tinted square with the show's initial stands in while images load.
    const QRectF cover(bar.left() + 8, bar.top() + 8, 40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(t.accentTint);
    p.drawRoundedRect(cover, 12, 12);
    paintMediaGlyph(p, MediaGlyph::antenna, cover.adjusted(10, 10, -10, -10), t.accent);
    QString title, show;
    if (m_playing) {
        const auto np = AudioPlayerService::to()->nowPlaying.value();
        title = np->title;
        show = np->showTitle.value_or(QString());
    } else {
        title = m_parked->title;
        show = m_parked->showTitle.value_or(QString());
    }
    const double textLeft = cover.right() + 10, textRight = playButtonRect().left() - 4;
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(theme.scheme.onSurface);
    const QFontMetricsF fm(f);
    const double textWidth = std::max(0.0, textRight - textLeft);
    const double titleTop = show.isEmpty() ? bar.center().y() - fm.height() / 2 : bar.top() + 10;
    p.drawText(QRectF(textLeft, titleTop, textWidth, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(title, Qt::ElideRight, textWidth));
    if (!show.isEmpty()) {
        QFont s = font();
        s.setPixelSize(11);
        p.setFont(s);
        p.setPen(theme.onSurfaceVariant());
        const QFontMetricsF sm(s);
        p.drawText(QRectF(textLeft, titleTop + fm.height() + 1, textWidth, sm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(show, Qt::ElideRight, textWidth));
    }
    const QRectF play = playButtonRect();
    paintMediaGlyph(p, playing ? MediaGlyph::pause : MediaGlyph::play,
                    QRectF(play.center() - QPointF(13, 13), QSizeF(26, 26)), t.accent);
    const QRectF queue = queueRect();
    paintPlayerGlyph(p, PlayerGlyph::list, QRectF(queue.center() - QPointF(10, 10), QSizeF(20, 20)),
                     theme.scheme.onSurface);
    if (MiniPlayerShrink::maybe()) {
        const QRectF s = shrinkRect();
        paintPlayerGlyph(p, PlayerGlyph::chevronRight, QRectF(s.center() - QPointF(8, 8), QSizeF(16, 16)),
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
    if (e->button() != Qt::LeftButton || !barRect().contains(e->position()))
        return e->ignore();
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
    if (m_dragging) {
        m_dragging = false;
        if (shrink && dragShrinks(m_dragDistance, m_velocity))
            shrink->shrink();
        return;
    }
    if (!barRect().contains(at))
        return;
    if (isShrunk()) {
        shrink->expand();
        return;
    }
    if (shrink && shrinkRect().contains(at)) {
        shrink->shrink();
        return;
    }
    if (queueRect().contains(at)) {
        if (auto &hook = PaneControlBar::queueSheetHook())
            hook(this);
        return;
    }
    if (m_playing) {
        if (playButtonRect().contains(at))
            (void)AudioPlayerService::to()->togglePlayPause();
        else
            AppNav::openNowPlaying();
        return;
    }
    resume();
}
