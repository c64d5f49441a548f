// The sleep-timer popover: the end-of-episode switch, the time left on a running countdown, a
// minutes ruler from Off to 120 with tick labels, and 5-minute steps either way. A drag moves only
// the sheet's value; its release, a tap, a tick label or a step applies the value at once (0
// cancels both modes).
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QVariant>
#include <QWidget>

#include <vector>

class SettingsSwitch;
class SleepTimerRuler;
class SleepTimerService;

class SleepTimerSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr double kInset = 16;
    static constexpr int kStep = 5;
    static constexpr int kTicks[] = {0, 30, 60, 90, 120};

    explicit SleepTimerSheet(SleepTimerService &timer, QWidget *parent = nullptr);
    ~SleepTimerSheet() override;
    // Its fixed height, so a bottom sheet knows how high to rise (a widget without a layout hints
    // none).
    QSize sizeHint() const override { return {kWidth, minimumHeight()}; }

    int minutes() const { return m_minutes; }
    // The whole minutes under x on a ruler of width w.
    static int minutesAt(double x, double w);
    // "Pauses in 4:05"; empty while no countdown runs.
    QString remainingText() const;
    // "@minutes min", or "Off" at 0.
    static QString minutesLabel(int minutes);
    // Clamps, shows and applies.
    void select(int minutes);
    // Shows the minutes under x without applying them.
    void dragTo(double x);
    // Applies what the drag shows.
    void endDrag();

    QWidget *ruler() const;
    QWidget *decreaseButton() const { return m_decrease; }
    QWidget *increaseButton() const { return m_increase; }
    SettingsSwitch *endOfEpisodeSwitch() const { return m_switch; }
    QWidget *tickLabel(int index) const { return m_tickLabels[size_t(index)]; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void showMinutes(int minutes);
    void refresh();

    SleepTimerService &m_timer;
    int m_minutes = 0;
    SleepTimerRuler *m_ruler;
    SettingsSwitch *m_switch;
    QWidget *m_decrease;
    QWidget *m_increase;
    std::vector<QWidget *> m_tickLabels;
    std::vector<qk::Worker> m_watchers;
};

// Opens the sheet from context over the registered sleep timer; ready at once without one.
qk::Future<QVariant> showSleepTimerSheet(QWidget *context);
