// The vocabulary tab: its root page with the words/notes switch, the sign-in invitation for
// guests, the words dashboard (due card and the dashboard cards) and the word list page with its
// group filter and rows that open a word or delete it with a swipe.
#pragma once

#include "features/vocabulary/vocabulary_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class PullToRefresh;
class QLabel;
class QScrollArea;
class QStackedLayout;
class VirtualRowList;
class VocabOverviewCard;
class VocabActivityCalendarCard;
class VocabReviewScheduleCard;

enum class VocabularySection
{
    words,
    notes
};

// The notes list of the page's notes section, registered by the note views. It gives null while the
// note store is not registered; then the words dashboard shows instead.
class VocabularyNotesSection
{
public:
    virtual ~VocabularyNotesSection() = default;
    virtual QWidget *create() = 0;
};

// Closes the page by removing the route that shows it from its navigator.
void closeOwnRoute(QWidget *page);

class VocabularyPage : public QWidget
{
    Q_OBJECT
public:
    explicit VocabularyPage(QWidget *parent = nullptr);
    // The tab root needs the vocabulary client registered.
    static bool canBuild();
    VocabularySection section() const { return m_section; }
    void selectSection(VocabularySection section);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void rebuildBody();
    VocabularySection m_section = VocabularySection::words;
    QWidget *m_switch;
    QWidget *m_bodyHost;
    QPointer<QWidget> m_body;
    qk::Worker m_sessionWatch;
};

class DueCard : public QWidget
{
    Q_OBJECT
public:
    DueCard(int dueCount, qint64 streak, std::function<void()> onReview, QWidget *parent = nullptr);
    void setData(int dueCount, qint64 streak);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void rebuild();
    int m_due = -1;
    qint64 m_streak = -1;
    std::function<void()> m_onReview;
};

class VocabDataView : public QWidget
{
    Q_OBJECT
public:
    explicit VocabDataView(QWidget *parent = nullptr);
    VocabularyController &store() const { return *m_store; }
    // The refresh a pull on the dashboard runs: a load of the store.
    qk::Future<void> refresh();
    PullToRefresh *pull() const { return m_pull; }

private:
    void scheduleRebuild();
    void rebuild();
    void openList(std::optional<VocabGroup> group);

    VocabularyController *m_store;
    QStackedLayout *m_stack;
    QWidget *m_loading;
    QPointer<QWidget> m_error;
    QScrollArea *m_scroll;
    DueCard *m_due;
    VocabOverviewCard *m_overview;
    VocabActivityCalendarCard *m_calendar;
    VocabReviewScheduleCard *m_schedule;
    PullToRefresh *m_pull;
    bool m_rebuildQueued = false;
};

class VocabListPage : public QWidget
{
    Q_OBJECT
public:
    explicit VocabListPage(QWidget *parent = nullptr);
    VirtualRowList *list() const { return m_list; }
    PullToRefresh *pull() const { return m_pull; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void scheduleRebuild();
    void rebuild();
    void openDetail(const VocabItemPtr &item);

    QWidget *m_backBar;
    QLabel *m_title;
    QStackedLayout *m_stack;
    QWidget *m_empty;
    VirtualRowList *m_list;
    QWidget *m_filterHeader;
    PullToRefresh *m_pull;
    VocabItemList m_shown;
    bool m_rebuildQueued = false;
};
