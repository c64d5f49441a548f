// The mini player over every tab: the playing episode, or the parked one it would resume (the
// playlist's current record while the playlist is active, else the queue head, else the
// playlist's record). Takes no space with neither. A rightward drag of 48 px or a fast flick
// shrinks every mini player to a round pill; a tap on the pill expands them again.
#pragma once

#include "models/playback_record.h"
#include "platform/observable.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class GlassSurface;
class MiniPlayerFace;
class MiniPlayerPillTop;
class QVariantAnimation;
class ShowCover;

class MiniPlayer : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kShrinkDistance = 48;
    static constexpr double kShrinkVelocity = 320;
    static constexpr int kBarHeight = 56;
    static constexpr int kShrinkMs = 220;

    explicit MiniPlayer(QWidget *parent = nullptr);
    ~MiniPlayer() override;

    // Whether a drag that ended after moving dx px (rightwards positive) at velocity px/s shrinks.
    static bool dragShrinks(double dx, std::optional<double> velocity);

    bool isPlayingBar() const { return m_playing; }
    const std::optional<PlaybackRecord> &parked() const { return m_parked; }
    bool isShrunk() const;
    double progress() const;
    QRectF playButtonRect() const;
    // 0 for the bar, 1 for the pill; in between while the change animates.
    double shrinkProgress() const { return m_shrinkT; }
    bool showsPause() const;
    GlassSurface *glass() const { return m_glass; }
    ShowCover *cover() const { return m_barCover; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    friend class MiniPlayerFace;
    void paintFace(QPainter &p, const QRectF &face);
    void layoutFace();
    QRectF progressRect() const;
    void refresh();
    void resume();
    QRectF barRect() const;
    QRectF queueRect() const;
    QRectF shrinkRect() const;

    bool m_playing = false;
    std::optional<PlaybackRecord> m_parked;
    bool m_fromPlaylist = false;
    std::optional<QPointF> m_pressAt;
    double m_dragDistance = 0;
    bool m_dragging = false;
    qint64 m_lastMoveMs = 0;
    double m_velocity = 0;
    std::vector<qk::Worker> m_watchers;
    double m_shrinkT = 0;
    QVariantAnimation *m_shrinkAnim = nullptr;
    GlassSurface *m_glass = nullptr;
    MiniPlayerFace *m_face = nullptr;
    ShowCover *m_barCover = nullptr;
    ShowCover *m_pillCover = nullptr;
    MiniPlayerPillTop *m_pillTop = nullptr;
};
