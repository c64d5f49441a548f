// The controls the player's ruler sheets (speed, sleep timer) share: the ruler's pointer and key
// handling, and the round chevron buttons under it.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

// A horizontal ruler: a press and a move of 3 px or more start a drag; a release without a drag is
// a tap. It takes focus by Tab only, so a click leaves the arrows to the shortcuts; while it has
// focus the arrows step it, ahead of any shortcut.
class SheetRuler : public QWidget
{
    Q_OBJECT
public:
    explicit SheetRuler(QWidget *parent);
    bool dragging() const { return m_dragging; }

protected:
    virtual void dragTo(double x) = 0;
    virtual void dragEnded(double x) = 0;
    virtual void tapped(double x) = 0;
    // +1 for Right and Up, -1 for Left and Down.
    virtual void stepped(int direction) = 0;

    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool event(QEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    std::optional<double> m_pressX;
    bool m_dragging = false;
};

// A 44 px round target with a 24 px chevron in the accent colour, dimmed while disabled. Tab
// reaches it; Enter and Space press it.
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
