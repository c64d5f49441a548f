/*
 * Paints the covers, level badges, section headers, show rows and cover grid used by the discover
 * views. ShowCover asks the image cache for up to two addresses, shows a gradient placeholder
 * until an image is there, and keeps the drawn result as a pixmap. Rows and grid tiles embed a
 * ShowCover and pass taps to callbacks given at construction. ShowGridView works out its columns
 * from the viewport width and rebuilds its tiles whenever the width or the entries change. Text is
 * measured and drawn with the same font functions, so the computed sizes fit what is painted.
 */
#include "features/discover/discover_shared_views.h"

#include "app/theme/podcast_tokens.h"
#include "services/image/network_image_cache.h"
#include "widgets/cached_text.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/shared_controls.h"
#include "widgets/tappable.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <cmath>
#include <functional>

namespace {
// The glyph on the placeholder is white on every palette, like text on the accent.
const QColor kOnCoverGlyph(255, 255, 255);
constexpr double kPlaceholderGlyph = 22;
} // namespace

// ---- ShowCover ----

ShowCover::ShowCover(const QString &coverUrl, double size, double radius, bool decodeAtSize, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_radius(radius)
    , m_decodeAtSize(decodeAtSize)
{
    setObjectName(QStringLiteral("show-cover"));
    // Rounded up so that a fractional size is not cut off: 100.5 gives a 101 pixel widget, while
    // painting still uses 100.5.
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    followTheme(this);
    // Comes after the members are set, because the request derives its decode size from m_size and
    // m_decodeAtSize.
    setCoverUrl(coverUrl);
}

// Logical size to device pixels, rounded to nearest: 54 at a ratio of 1.25 is 67.5, so 68.
int ShowCover::decodePixels(double size, double devicePixelRatio)
{
    return int(std::lround(devicePixelRatio * size));
}

std::optional<QSize> ShowCover::requestedDecodeSize() const
{
    if (!m_decodeAtSize)
        return std::nullopt;
    const int px = decodePixels(m_size, devicePixelRatioF());
    return QSize(px, px);
}

void ShowCover::setCoverUrl(const QString &coverUrl, const QString &fallbackUrl)
{
    // Repeating the same pair keeps the loaded images and starts no new request.
    if (coverUrl == m_urls[0] && fallbackUrl == m_urls[1] && m_generation > 0)
        return;
    // Marks loads still under way as outdated; their results are dropped in request.
    ++m_generation;
    m_urls[0] = coverUrl;
    m_urls[1] = fallbackUrl;
    // Both slots are emptied so that the previous show's cover is not painted while the new one
    // loads.
    m_images[0] = m_images[1] = QImage();
    m_scaledKey = -1;
    // Both addresses are requested at once instead of trying the fallback after a failure.
    // Painting prefers slot 0, so a fallback that arrives first is shown until the main cover
    // replaces it.
    request(0);
    request(1);
    update();
}

void ShowCover::request(int slot)
{
    const QString url = m_urls[slot];
    // Nothing is fetched for an empty or non-web address: the placeholder is the whole view.
    if (url.isEmpty() || !NetworkImageCache::isFetchable(url))
        return;
    auto &cache = NetworkImageCache::instance();
    const auto size = requestedDecodeSize();
    // A cached image is stored without a repaint here, since setCoverUrl calls update after both
    // requests.
    if (auto hit = cache.cached(url, size)) {
        m_images[slot] = *hit;
        return;
    }
    QPointer<ShowCover> self(this);
    const int generation = m_generation;
    const auto image = cache.load(url, size);
    image.onFinished([self, image, slot, generation] {
        // The load can outlive the widget or its address. If address A is requested in generation
        // 1 and B in generation 2, a late A is ignored. A failed load leaves the slot null, so
        // painting uses the other slot or the placeholder.
        if (!self || self->m_generation != generation || image.hasError())
            return;
        self->m_images[slot] = image.result();
        self->m_scaledKey = -1;
        self->update();
    });
}

void paintCoverPlaceholder(QPainter &p, const QRectF &box, const QWidget *context)
{
    const PodcastTokens tokens = PodcastTokens::of(context);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, tokens.accentLight);
    gradient.setColorAt(1, tokens.accent);
    p.fillRect(box, gradient);
    // The glyph shrinks only in small boxes: a 30 wide box gets 18, and from about 37 upwards it
    // stays at 22.
    const double g = std::min(kPlaceholderGlyph, box.width() * 0.6);
    Glyphs::paint(p, MediaGlyph::antenna, QRectF(box.center() - QPointF(g / 2, g / 2), QSizeF(g, g)),
                  kOnCoverGlyph);
}

// Draws in device pixels on a px by px pixmap and sets the pixel ratio only once the painter has
// ended; set earlier, it would scale all the coordinates below.
QPixmap ShowCover::drawCover(const QImage &image, int px, qreal dpr) const
{
    QPixmap cover(px, px);
    cover.fill(Qt::transparent);
    QPainter c(&cover);
    c.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The logical radius is scaled along: 13 on a 54 cover becomes 26 when px is 108.
    clip.addRoundedRect(QRectF(0, 0, px, px), m_radius * px / m_size, m_radius * px / m_size);
    c.setClipPath(clip);
    if (image.isNull()) {
        // Back to logical units, so the glyph limit in paintCoverPlaceholder applies to the size
        // seen on screen.
        c.scale(px / m_size, px / m_size);
        paintCoverPlaceholder(c, QRectF(0, 0, m_size, m_size), this);
    } else {
        // Fills the square and crops the longer side evenly: a 300 by 200 image at px 100 scales
        // to 150 by 100, and the middle 100 columns are drawn from x 25.
        const QImage scaled = image.scaled(px, px, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        c.drawImage(QPointF(0, 0), scaled,
                    QRectF((scaled.width() - px) / 2, (scaled.height() - px) / 2, px, px));
    }
    c.end();
    cover.setDevicePixelRatio(dpr);
    return cover;
}

void ShowCover::paintEvent(QPaintEvent *)
{
    const QImage &image = !m_images[0].isNull() ? m_images[0] : m_images[1];
    const qreal dpr = devicePixelRatioF();
    const int px = decodePixels(m_size, dpr);
    const PodcastTokens tokens = PodcastTokens::of(this);
    const QRgb colors[2] = {tokens.accentLight.rgba(), tokens.accent.rgba()};
    const bool placeholder = image.isNull();
    // A list scrolling repaints its covers every frame: each is drawn once into a pixmap, and every
    // placeholder of one size and palette is the same pixmap.
    const qint64 key =
        placeholder ? (qint64(px) << 1) | 1 : (qint64(image.cacheKey()) << 1) ^ (qint64(px) << 33);
    // Only the placeholder depends on the palette, so a theme change leaves the pixmaps of real
    // covers in use.
    if (key != m_scaledKey ||
        (placeholder && (colors[0] != m_placeholderColors[0] || colors[1] != m_placeholderColors[1]))) {
        if (placeholder) {
            // The name holds each value that shapes the pixmap, its pixel ratio included. A new
            // input to the placeholder's drawing has to be added here, or covers would share a
            // wrong pixmap.
            const QString shared = QStringLiteral("show-cover-placeholder:%1:%2:%3:%4:%5")
                                       .arg(px)
                                       .arg(m_radius / m_size)
                                       .arg(dpr)
                                       .arg(colors[0])
                                       .arg(colors[1]);
            // The shared cache may drop entries at any time; m_scaled holds its own reference and
            // stays valid.
            if (!QPixmapCache::find(shared, &m_scaled)) {
                m_scaled = drawCover(image, px, dpr);
                QPixmapCache::insert(shared, m_scaled);
            }
        } else {
            m_scaled = drawCover(image, px, dpr);
        }
        m_scaledKey = key;
        m_placeholderColors[0] = colors[0];
        m_placeholderColors[1] = colors[1];
    }
    QPainter p(this);
    p.drawPixmap(QRectF(0, 0, m_size, m_size), m_scaled, QRectF(m_scaled.rect()));
}

// ---- CefrBadge ----

CefrBadge::CefrBadge(const QString &level, QWidget *parent)
    : QWidget(parent)
    , m_text(level.toUpper())
{
    setObjectName(QStringLiteral("cefr-badge"));
    // The size is fixed once, from the upper-cased text; a later change of the application font
    // does not resize the badge.
    setFixedSize(sizeHint());
    followTheme(this);
}

QFont CefrBadge::badgeFont() const
{
    QFont f = QApplication::font();
    f.setPixelSize(10);
    f.setWeight(QFont::ExtraBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return f;
}

QSize CefrBadge::sizeHint() const
{
    const QFontMetrics fm(badgeFont());
    // Leaves 6 on the left and right and 2 above and below the text.
    return {fm.horizontalAdvance(m_text) + 12, fm.height() + 4};
}

void CefrBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PodcastTokens tokens = PodcastTokens::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(tokens.accentTint);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    p.setFont(badgeFont());
    p.setPen(tokens.accentStrong);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

// ---- DiscoverSectionHeader ----

DiscoverSectionHeader::DiscoverSectionHeader(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    setObjectName(QStringLiteral("discover-section-header"));
    // The height stays at the size hint while the width follows the layout; a title that no longer
    // fits is elided in paintEvent.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followTheme(this);
}

QFont DiscoverSectionHeader::headerFont()
{
    QFont f = TextStyles::font(TextStyles::Role::titleLarge, QFont::ExtraBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    return f;
}

QSize DiscoverSectionHeader::sizeHint() const
{
    const QFontMetrics fm(headerFont());
    return {fm.horizontalAdvance(m_title), fm.height()};
}

void DiscoverSectionHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(headerFont());
    p.setPen(ViewTheme::current().scheme.onSurface);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(headerFont()).elidedText(m_title, Qt::ElideRight, width()));
}

// ---- DiscoverShowRow ----

DiscoverShowRow::DiscoverShowRow(const QString &title, const QString &author, const QString &coverUrl,
                                 const std::optional<QString> &cefrLevel, std::function<void()> onTap,
                                 QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_author(author)
    , m_onTap(std::move(onTap))
    , m_cover(new ShowCover(coverUrl, 54, 13, false, this))
{
    // ShowRowCard replaces this name with the row's key.
    setObjectName(QStringLiteral("discover-show-row"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (cefrLevel)
        m_badge = new CefrBadge(*cefrLevel, this);
    followTheme(this);
}

void DiscoverShowRow::resizeEvent(QResizeEvent *)
{
    m_cover->move(0, (height() - 54) / 2);
    // Flush with the right edge and centred vertically; paintEvent keeps the text clear of it.
    if (m_badge)
        m_badge->move(width() - m_badge->width(), (height() - m_badge->height()) / 2);
}

void DiscoverShowRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const ViewTheme theme = ViewTheme::current();
    // A press tints at 10 percent, hover or keyboard focus at 5.
    if (m_hovered || m_pressed || hasFocus())
        p.fillRect(rect(), withOpacity(theme.scheme.onSurface, m_pressed ? 0.10 : 0.05));
    const int left = 54 + 12;
    const int right = m_badge ? m_badge->width() + 10 : 0;
    // Text starts at 66, after the 54 cover and a 12 gap. In a 360 wide row with a 30 wide badge
    // it gets 360 - 66 - 40 = 254; the lower bound of 0 covers rows narrower than that.
    const int w = std::max(0, width() - left - right);
    const QFont titleFont = TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold);
    const QFont authorFont = TextStyles::font(TextStyles::Role::bodySmall);
    const QFontMetrics tm(titleFont), am(authorFont);
    const int total = tm.height() + 2 + am.height();
    // Both lines are centred as one block: heights of 18 and 15 with the 2 gap make 35, so a 70
    // high row starts them at 17.
    const int top = (height() - total) / 2;
    p.setPen(theme.scheme.onSurface);
    m_titleLine.draw(p, QRect(left, top, w, tm.height()), titleFont, m_title);
    p.setPen(theme.onSurfaceVariant());
    m_authorLine.draw(p, QRect(left, top + tm.height() + 2, w, am.height()), authorFont, m_author);
}

void DiscoverShowRow::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
}

void DiscoverShowRow::mouseReleaseEvent(QMouseEvent *e)
{
    // A tap needs a left press on this row and a release inside it; sliding off before letting go
    // cancels it.
    const bool tap = m_pressed && rect().contains(e->position().toPoint());
    m_pressed = false;
    update();
    // Runs last, so no member is touched after a callback that may tear down the view.
    if (tap && m_onTap)
        m_onTap();
}

void DiscoverShowRow::keyPressEvent(QKeyEvent *e)
{
    // Other keys go to the base class, which lets them travel on to the parent.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && m_onTap)
        m_onTap();
    else
        QWidget::keyPressEvent(e);
}

void DiscoverShowRow::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void DiscoverShowRow::leaveEvent(QEvent *)
{
    m_hovered = false;
    // Also drops a pending press, so a release that follows is not taken for a tap.
    m_pressed = false;
    update();
}

// ---- the show grid ----

QFont showGridTitleFont()
{
    return TextStyles::font(TextStyles::Role::labelLarge, QFont::Bold);
}

ShowGridLayout showGridDelegate(const QWidget *context, double width)
{
    Q_UNUSED(context)
    ShowGridLayout g;
    constexpr double kMaxTile = 150;
    // Rounding up favours more, narrower tiles. If the spacing were 16, a width of 334 would give
    // 334 / 166 = 2.01, so 3 columns of about 100.7, while 332 gives exactly 2 columns of 158; a
    // tile can thus be a little wider than kMaxTile. At least one column keeps the divisions here
    // and in layoutGrid valid at zero or negative width.
    g.columns = std::max(1, int(std::ceil(width / (kMaxTile + g.columnSpacing))));
    g.tileWidth = (width - (g.columns - 1) * g.columnSpacing) / g.columns;
    // Room for two title lines is kept even under a short title, so that all rows are equally
    // high.
    g.tileHeight = g.tileWidth + 8 + 2 * QFontMetricsF(showGridTitleFont()).lineSpacing();
    return g;
}

// ---- ShowGridView ----

namespace {
// A cover over its title, two lines at most.
class ShowGridItem : public QWidget
{
public:
    ShowGridItem(const ShowGridEntry &entry, double tileWidth)
        : m_title(entry.title)
        , m_tileWidth(tileWidth)
        , m_cover(new ShowCover(entry.coverUrl, tileWidth, 18, false, this))
    {
        // Mouse events pass through the item and its cover to the ShowGridTile around it, which
        // handles the tap.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_cover->setGeometry(0, 0, int(tileWidth), int(tileWidth));
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QFont font = showGridTitleFont();
        p.setPen(ViewTheme::current().scheme.onSurface);
        // Two lines: wrap at words, elide what is left.
        m_lines.draw(p, QPoint(0, int(m_tileWidth) + 8), width(), font, m_title);
    }

private:
    QString m_title;
    double m_tileWidth;
    ShowCover *m_cover;
    CachedText::TwoLines m_lines;
};

// The hover tint over a tile, reacting to a tap anywhere on it.
class ShowGridTile : public Tappable<HoverHighlight>
{
public:
    ShowGridTile(QWidget *item, std::function<void()> onTap)
        : Tappable(std::move(onTap), item, 18)
    {
        setFocusPolicy(Qt::StrongFocus);
    }
};
} // namespace

ShowGridView::ShowGridView(QString keyPrefix, std::function<void(const QString &)> onTap, int bottomInset,
                           QWidget *parent)
    : QScrollArea(parent)
    , m_keyPrefix(std::move(keyPrefix))
    , m_onTap(std::move(onTap))
    , m_bottomInset(bottomInset)
    , m_grid(new QWidget)
{
    setObjectName(m_keyPrefix + QStringLiteral("-grid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    m_grid->setAutoFillBackground(false);
    // The scroll area takes ownership of the grid but does not resize it, so layoutGrid has to set
    // its size.
    setWidget(m_grid);
}

void ShowGridView::setEntries(const QList<ShowGridEntry> &entries)
{
    m_entries = entries;
    // Forced, because new entries need new tiles even when the width is unchanged.
    layoutGrid(true);
}

void ShowGridView::resizeEvent(QResizeEvent *e)
{
    QScrollArea::resizeEvent(e);
    layoutGrid(false);
}

void ShowGridView::layoutGrid(bool force)
{
    const int available = viewport()->width();
    // A change of height alone does not move the columns, so the tiles are kept.
    if (available == m_laidOutWidth && !force)
        return;
    m_laidOutWidth = available;
    // 20 is left free on each side, matching the x offset of the first column below.
    const ShowGridLayout g = showGridDelegate(this, available - 40);
    // Tiles are deleted at once and not through deleteLater, so setEntries must not be called from
    // inside onTap, while the tapped tile is still handling its event.
    qDeleteAll(m_tiles);
    m_tiles.clear();
    for (int i = 0; i < m_entries.size(); ++i) {
        const ShowGridEntry &entry = m_entries[i];
        auto *item = new ShowGridItem(entry, g.tileWidth);
        item->setObjectName(m_keyPrefix + QStringLiteral("-tile-") + entry.showId);
        // The callback and the id are copied into the tile, so a tap does not depend on m_entries.
        auto *tile = new ShowGridTile(item, [onTap = m_onTap, id = entry.showId] { onTap(id); });
        tile->setObjectName(m_keyPrefix + u'-' + entry.showId);
        tile->setParent(m_grid);
        // Entries fill row by row: with 3 columns, index 5 lands in row 1, column 2.
        const int row = i / g.columns, column = i % g.columns;
        tile->setGeometry(int(20 + column * (g.tileWidth + g.columnSpacing)),
                          int(4 + row * (g.tileHeight + g.rowSpacing)), int(g.tileWidth), int(g.tileHeight));
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
        m_tiles << tile;
    }
    // Rounded up to whole rows: 7 entries in 3 columns give (7 + 2) / 3 = 3. Without entries there
    // are 0 rows, and the bound on rows - 1 keeps the spacing from turning negative.
    const int rows = int((m_entries.size() + g.columns - 1) / g.columns);
    // Kept as the last step: the new height can make the vertical scroll bar appear or vanish,
    // which changes the viewport width and can enter layoutGrid again through resizeEvent.
    m_grid->resize(available,
                   int(4 + rows * g.tileHeight + std::max(0, rows - 1) * g.rowSpacing) + m_bottomInset);
}
