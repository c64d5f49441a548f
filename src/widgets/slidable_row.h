// A list row that slides towards its start to reveal an action pane at its end: dragged with the
// mouse or a finger, or opened from the keyboard (Left opens, Right and Escape close, Enter runs
// the focused action). A tap runs the row's tap action; press-and-hold and the context-menu
// gesture (right click, the Menu key) run its long-press action. Every later list uses it.
#pragma once

#include "widgets/glyphs/glyphs.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTimer;
class QVariantAnimation;

struct SlidableAction
{
    MediaGlyph icon;
    QString label;
    QColor background;
    QColor foreground;
    std::function<void()> onPressed;
};

class SlidableRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;
    static constexpr int kDragSlop = 8;

    SlidableRow(QWidget *content, QList<SlidableAction> actions, double paneFraction,
                QWidget *parent = nullptr);

    void setOnTap(std::function<void()> fn) { m_onTap = std::move(fn); }
    // Called with the global position of the gesture (the row's centre from the keyboard).
    void setOnLongPress(std::function<void(QPoint)> fn) { m_onLongPress = std::move(fn); }

    QWidget *content() const { return m_content; }
    double paneWidth() const { return width() * m_fraction; }
    double offset() const { return m_offset; }
    bool isOpen() const { return m_target > 0; }
    void open();
    void close(bool animate = true);
    // Closes every open row below ancestor (a list closes its rows when it scrolls).
    static void closeAllIn(QWidget *ancestor);
    // The action under a point of the row while the pane shows, or -1.
    int actionAt(const QPoint &pos) const;
    QSize sizeHint() const override;
    // The content's, so a squeezed list never folds a row to nothing.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setOffset(double offset);
    void animateTo(double target);
    void runAction(int index);
    QRectF actionRect(int index) const;

    QWidget *m_content;
    QList<SlidableAction> m_actions;
    double m_fraction;
    double m_offset = 0;
    double m_target = 0;
    std::function<void()> m_onTap;
    std::function<void(QPoint)> m_onLongPress;
    QVariantAnimation *m_anim;
    QTimer *m_holdTimer;
    QPoint m_pressPos;
    double m_pressOffset = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_held = false;
    int m_focusedAction = 0;
};
