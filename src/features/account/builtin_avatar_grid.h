// The built-in avatars of one gender: six age rows of five, and under the expanded cell's row the
// skin picker that selects an avatar. Tapping a cell only expands it; a skin circle selects.
#pragma once

#include "models/builtin_avatar.h"

#include <QScrollArea>

#include <optional>

class AvatarEditPageState;
class QVariantAnimation;

struct BuiltinAvatarGridState
{
    std::optional<BuiltinAvatarItem> expanded;
};

class BuiltinAvatarGrid : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 84;
    static constexpr int kPickerHeight = 88;
    static constexpr int kPickerAnimationMs = 200;
    static constexpr int kScrollDelayMs = 240;
    static constexpr int kScrollMs = 300;

    BuiltinAvatarGrid(BuiltinAvatarGender gender, AvatarEditPageState &page, QWidget *parent = nullptr);

    BuiltinAvatarGender gender() const { return m_gender; }
    const BuiltinAvatarGridState &state() const { return m_state; }
    // Expands the cell, or collapses the grid when it is the expanded one.
    void tapCell(const BuiltinAvatarItem &item);
    // Where things are inside the scrolled content; the skin circles stand under the picker's row.
    QRect cellRect(const BuiltinAvatarItem &item) const;
    QRect skinCircleRect(BuiltinAvatarSkin skin) const;
    int rowTop(BuiltinAvatarAge age) const;
    // The picker's height as animated now (0 when closed).
    int pickerHeight() const { return m_pickerHeight; }
    QWidget *content() const { return widget(); }

    // The content's paint and hit test (builtin_avatar_grid.cpp).
    void paintContent(QPainter &p, const QRect &exposed);
    void tapAt(const QPoint &point);
    void hoverAt(const std::optional<QPoint> &point);

Q_SIGNALS:
    void expandedChanged();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    int cellDiameter() const;
    void setPickerHeight(int height);
    void relayout();

    BuiltinAvatarGender m_gender;
    AvatarEditPageState &m_page;
    QList<BuiltinAvatarItem> m_items;
    BuiltinAvatarGridState m_state;
    // The row the picker stands under: the expanded one, or the one it is closing under.
    std::optional<BuiltinAvatarItem> m_pickerRow;
    int m_pickerHeight = 0;
    std::optional<QPoint> m_hover;
    QVariantAnimation *m_picker;
    int m_scrollTicket = 0;
};

// Two grids side by side, female then male; a horizontal mouse drag or wheel turns the page.
class AvatarGenderPager : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPageMs = 260;

    AvatarGenderPager(AvatarEditPageState &page, QWidget *parent = nullptr);
    int currentPage() const { return m_current; }
    void setCurrentPage(int page, bool animated = true);
    BuiltinAvatarGrid *grid(int page) const { return m_grids[page]; }

Q_SIGNALS:
    void currentPageChanged(int page);

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placePages();
    void animateTo(double offset);

    BuiltinAvatarGrid *m_grids[2];
    int m_current = 0;
    double m_offset = 0; // in page widths: 0 shows female, 1 male
    QVariantAnimation *m_slide;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    double m_dragStartOffset = 0;
    int m_wheelAccumulated = 0;
};
