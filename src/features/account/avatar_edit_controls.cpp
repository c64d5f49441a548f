/*
 * Draws the avatar editor's custom controls and keeps decoded pictures at hand for them. Built-in
 * images go through QPixmapCache, filled one at a time on demand or in a parallel batch
 * beforehand, and both ways must compute the same key or the prefetch is wasted. The preview takes
 * its candidate pictures in show, loads the remote one asynchronously and picks what to paint by a
 * fixed priority at paint time. The row and the save bar are buttons that paint themselves from
 * flags set by their owner, reading the theme afresh on each paint.
 */
#include "features/account/avatar_edit_controls.h"

#include "app/localization/translator.h"
#include "services/image/network_image_cache.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/settings_rows.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>

namespace {

// The neutral grey behind the built-in images and loading pictures.
QColor neutralGrey(const ViewTheme &t)
{
    return t.scheme.surfaceVariant.isValid() ? t.scheme.surfaceVariant : t.tokens.separator;
}

// Inset by 1, half the pen's width, so the stroke stays inside the box and is not clipped at the
// widget's edge. It leaves the painter's pen and brush changed, so later drawing must set its own.
void paintFocusRing(QPainter &p, const QRectF &box, double radius)
{
    const ViewTheme t = ViewTheme::current();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(t.tokens.accent, 0.8), 2));
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
}

} // namespace

namespace {

// px is the decoded side in device pixels, so one image at two sizes makes two entries, such as
// path@112 and path@168.
QString pixmapKey(const QString &assetPath, int px)
{
    return assetPath + u'@' + QString::number(px);
}

// Works on QImage alone because the prefetch calls it from worker threads, where QPixmap is off
// limits. The picture is forced to a square, and an unreadable one comes back null.
QImage decodeScaled(const QString &assetPath, int px)
{
    QImageReader reader(assetPath);
    reader.setScaledSize(QSize(px, px));
    return reader.read();
}

// A null image is not cached, so the next request tries again. out is filled directly rather than
// read back, since the cache may refuse or evict an entry.
void insertPixmap(const QString &key, const QImage &image, qreal dpr, QPixmap *out = nullptr)
{
    if (image.isNull())
        return;
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    if (out)
        *out = pixmap;
}

} // namespace

QPixmap builtinAvatarPixmap(const QString &assetPath, int diameter, qreal dpr)
{
    // Rounded up so the image is not short of device pixels: 45 at a scale of 1.25 is 56.25 and
    // decodes at 57.
    const int px = int(std::ceil(diameter * dpr));
    const QString key = pixmapKey(assetPath, px);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap))
        insertPixmap(key, decodeScaled(assetPath, px), dpr, &pixmap);
    return pixmap;
}

// The caller waits until every missing image is decoded; images already cached cost only a lookup.
void prefetchBuiltinAvatarPixmaps(const QStringList &assetPaths, int diameter, qreal dpr)
{
    const int px = int(std::ceil(diameter * dpr));
    QStringList missing;
    for (const QString &path : assetPaths)
        if (QPixmap cached; !QPixmapCache::find(pixmapKey(path, px), &cached))
            missing.append(path);
    if (missing.size() < 2) {
        for (const QString &path : std::as_const(missing))
            (void)builtinAvatarPixmap(path, diameter, dpr);
        return;
    }
    // Decoding is the cost; pixmaps are made here on the UI thread.
    const QList<QImage> images =
        QtConcurrent::blockingMapped(missing, [px](const QString &path) { return decodeScaled(path, px); });
    // blockingMapped keeps the input order, so images[i] belongs to missing[i].
    for (qsizetype i = 0; i < missing.size(); ++i)
        insertPixmap(pixmapKey(missing[i], px), images[i], dpr);
}

void paintRoundImage(QPainter &p, const QRectF &box, const QPixmap &image)
{
    const ViewTheme t = ViewTheme::current();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    // The grey disc shows through transparent parts and stands alone while the image is null.
    p.setBrush(neutralGrey(t));
    p.drawEllipse(box);
    if (!image.isNull()) {
        QPainterPath circle;
        circle.addEllipse(box);
        p.setClipPath(circle);
        p.drawPixmap(box, image, QRectF(QPointF(), QSizeF(image.size())));
    }
    p.restore();
}

// ---- AvatarEditPreview ----

AvatarEditPreview::AvatarEditPreview(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("avatar-edit-preview"));
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(this);
}

QSize AvatarEditPreview::sizeHint() const
{
    const int side = kDiameter + 2 * kRing + 2 * kShadow;
    return {side, side};
}

void AvatarEditPreview::show(const QByteArray &gallery, const QString &builtinAssetPath,
                             const QString &avatarUrl)
{
    // The picture is decoded once, not on every refresh of the page.
    if (gallery != m_galleryBytes) {
        m_galleryBytes = gallery;
        m_gallery = gallery.isEmpty() ? QImage() : QImage::fromData(gallery);
    }
    m_builtin = builtinAssetPath;
    if (avatarUrl != m_url) {
        m_url = avatarUrl;
        m_network = QImage();
        // Bumped on every URL change, even to an empty one, so that a load still under way becomes
        // stale.
        ++*m_load;
        if (!m_url.isEmpty() && NetworkImageCache::isFetchable(m_url)) {
            const int px = int(std::ceil(kDiameter * devicePixelRatioF()));
            const qk::Future<QImage> loaded = NetworkImageCache::instance().load(m_url, QSize(px, px));
            // Two checks guard the callback: the weak pointer fails once the preview is destroyed,
            // and the ticket fails once the URL has moved on. If A loads under ticket 1 and B
            // follows under 2, A's late picture finds 2 and is dropped.
            std::weak_ptr<int> load = m_load;
            const int ticket = *m_load;
            loaded.onFinished([this, load, ticket, loaded] {
                const auto alive = load.lock();
                if (!alive || *alive != ticket || loaded.hasError())
                    return;
                m_network = loaded.result();
                update();
            });
        }
    }
    update();
}

// The order of the tests is the priority: a gallery picture hides a built-in one, and a built-in
// one hides the URL's.
AvatarEditPreview::Shows AvatarEditPreview::shows() const
{
    if (!m_gallery.isNull())
        return Shows::gallery;
    if (!m_builtin.isEmpty())
        return Shows::builtin;
    if (!m_url.isEmpty())
        return m_network.isNull() ? Shows::placeholder : Shows::network;
    return Shows::placeholder;
}

void AvatarEditPreview::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF outer(kShadow, kShadow, kDiameter + 2 * kRing, kDiameter + 2 * kRing);
    const QColor shadow = t.scheme.shadow.isValid() ? t.scheme.shadow : t.tokens.textPrimary;
    paintSoftShadow(p, outer, outer.width() / 2, withOpacity(shadow, t.dark ? 0.35 : 0.14), QPointF(0, 4),
                    12);
    p.setPen(Qt::NoPen);
    p.setBrush(t.tokens.surface);
    p.drawEllipse(outer);
    const QRectF box = outer.adjusted(kRing, kRing, -kRing, -kRing);
    QPainterPath circle;
    circle.addEllipse(box);
    // Scales to cover the circle and centres the result: a 200 by 100 picture in a box of 100
    // keeps its size and loses 50 on either side. The clip stays set on the painter, so each case
    // that uses this returns straight after.
    const auto cover = [&](const QImage &image) {
        p.setBrush(neutralGrey(t));
        p.drawEllipse(box);
        p.setClipPath(circle);
        const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), scaled);
        target.moveCenter(box.center());
        p.drawImage(target, image);
    };
    switch (shows()) {
    case Shows::gallery:
        cover(m_gallery);
        return;
    case Shows::builtin:
        paintRoundImage(p, box, builtinAvatarPixmap(m_builtin, kDiameter, devicePixelRatioF()));
        return;
    case Shows::network:
        cover(m_network);
        return;
    case Shows::placeholder:
        break;
    }
    p.setBrush(t.scheme.primaryContainer);
    p.drawEllipse(box);
    const QRectF glyph(box.center().x() - 24, box.center().y() - 24, 48, 48);
    Glyphs::paint(p, SettingsGlyph::person, glyph, t.scheme.onPrimaryContainer);
}

// ---- AvatarGalleryRow ----

AvatarGalleryRow::AvatarGalleryRow(QWidget *parent)
    : QAbstractButton(parent)
    , m_chevron(new SettingsTrailingChevron(this))
    , m_spinner(new AppSpinner(20, 2.5, this))
{
    setObjectName(QStringLiteral("avatar-edit-gallery-row"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(56);
    setText(trKey(QStringLiteral("profile.avatarFromGallery")));
    setAccessibleName(text());
    m_spinner->hide();
    followTheme(this);
}

// Changes the looks only: the row stays enabled and still emits clicks while picking.
void AvatarGalleryRow::setPicking(bool picking)
{
    m_picking = picking;
    m_chevron->setVisible(!picking);
    m_spinner->setVisible(picking);
    setCursor(picking ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void AvatarGalleryRow::resizeEvent(QResizeEvent *e)
{
    QAbstractButton::resizeEvent(e);
    m_chevron->setGeometry(width() - 16 - 20, (height() - 20) / 2, 20, 20);
    m_spinner->move(width() - 16 - m_spinner->width(), (height() - m_spinner->height()) / 2);
}

void AvatarGalleryRow::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange) {
        setText(trKey(QStringLiteral("profile.avatarFromGallery")));
        setAccessibleName(text());
    }
    QAbstractButton::changeEvent(e);
}

void AvatarGalleryRow::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const double radius = 14;
    p.setPen(Qt::NoPen);
    p.setBrush(settingsSectionColor(t));
    p.drawRoundedRect(box, radius, radius);
    if (!m_picking && isEnabled() && (isDown() || underMouse())) {
        p.setBrush(withOpacity(t.scheme.onSurface, isDown() ? 0.10 : 0.05));
        p.drawRoundedRect(box, radius, radius);
    }
    if (hasFocus())
        paintFocusRing(p, box, radius);
    Glyphs::paint(p, SettingsGlyph::photo, QRectF(16, (height() - 24) / 2.0, 24, 24), t.tokens.accent);
    p.setPen(t.tokens.textPrimary);
    p.setFont(TextStyles::font(TextStyles::Role::bodyLarge));
    // The text starts after margin, glyph and gap (16 + 24 + 12 = 52) and ends 48 short of the
    // right edge, clear of the chevron: 260 wide in a row of 360. Longer text is elided.
    const QRect textBox(52, 0, width() - 52 - 48, height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
}

// ---- AvatarPageIndicator ----

AvatarPageIndicator::AvatarPageIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("avatar-edit-page-indicator"));
    setFixedSize(sizeHint());
    followTheme(this);
}

void AvatarPageIndicator::setCurrent(int page)
{
    m_current = page;
    update();
}

void AvatarPageIndicator::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    constexpr double kLong = 20, kShort = 8, kHeight = 6, kGap = 6;
    // While the page is 0 or 1, one long and one short mark take 20 + 8 + 6 = 34, so the pair
    // keeps its place when the page changes. On page 0 the second mark starts at x + 26, on page 1
    // at x + 14.
    double x = (width() - kLong - kShort - kGap) / 2;
    for (int page = 0; page < 2; ++page) {
        const double w = page == m_current ? kLong : kShort;
        p.setBrush(page == m_current ? t.tokens.accent : t.outlineVariantOr(t.tokens.separator));
        p.drawRoundedRect(QRectF(x, (height() - kHeight) / 2, w, kHeight), kHeight / 2, kHeight / 2);
        x += w + kGap;
    }
}

// ---- AvatarSaveBar ----

AvatarSaveBar::AvatarSaveBar(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("avatar-edit-save"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(50);
    setText(trKey(QStringLiteral("common.save")));
    setAccessibleName(text());
    followTheme(this);
}

void AvatarSaveBar::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // m_timer is 0 while no timer runs, which keeps a second one from starting. Ticks are needed
    // only for the spinner, so an idle bar does not keep repainting.
    if (busy && !m_timer)
        m_timer = startTimer(16);
    if (!busy && m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
    update();
}

void AvatarSaveBar::timerEvent(QTimerEvent *)
{
    // 8 degrees a tick makes 45 ticks a turn, about 720 ms at 16 ms each; the wrap keeps the angle
    // below 360.
    m_angle = (m_angle + 8) % 360;
    update();
}

void AvatarSaveBar::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange) {
        setText(trKey(QStringLiteral("common.save")));
        setAccessibleName(text());
    }
    if (e->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractButton::changeEvent(e);
}

void AvatarSaveBar::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const double radius = height() / 2.0;
    // Faded while nothing can be saved; a spinner on the gradient stays at full strength.
    p.setOpacity(isEnabled() || m_busy ? 1.0 : 0.45);
    QLinearGradient fill(box.topLeft(), box.topRight());
    fill.setColorAt(0, t.tokens.accent);
    fill.setColorAt(1, t.tokens.accentStrong);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    if (isEnabled() && (isDown() || underMouse())) {
        p.setBrush(withOpacity(t.scheme.onPrimary, isDown() ? 0.16 : 0.08));
        p.drawRoundedRect(box, radius, radius);
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        // Inset and radius both change by 3, so the ring runs parallel to the bar's rounded ends.
        // It uses the text colour, since the accent would vanish on the accent fill.
        p.setPen(QPen(withOpacity(t.scheme.onPrimary, 0.9), 2));
        p.drawRoundedRect(box.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    }
    if (m_busy) {
        QPen pen(t.scheme.onPrimary, 2.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts angles anticlockwise, so the minus makes a growing m_angle turn the
        // three-quarter arc clockwise.
        p.drawArc(QRectF(box.center().x() - 11, box.center().y() - 11, 22, 22), -m_angle * 16, 270 * 16);
        return;
    }
    p.setPen(t.scheme.onPrimary);
    p.setFont(TextStyles::font(TextStyles::Role::titleMedium, QFont::DemiBold));
    p.drawText(box, Qt::AlignCenter, text());
}
