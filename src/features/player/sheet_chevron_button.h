// The round chevron buttons under the player's sheet rulers (speed, sleep timer): a 44 px target
// with a 24 px chevron in the accent colour, dimmed while disabled. Tab reaches it; Enter and Space
// press it.
#pragma once

#include <QWidget>

#include <functional>

class SheetChevronButton : public QWidget
{
    Q_OBJECT
public:
    SheetChevronButton(bool right, std::function<void()> tap, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    bool m_right;
    std::function<void()> m_tap;
};
