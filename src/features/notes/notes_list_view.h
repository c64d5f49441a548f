// The vocabulary tab's notes: every note of the signed-in user as cards, further pages loaded as
// the list nears its end, pull to refresh. A card opens its note in the tab's right pane on the wide
// layout (the open one marked) or in a sheet; a swipe deletes it.
#pragma once

#include "models/note_records.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class NoteController;
class PullToRefresh;
class QStackedLayout;
class VirtualRowList;
class AppErrorState;

class NotesListView : public QWidget
{
    Q_OBJECT
public:
    // How near its end the list asks for the next page.
    static constexpr int kLoadMoreDistance = 400;

    explicit NotesListView(int bottomInset = 24, QWidget *parent = nullptr);

    std::optional<QString> openId() const { return m_openId; }
    VirtualRowList *list() const { return m_list; }
    PullToRefresh *pull() const { return m_pull; }
    void open(const PodcastNote &note);
    void remove(const PodcastNote &note);

protected:
    void showEvent(QShowEvent *) override;

private:
    void scheduleRebuild();
    void rebuild();
    void markSelection();
    void onScrolled();

    NoteController *m_store;
    int m_bottomInset;
    std::optional<QString> m_openId;
    QStackedLayout *m_stack;
    QWidget *m_loading;
    QWidget *m_empty;
    QPointer<AppErrorState> m_error;
    VirtualRowList *m_list;
    PullToRefresh *m_pull;
    int rowHeight(int index, int width);

    QList<PodcastNote> m_shown;
    // Card heights by note id at m_heightsWidth: a page that arrives measures only its own notes.
    QHash<QString, int> m_heights;
    int m_heightsWidth = -1;
    bool m_shownHasMore = false;
    bool m_rebuildQueued = false;
    bool m_asked = false;
};
