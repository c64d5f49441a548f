// The hover, pressed and keyboard-focus states of a clickable view, and how every shared control
// draws them: a tint of the on-surface colour (5 % hovered, 10 % pressed) and a focus ring in the
// accent colour. The ring shows only for focus that came from the keyboard, as desktops do.
#pragma once

#include <QObject>
#include <QPushButton>
#include <QRectF>

class QPainter;
class QWidget;

class InteractionStates : public QObject
{
    Q_OBJECT
public:
    // Follows widget's events (the widget gets hover events) and repaints it on every change.
    explicit InteractionStates(QWidget *widget);

    // Under the pointer: content that scrolls under a still pointer gets no leave event, so the
    // pointer's place is checked too.
    bool hovered() const;
    bool pressed() const { return m_pressed; }
    bool focusVisible() const { return m_focusVisible; }

    // The tint of the current state within shape (nothing when idle).
    void paintTint(QPainter &p, const QRectF &shape, double radius) const;
    // The ring around shape when the focus is visible.
    void paintFocusRing(QPainter &p, const QRectF &shape, double radius) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void set(bool &flag, bool value);
    QWidget *m_widget;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_focusVisible = false;
};

// The tint and the ring, for views that keep their own state.
QColor interactionTint(bool hovered, bool pressed);
void paintFocusRing(QPainter &p, const QRectF &shape, double radius);
// Room a focus ring takes outside the shape it surrounds.
constexpr double kFocusRingOutset = 3;

// A full-width list row: its text on the page's background, with the shared states.
class AppRowButton : public QPushButton
{
    Q_OBJECT
public:
    explicit AppRowButton(const QString &text, QWidget *parent = nullptr);
    const InteractionStates *states() const { return m_states; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    InteractionStates *m_states;
};
