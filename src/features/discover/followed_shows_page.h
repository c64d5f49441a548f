// Every show the user follows as a grid of covers, sorted by follow date or by the newest episode.
// Pushed as "/followed-shows" it has a back bar; as the wide layout's right-pane root it has none.
// The follows and their loading state belong to the library's timeline controller, so the grid fills
// in and reorders as the feed queue merges episodes.
#pragma once

#include "models/note_records.h"

#include <QWidget>

#include <memory>

class MineTimelineController;
class QAbstractButton;
class QStackedWidget;

class FollowedShowsPage : public QWidget
{
    Q_OBJECT
public:
    explicit FollowedShowsPage(bool isPaneRoot, QWidget *parent = nullptr);
    ~FollowedShowsPage() override;

    bool isPaneRoot() const { return m_isPaneRoot; }
    bool sortByUpdate() const { return m_sortByUpdate; }
    void toggleSort();
    // The shows the grid shows now: minor mode applied, in the current order.
    QList<FaveItem> shownShows() const;
    QAbstractButton *sortToggle() const { return m_sort; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void scheduleRebuild();
    void rebuild();
    void restyleSort();

    bool m_isPaneRoot;
    bool m_sortByUpdate = false;
    bool m_queued = false;
    MineTimelineController *m_controller;
    QAbstractButton *m_sort;
    QStackedWidget *m_body;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
