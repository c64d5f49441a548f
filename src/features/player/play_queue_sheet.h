// The play-queue popover: three tabs over one painted row list, the play queue (its head, then the
// up-next rows that reorder and delete), the temporary playlist (its order and clearing, kept
// scrolled to its current episode) and the played history.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

#include "features/player/queue_rows.h"
class SegmentedControlBase;
class QVBoxLayout;

// The list glyph over a centred text; a tap runs onTap when set.
class EmptyHint : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyHint(const QString &text, std::function<void()> onTap = {}, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override { return {240, 160}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    QString m_text;
    std::function<void()> m_onTap;
};

class PlayQueuePanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr double kMaxHeightShare = 0.6;
    static constexpr int kAlignAttempts = 3;

    // close closes the sheet (after a row tap); maxHeight is 60 % of the window's height.
    PlayQueuePanel(std::function<void()> close, int maxHeight, QWidget *parent = nullptr);
    ~PlayQueuePanel() override;

    int tab() const { return m_tab; }
    void selectTab(int tab);
    // The current tab's list, or null while it shows a hint or a spinner.
    QueueListView *list() const { return m_list; }
    QWidget *tabContent() const { return m_content; }
    // Alignment passes run for the temporary playlist so far (tests watch the bound).
    int alignAttempts() const { return m_alignAttempts; }

    QSize sizeHint() const override;

private:
    void rebuild();
    void buildQueue();
    void buildTemp();
    void buildHistory();
    void scheduleAlign(int attempt);
    void align(int attempt);
    void setContent(QWidget *content, QueueListView *list);

    std::function<void()> m_close;
    int m_maxHeight;
    int m_tab = 0;
    SegmentedControlBase *m_tabs;
    QVBoxLayout *m_column;
    QPointer<QWidget> m_content;
    QPointer<QueueListView> m_list;
    int m_alignAttempts = 0;
    int m_alignGeneration = 0;
    bool m_rebuildQueued = false;
    std::vector<qk::Worker> m_watchers;
};

qk::Future<QVariant> showPlayQueueSheet(QWidget *context);
