// The cards below the due card: the overview ring with one row per group, the study calendar of up
// to 53 weeks with its tap bubble and legend, and the next seven days of reviews. They show what
// the words dashboard hands them; only the calendar keeps a state, the selected day.
#pragma once

#include "features/vocabulary/vocab_dashboard_rules.h"
#include "features/vocabulary/vocabulary_controller.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;

QColor vocabGroupColor(const QWidget *context, VocabGroup group);
QString vocabGroupLabel(VocabGroup group);

// The common card frame: a header row (title and trailing view) over a body.
class VocabDashboardCard : public QWidget
{
    Q_OBJECT
public:
    VocabDashboardCard(const QString &title, QWidget *trailing, QWidget *body, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// The trailing note of a card header: the smallest label style in the secondary colour.
QLabel *makeCardNote(const QString &text, QWidget *parent = nullptr);

class RingView : public QWidget
{
    Q_OBJECT
public:
    explicit RingView(QWidget *parent = nullptr);
    void setCounts(const QList<int> &counts);
    const QList<int> &counts() const { return m_counts; }
    QSize sizeHint() const override { return {112, 112}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<int> m_counts;
};

class VocabOverviewCard : public QWidget
{
    Q_OBJECT
public:
    using OpenList = std::function<void(std::optional<VocabGroup>)>;
    VocabOverviewCard(int newCount, int learningCount, int masteredCount, OpenList onOpenList,
                      QWidget *parent = nullptr);
    void setCounts(int newCount, int learningCount, int masteredCount);

private:
    void rebuildRest();
    OpenList m_onOpenList;
    int m_counts[3] = {0, 0, 0};
    RingView *m_ring;
    QLabel *m_total;
    QWidget *m_rest;
};

class CalendarGrid : public QWidget
{
    Q_OBJECT
public:
    explicit CalendarGrid(QWidget *parent = nullptr);
    void setActivity(const VocabActivity &activity, const QDate &today);
    int columns() const { return m_columns; }
    const QDate &today() const { return m_today; }
    std::optional<std::pair<int, int>> selected() const { return m_selected; }
    // A tap at a point of the cell area (its top-start corner is the origin).
    void tapCells(const QPointF &pos);
    QSize sizeHint() const override { return {200, VocabDashboardRules::kGridHeight}; }
    QSize minimumSizeHint() const override { return {40, VocabDashboardRules::kGridHeight}; }

Q_SIGNALS:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    void setColumns(int columns);
    VocabActivity m_activity;
    QDate m_today;
    int m_columns = 1;
    std::optional<std::pair<int, int>> m_selected;
    QWidget *m_todayCell;
    QWidget *m_tapArea;
};

class VocabActivityCalendarCard : public QWidget
{
    Q_OBJECT
public:
    VocabActivityCalendarCard(const VocabActivity &activity, const QDateTime &now, QWidget *parent = nullptr);
    void setActivity(const VocabActivity &activity, const QDateTime &now);
    CalendarGrid *grid() const { return m_grid; }
    QWidget *bubble() const;

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeBubble();
    VocabActivity m_activity;
    CalendarGrid *m_grid;
    QLabel *m_summary;
    class CalendarBubble *m_bubble;
    class CalendarPointer *m_pointer;
};

class DayPill : public QWidget
{
    Q_OBJECT
public:
    DayPill(const QDate &date, int count, bool today, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 70}; }
    QSize minimumSizeHint() const override { return {24, 70}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QDate m_date;
    int m_count;
    bool m_today;
};

class VocabReviewScheduleCard : public QWidget
{
    Q_OBJECT
public:
    VocabReviewScheduleCard(const QList<int> &counts, const QDateTime &now, QWidget *parent = nullptr);
    void setCounts(const QList<int> &counts, const QDateTime &now);

private:
    QWidget *m_row;
    QList<int> m_counts;
    QDate m_today;
};
