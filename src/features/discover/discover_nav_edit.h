// The category editor "/discover/nav-edit": drag the visible categories into a new order, hide the
// ones not wanted and bring hidden ones back. Every change is stored at once through the
// arrangement service; closing saves nothing further.
#pragma once

#include "models/podcast_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QTimer;
class QScrollArea;

enum class ChipBadge
{
    none,
    add,
    remove
};

class DiscoverNavEditController : public QObject
{
    Q_OBJECT
public:
    static DiscoverNavEditController *to();
    // Each opening from the navigation helpers starts in view mode with a fresh controller.
    static DiscoverNavEditController *registerFresh();
    // The top-level route's page registers one only when none is registered.
    static DiscoverNavEditController *ensureRegistered();

    qk::Rx<bool> editMode{false};
    qk::Rx<std::optional<QString>> draggingId;

    QList<PodcastCategory> visible() const;
    QList<PodcastCategory> hidden() const;
    void toggleEditMode();
    qk::Future<void> hide(const QString &genreId);
    qk::Future<void> restore(const QString &genreId);
    qk::Future<void> moveOver(const QString &draggedId, const QString &targetId);
    void onDragStarted(const QString &genreId);
    void onDragEnded();
};

// Rows of four cells: width (available − 30) / 4, 10 apart in a row, 14 between rows.
struct ChipGridMetrics
{
    static constexpr double kChipHeight = 44;
    static constexpr double kColumnGap = 10;
    static constexpr double kRowGap = 14;
    static double cellWidth(double available) { return std::max(0.0, (available - 30) / 4); }
    static QRectF cellRect(int index, double available);
    static double height(int count);
};

// Paints one category chip: the card-surface box, its label scaled down to fit, and the badge.
void paintCategoryChip(QPainter &p, const QRectF &box, const QString &label, ChipBadge badge, bool fixed,
                       bool lifted, const QWidget *context);

// One chip grid drawn as a single widget, so a drag survives the grid's rebuilds while the order
// changes under the pointer.
class CategoryChipGrid : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    enum class Kind
    {
        // The library, the fixed category and the movable ones.
        visible,
        hidden
    };
    CategoryChipGrid(Kind kind, DiscoverNavEditController *controller, QWidget *parent = nullptr);

    struct Cell
    {
        QString genreId; // empty for the library
        QString label;
        bool fixed = false;
    };
    QList<Cell> cells() const;
    // The cell's box in this widget, none for an id it does not show.
    std::optional<QRectF> cellRect(const QString &genreId) const;
    bool isDragging() const { return m_drag.has_value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    int cellAt(const QPointF &pos) const;
    void startDrag(const QString &genreId, const QPointF &pos);
    void endDrag();
    Kind m_kind;
    QPointer<DiscoverNavEditController> m_controller;
    QTimer *m_longPress;
    struct Press
    {
        QString genreId;
        QPointF pos;
        QPointF grabOffset;
    };
    std::optional<Press> m_press;
    struct Drag
    {
        QString genreId;
        QPointF pos;
        QPointF grabOffset;
        QString lastTarget;
    };
    std::optional<Drag> m_drag;
};

class DiscoverNavEditPage : public QWidget
{
    Q_OBJECT
public:
    explicit DiscoverNavEditPage(QWidget *parent = nullptr);
    DiscoverNavEditController *controller() const { return m_controller; }
    CategoryChipGrid *visibleGrid() const { return m_visibleGrid; }
    CategoryChipGrid *hiddenGrid() const { return m_hiddenGrid; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();
    QPointer<DiscoverNavEditController> m_controller;
    CategoryChipGrid *m_visibleGrid;
    CategoryChipGrid *m_hiddenGrid;
    class QLabel *m_hint;
    class QPushButton *m_toggle;
    QLabel *m_hiddenEmpty;
    bool m_queued = false;
};
