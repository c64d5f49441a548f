// The round play/pause button of episode rows and of the episode page. For the episode that is
// loaded in the player (the show id and guid pair) it pauses and resumes; for any other it runs
// the caller's play action.
#pragma once

#include "platform/observable.h"

#include <QWidget>

#include <functional>
#include <vector>

class EpisodePlayButton : public QWidget
{
    Q_OBJECT
public:
    EpisodePlayButton(const QString &showId, const QString &guid, std::function<void()> onPlay, int size,
                      int iconSize, QWidget *parent = nullptr);
    ~EpisodePlayButton() override;

    // Whether the glyph is pause (the episode is current and playing).
    bool showsPause() const { return m_pause; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void refresh();
    void activate();
    QString m_showId;
    QString m_guid;
    std::function<void()> m_onPlay;
    int m_size;
    int m_iconSize;
    bool m_pause = false;
    bool m_pressed = false;
    bool m_hovered = false;
    std::vector<qk::Worker> m_watchers;
};
