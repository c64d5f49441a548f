/*
 * Draws a round button whose glyph and action follow the shared audio player. Changes of the
 * playing episode or of the playing state lead to refresh, which caches whether to show pause and
 * repaints only when that changes. Mouse and keyboard input both end in activate, which asks the
 * player afresh whether this episode is current instead of relying on the cached glyph. Painting
 * goes through a shared cache keyed by the visual state.
 */
#include "features/player/episode_play_button.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "services/audio/audio_player_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/paint_cache.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

EpisodePlayButton::EpisodePlayButton(const QString &showId, const QString &guid, std::function<void()> onPlay,
                                     int size, int iconSize, QWidget *parent)
    : QWidget(parent)
    , m_showId(showId)
    , m_guid(guid)
    , m_onPlay(std::move(onPlay))
    , m_size(size)
    , m_iconSize(iconSize)
{
    setObjectName(QStringLiteral("episode-play-button"));
    setFixedSize(size, size);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    followTheme(this);
    // Without a player there is nothing to watch: the button keeps the play glyph and a tap goes
    // straight to m_onPlay.
    if (auto *player = AudioPlayerService::to()) {
        m_watchers.push_back(player->nowPlaying.listen(this, [this] { refresh(); }));
        m_watchers.push_back(player->isPlaying.listen(this, [this] { refresh(); }));
    }
    refresh();
}

EpisodePlayButton::~EpisodePlayButton()
{
    for (auto &w : m_watchers)
        w.cancel();
}

void EpisodePlayButton::refresh()
{
    auto *player = AudioPlayerService::to();
    const bool pause = player && player->isCurrent(m_showId, m_guid) && player->isPlaying.value();
    // The empty-name test lets the first call through. m_pause starts false, so for an episode
    // that is not playing nothing would differ and the accessible name would never be set.
    if (pause != m_pause || accessibleName().isEmpty()) {
        m_pause = pause;
        setAccessibleName(trKey(pause ? QStringLiteral("a11y.pause") : QStringLiteral("a11y.play")));
        update();
    }
}

void EpisodePlayButton::activate()
{
    auto *player = AudioPlayerService::to();
    // A current episode that is paused also comes here, so it resumes instead of starting again
    // through m_onPlay.
    if (player && player->isCurrent(m_showId, m_guid)) {
        (void)player->togglePlayPause();
        return;
    }
    if (m_onPlay)
        m_onPlay();
}

void EpisodePlayButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const PodcastTokens tokens = PodcastTokens::of(this);
    // Pressed wins over hover, and keyboard focus looks the same as hover.
    const double overlay = m_pressed ? 0.16 : (m_hovered || hasFocus()) ? 0.08 : 0;
    // The key must hold every value the drawing below uses; one left out would let a picture
    // cached for another state or theme be shown.
    const QString key = QStringLiteral("episode-play-%1-%2-%3-%4-%5-%6")
                            .arg(m_size)
                            .arg(m_iconSize)
                            .arg(m_pause)
                            .arg(overlay)
                            .arg(tokens.accentTint.rgba())
                            .arg(tokens.accent.rgba());
    PaintCache::draw(p, QPoint(0, 0), size(), key, [&](QPainter &painter, const QRectF &) {
        // Inset by half a pixel on each side: at size 40 the circle runs from 0.5 to 39.5, centred
        // on 20.
        const QRectF circle(0.5, 0.5, m_size - 1, m_size - 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.accentTint);
        painter.drawEllipse(circle);
        if (overlay > 0) {
            painter.setBrush(withOpacity(tokens.accent, overlay));
            painter.drawEllipse(circle);
        }
        const double g = m_iconSize;
        // The play triangle's weight sits left of its box; nudge it to look centred.
        const QPointF nudge(m_pause ? 0 : g * 0.06, 0);
        // With a button of 40 and an icon of 20 the pause glyph's box starts at (10, 10); the play
        // glyph's is nudged by 1.2 to (11.2, 10).
        Glyphs::paint(painter, m_pause ? MediaGlyph::pause : MediaGlyph::play,
                      QRectF(circle.center() - QPointF(g / 2, g / 2) + nudge, QSizeF(g, g)), tokens.accent);
    });
}

void EpisodePlayButton::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return e->ignore();
    m_pressed = true;
    update();
}

void EpisodePlayButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Releasing outside the button cancels the tap. The result is worked out before m_pressed is
    // cleared, and the action runs last, once the button's own state is settled.
    const bool tap = m_pressed && rect().contains(e->position().toPoint());
    m_pressed = false;
    update();
    if (tap)
        activate();
}

void EpisodePlayButton::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
        activate();
    else
        QWidget::keyPressEvent(e);
}

void EpisodePlayButton::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void EpisodePlayButton::leaveEvent(QEvent *)
{
    m_hovered = false;
    // Leaving also drops the press, so a release that arrives later does not count as a tap.
    m_pressed = false;
    update();
}
