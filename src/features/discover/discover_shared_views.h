// The small views every page that shows shows uses: a show's cover, a language-level badge, a
// section heading, a show row, and the layout rule of a grid of show tiles. They show what they
// are given and keep nothing.
#pragma once

#include "platform/future.h"
#include "widgets/cached_text.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

// A cover in a rounded square: the image from the image cache, scaled to cover the square, over a
// gradient placeholder that stays while it loads and when it fails. A fallback address (an
// episode's show cover) is drawn while the main one is missing or failed.
class ShowCover : public QWidget
{
    Q_OBJECT
public:
    ShowCover(const QString &coverUrl, double size, double radius, bool decodeAtSize,
              QWidget *parent = nullptr);

    void setCoverUrl(const QString &coverUrl, const QString &fallbackUrl = {});
    const QString &coverUrl() const { return m_urls[0]; }
    double coverSize() const { return m_size; }
    bool showsImage() const { return !m_images[0].isNull() || !m_images[1].isNull(); }
    // The decode size asked of the cache, when decoding at the displayed size.
    std::optional<QSize> requestedDecodeSize() const;
    // round(pixel ratio × size): the pixels a cover decoded at its displayed size has per side.
    static int decodePixels(double size, double devicePixelRatio);

    QSize sizeHint() const override { return {int(m_size), int(m_size)}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void request(int slot);
    QPixmap drawCover(const QImage &image, int px, qreal dpr) const;
    double m_size;
    double m_radius;
    bool m_decodeAtSize;
    QString m_urls[2];
    QImage m_images[2];
    // The cover as painted (cropped, scaled and rounded, or the placeholder), kept until what it
    // shows, its size or the pixel ratio changes.
    QPixmap m_scaled;
    qint64 m_scaledKey = -1;
    QRgb m_placeholderColors[2] = {0, 0};
    int m_generation = 0;
};

// Paints the placeholder: the accent gradient with the antenna glyph.
void paintCoverPlaceholder(QPainter &p, const QRectF &box, const QWidget *context);

class CefrBadge : public QWidget
{
    Q_OBJECT
public:
    explicit CefrBadge(const QString &level, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QFont badgeFont() const;
    QString m_text;
};

class DiscoverSectionHeader : public QWidget
{
    Q_OBJECT
public:
    explicit DiscoverSectionHeader(const QString &title, QWidget *parent = nullptr);
    static QFont headerFont();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_title;
};

class DiscoverShowRow : public QWidget
{
    Q_OBJECT
public:
    DiscoverShowRow(const QString &title, const QString &author, const QString &coverUrl,
                    const std::optional<QString> &cefrLevel, std::function<void()> onTap,
                    QWidget *parent = nullptr);
    CefrBadge *badge() const { return m_badge; }
    QSize sizeHint() const override { return {320, 54 + 2 * kVerticalPadding}; }

    static constexpr int kVerticalPadding = 10;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString m_title, m_author;
    CachedText::Line m_titleLine, m_authorLine;
    std::function<void()> m_onTap;
    ShowCover *m_cover;
    CefrBadge *m_badge = nullptr;
    bool m_hovered = false;
    bool m_pressed = false;
};

// The tiles of a show grid for an available width.
struct ShowGridLayout
{
    int columns = 1;
    double tileWidth = 0;
    double tileHeight = 0;
    double rowSpacing = 16;
    double columnSpacing = 14;
};
ShowGridLayout showGridDelegate(const QWidget *context, double width);
// The font of a grid tile's title (two lines of it are part of the tile's height).
QFont showGridTitleFont();

// One tile of a show grid.
struct ShowGridEntry
{
    QString showId;
    QString title;
    QString coverUrl;
};

// A vertically scrolling grid of show tiles (a square cover over a two-line title, with the hover
// highlight) laid out by the grid rule for the width less 20 on each side. A tap or Return on a tile
// calls onTap with its show id. Tiles are named keyPrefix + "-" + show id.
class ShowGridView : public QScrollArea
{
    Q_OBJECT
public:
    ShowGridView(QString keyPrefix, std::function<void(const QString &)> onTap, int bottomInset,
                 QWidget *parent = nullptr);
    void setEntries(const QList<ShowGridEntry> &entries);
    const QList<QWidget *> &tiles() const { return m_tiles; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void layoutGrid(bool force);
    QString m_keyPrefix;
    std::function<void(const QString &)> m_onTap;
    int m_bottomInset;
    QList<ShowGridEntry> m_entries;
    QWidget *m_grid;
    QList<QWidget *> m_tiles;
    int m_laidOutWidth = -1;
};
