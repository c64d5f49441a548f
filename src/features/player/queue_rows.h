// The rows of the play-queue sheet as a list model, a painted delegate and a list view: a few
// thousand rows cost one model entry each, not a widget. A row shows the cover, a bold title of up
// to two lines, a subtitle, its play button and a badge or trailing glyph, with a thin progress
// line. Up-next rows reorder by their handle and slide towards their start to reveal Delete
// (mouse, touch and keyboard: Left opens, Right or Escape closes, Enter runs the focused part).
#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

struct QueueRow
{
    enum class Kind
    {
        episode,
        label,
        hint
    };
    enum class Trailing
    {
        none,
        handle,
        check
    };
    enum class BadgeTone
    {
        accent,
        muted
    };
    Kind kind = Kind::episode;
    QString key;
    QString title;
    QString subtitle;
    QString coverUrl;
    QString fallbackCoverUrl;
    std::optional<QString> badge;
    BadgeTone badgeTone = BadgeTone::accent;
    Trailing trailing = Trailing::none;
    std::optional<double> progress;
    bool live = false;
    bool dimmed = false;
    // The episode of the play button.
    QString showId;
    QString guid;
    // Up-next rows: position among the reorderable rows (0 for the first after the head).
    std::optional<int> upNextIndex;
    std::function<void()> onTap;
    std::function<void()> onPlay;
};

class QueueRowModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        KeyRole = Qt::UserRole + 1,
    };
    explicit QueueRowModel(QObject *parent = nullptr);
    void setRows(std::vector<QueueRow> rows);
    const std::vector<QueueRow> &rows() const { return m_rows; }
    const QueueRow &row(int index) const { return m_rows[size_t(index)]; }
    int indexOfKey(const QString &key) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The cover of a row as loaded so far; asks the image cache the first time.
    QImage cover(int index) const;
    // The row's unchanging parts (cover, texts, badge or glyph) painted at size, kept while the
    // rows, the theme and the cover stay.
    QPixmap layer(int index, const QSize &size, const QWidget *context) const;

private:
    std::vector<QueueRow> m_rows;
    QHash<QString, int> m_byKey;
    mutable QHash<QString, QImage> m_covers;
    mutable QHash<QString, bool> m_asked;
    mutable QCache<QString, QPixmap> m_layers{64};
};

class QueueRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 72;
    static constexpr int kLabelHeight = 36;
    static constexpr int kCover = 44;
    explicit QueueRowDelegate(QObject *parent = nullptr);
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Parts of a row in its box.
    static QRectF playRectFor(const QueueRow &r, const QRectF &row);
    static QRectF badgeRect(const QueueRow &r, const QRectF &row);
    static QRectF trailingRect(const QRectF &row);
};

class QueueListView : public QListView
{
    Q_OBJECT
public:
    // The share of a row's width the Delete pane takes.
    static constexpr double kPaneFraction = 0.26;
    static constexpr int kDragSlop = 8;

    explicit QueueListView(QWidget *parent = nullptr);
    QueueRowModel *rows() const { return m_model; }
    void setRows(std::vector<QueueRow> rows);
    // Up-next moves (from, to among the up-next rows) and deletions (up-next index).
    std::function<void(int from, int to)> onReorder;
    std::function<void(int index)> onDelete;

    // The list row of a key, or -1.
    int rowOfKey(const QString &key) const;
    QRect rowRect(int row) const;
    // The open row and how far it has slid (0 when closed).
    int openRow() const { return m_openRow; }
    double slideOffset(int row) const;
    // While a handle drag runs: the dragged row and where it would land among the up-next rows.
    std::optional<int> dragTarget() const { return m_dragTarget; }
    int draggedRow() const { return m_dragRow; }
    double dragDy() const { return m_dragDy; }
    // Where a dragged up-next row at from lands when it moved by dy: it takes a neighbour's place
    // once it covers more than half of that neighbour.
    static int reorderTarget(int from, double dy, int count, int rowHeight);
    void openRowAt(int row);
    void closeOpenRow(bool animate = true);
    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool event(QEvent *) override;
    void scrollContentsBy(int dx, int dy) override;
    void leaveEvent(QEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    friend class QueueRowDelegate;
    void animateOffset(double target);
    QRectF deleteRect(int row) const;
    void runDelete(int row);

    QueueRowModel *m_model;
    int m_openRow = -1;
    double m_offset = 0;
    QVariantAnimation *m_anim;
    // Press state.
    int m_pressRow = -1;
    QPoint m_pressPos;
    double m_pressOffset = 0;
    bool m_swiping = false;
    bool m_handlePress = false;
    int m_dragRow = -1;
    double m_dragDy = 0;
    std::optional<int> m_dragTarget;
    int m_hoverRow = -1;
    bool m_deleteFocused = false;
    bool m_paintingDragged = false;
};
