// The player's transport bar along the bottom of the episode page: seek slider with the elapsed
// and total time, play/pause, skips by the stored intervals, speed, queue and a set of extras that
// can be shown or hidden. It shows only while its episode (show id and guid) is the loaded one.
// One row in the wide layout from 760 px, else a slider row over a row of equal slots.
#pragma once

#include "platform/observable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class BarIcon;
class SeekSlider;

class PaneControlBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kOneRowMinWidth = 760;
    static constexpr int kSlotRowMaxWidth = 440;

    PaneControlBar(const QString &showId, const QString &guid, QWidget *trailing = nullptr,
                   QWidget *parent = nullptr);
    ~PaneControlBar() override;

    bool isShown() const { return m_shown; }
    bool isOneRow() const { return m_oneRow; }
    double slotWidth() const { return m_slotWidth; }
    int slotCount() const;
    std::optional<double> dragValue() const { return m_dragValue; }
    bool wideExtrasShown() const { return m_wideExtras; }
    bool compactExtrasShown() const { return m_compactExtras; }
    // The time text as shown.
    QString timeText() const;
    // The slider value 0..1 as shown.
    double sliderValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;

private:
    friend class SeekSlider;
    void refresh();
    void relayout();
    int heightFor(bool oneRow) const;
    bool wantsOneRow(int width) const;
    void dragTo(double value);
    void release(double value);
    void toggleExtras();
    qint64 durationMs() const;
    QFont timeFont() const;
    QString timeSample() const;
    BarIcon *addIcon(const QString &key,
                     std::function<void(QPainter &, const QRectF &, const QColor &)> paint,
                     std::function<void()> tap, int w = 38, int h = 44);

    QString m_showId;
    QString m_guid;
    QPointer<QWidget> m_trailing;
    std::optional<double> m_dragValue;
    bool m_wideExtras = false;
    bool m_compactExtras = true;
    bool m_shown = false;
    bool m_oneRow = false;
    double m_slotWidth = 0;
    QRectF m_timeRect;
    std::vector<double> m_dividers;

    SeekSlider *m_slider = nullptr;
    BarIcon *m_playPause = nullptr;
    BarIcon *m_back = nullptr;
    BarIcon *m_forward = nullptr;
    BarIcon *m_speed = nullptr;
    BarIcon *m_loop = nullptr;
    BarIcon *m_queue = nullptr;
    BarIcon *m_more = nullptr;
    std::vector<BarIcon *> m_extras;
    std::vector<qk::Worker> m_watchers;
};
