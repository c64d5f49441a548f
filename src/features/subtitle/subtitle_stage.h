// The subtitle pane of the episode page. It shows exactly one face, chosen from observable state in
// this order: the sign-in prompt, the aligning face, the transcription faces (request, or the
// variant for shows that cannot be transcribed), the artwork with a loading ring or a retry chip,
// or the sentence list with the missing-translation hint above it. It loads nothing itself.
#pragma once

#include "models/now_playing.h"
#include "platform/observable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class SubtitleController;
class SubtitleList;
class ShowCover;

enum class SubtitleFace
{
    signIn,
    aligning,
    transcriptionRequest,
    transcriptionUnsupported,
    basic,
    rows
};

// A fully rounded pill with a small spinner and "Aligning subtitles…".
class AligningChip : public QWidget
{
    Q_OBJECT
public:
    explicit AligningChip(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
};

// The retry pill in the error colour; a tap anywhere runs onRetry.
class RetryChip : public QWidget
{
    Q_OBJECT
public:
    explicit RetryChip(std::function<void()> onRetry, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    std::function<void()> m_onRetry;
};

// The now-playing cover, centred, 160…320 px after 40/24 px margins, with an optional overlay near
// the bottom edge (the aligning chip, a loading ring or the retry chip).
class PlayerArtwork : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinSide = 160;
    static constexpr int kMaxSide = 320;

    // nowPlaying: the playback service's observable (may be null: no cover).
    explicit PlayerArtwork(qk::Rx<NowPlayingPtr> *nowPlaying, QWidget *overlay = nullptr,
                           QWidget *parent = nullptr);
    static int sideFor(QSize space);
    int side() const { return m_side; }

protected:
    void resizeEvent(QResizeEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void relayout();
    qk::Rx<NowPlayingPtr> *m_nowPlaying;
    QWidget *m_overlay;
    ShowCover *m_cover = nullptr;
    QString m_coverUrl;
    int m_side = 0;
};

// The one-line hint above the list when the shown mode wants a translation the episode lacks.
class DegradeHint : public QWidget
{
    Q_OBJECT
public:
    explicit DegradeHint(SubtitleController *controller, QWidget *parent = nullptr);
    bool triggering() const { return m_triggering; }
    void trigger();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QString text() const;
    bool linkShown() const;
    QRectF linkRect() const;

    QPointer<SubtitleController> m_controller;
    bool m_triggering = false;
    std::vector<qk::Worker> m_watchers;
};

class SubtitleStage : public QWidget
{
    Q_OBJECT
public:
    // nowPlaying: the playback service's observable of the episode it holds.
    SubtitleStage(qk::Rx<NowPlayingPtr> *nowPlaying, SubtitleController *controller,
                  QWidget *parent = nullptr);
    ~SubtitleStage() override;

    SubtitleFace face() const { return m_face; }
    SubtitleList *list() const { return m_list; }
    // The face the inputs choose now.
    SubtitleFace chooseFace() const;

private:
    void scheduleRebuild();
    void rebuild();

    qk::Rx<NowPlayingPtr> *m_nowPlaying;
    QPointer<SubtitleController> m_controller;
    SubtitleFace m_face = SubtitleFace::basic;
    bool m_built = false;
    bool m_rebuildQueued = false;
    QWidget *m_content = nullptr;
    SubtitleList *m_list = nullptr;
    DegradeHint *m_hint = nullptr;
    int m_basicKey = -1;
    std::vector<qk::Worker> m_watchers;
};
