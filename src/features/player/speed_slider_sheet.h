// The speed popover: a drawn ruler from 0.5x to 2.0x in steps of 0.1, preset labels under it and
// slower/faster buttons. Every new value goes to the caller at once; there is no confirm button.
#pragma once

#include "platform/future.h"

#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

// 1 and 2 without decimals, any other speed in its shortest decimal form (0.5, 1.3).
QString trimSpeedLabel(double speed);

class SpeedRuler;

class SpeedSliderSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr double kInset = 16;

    SpeedSliderSheet(const QString &title, double defaultSpeed, std::function<void(double)> onChanged,
                     QWidget *parent = nullptr);
    // Its fixed height, so a bottom sheet knows how high to rise (a widget without a layout hints
    // none).
    QSize sizeHint() const override { return {kWidth, minimumHeight()}; }

    double speed() const { return m_speed; }
    std::optional<double> dragPosition() const { return m_dragPosition; }
    // The speed under x on a ruler of width w.
    static double positionAt(double x, double w);
    // Clamps and rounds value; reports it when it differs from the current speed.
    void setSpeed(double value, std::optional<double> dragPosition = std::nullopt);
    void dragTo(double x);
    void endDrag();
    QWidget *ruler() const;
    QWidget *slowerButton() const { return m_slower; }
    QWidget *fasterButton() const { return m_faster; }
    // The preset labels' boxes in sheet coordinates, for 0.5, 1, 1.5 and 2.
    QRectF presetRect(int index) const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void refresh();
    QString m_title;
    double m_speed;
    std::optional<double> m_dragPosition;
    std::function<void(double)> m_onChanged;
    SpeedRuler *m_ruler;
    QWidget *m_slower;
    QWidget *m_faster;
};

// Shows the sheet from context (a popover in the wide layout, a bottom sheet otherwise).
qk::Future<QVariant> showSpeedSliderSheet(QWidget *context, std::function<void(double)> onChanged,
                                          const QString &title, double defaultSpeed);
