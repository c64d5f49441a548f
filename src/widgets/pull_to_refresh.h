// Pull to refresh for any vertically scrolling list: dragging down or turning the wheel up past the
// top, or F5, starts the refresh; an indicator spins at the top until its future finishes. Only one
// refresh runs at a time.
#pragma once

#include "platform/future.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;
class AppSpinner;

class PullToRefresh : public QObject
{
    Q_OBJECT
public:
    // How far past the top a pull must reach before it refreshes.
    static constexpr double kTriggerDistance = 72;
    static constexpr double kIndicatorStroke = 2.5;

    PullToRefresh(QAbstractScrollArea *area, std::function<qk::Future<void>()> onRefresh);

    bool isRefreshing() const { return m_refreshing; }
    double pullDistance() const { return m_pull; }
    // Starts a refresh as a completed pull does.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool atTop() const;
    void setPull(double distance);
    void placeIndicator();
    void detach();

    // The parent: it outlives this.
    QAbstractScrollArea *m_area;
    QPointer<QWidget> m_viewport;
    std::function<qk::Future<void>()> m_onRefresh;
    AppSpinner *m_indicator;
    double m_pull = 0;
    bool m_refreshing = false;
    bool m_dragging = false;
    double m_dragStartY = 0;
    qint64 m_lastWheelMs = 0;
};
