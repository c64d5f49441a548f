/*
 * Shows one remote picture as a rounded square, cropped to fill. The constructor settles the
 * state: an unfetchable URL fails at once, a cached picture is taken directly, and otherwise a
 * load ends in the picture or in fail(). A cached hit emits no settled(), and a failure inside the
 * constructor emits it before a caller can connect, so isLoaded() and hasFailed() tell the state
 * right after construction.
 */
#include "features/player/meadow_thumb.h"

#include "services/image/network_image_cache.h"
#include "widgets/view_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

MeadowThumb::MeadowThumb(const QString &url, QWidget *parent)
    : QWidget(parent)
    , m_url(url)
{
    setObjectName(QStringLiteral("dict-meadow-thumb"));
    setFixedSize(kSide, kSide);
    followTheme(this);
    auto &cache = NetworkImageCache::instance();
    if (!NetworkImageCache::isFetchable(url)) {
        fail();
        return;
    }
    if (auto hit = cache.cached(url, decodeSize())) {
        m_image = *hit;
        return;
    }
    // The load can finish after the widget is gone, so the callback checks this pointer first.
    QPointer<MeadowThumb> self(this);
    const qk::Future<QImage> image = cache.load(url, decodeSize());
    image.onFinished([self, image] {
        if (!self)
            return;
        if (image.hasError() || image.result().isNull()) {
            self->fail();
            return;
        }
        self->m_image = image.result();
        self->update();
        emit self->settled();
    });
}

QSize MeadowThumb::decodeSize()
{
    // Covering a one-pixel-high box fixes the width and lets the height follow the picture.
    return {kDecodeWidth, 1};
}

void MeadowThumb::fail()
{
    m_failed = true;
    hide();
    emit settled();
}

void MeadowThumb::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, kSide, kSide);
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    if (m_image.isNull()) {
        p.fillPath(clip, withOpacity(ViewTheme::current().tokens.accentTint, 0.5));
        return;
    }
    const qreal dpr = devicePixelRatioF();
    const int px = int(std::lround(kSide * dpr));
    // Rebuilt when the device pixel size changes. At ratio 2, px is 176: a 256×128 picture becomes
    // 352×176 and loses 88 pixels per side.
    if (m_scaled.isNull() || m_scaled.width() != px) {
        const QImage scaled =
            m_image.scaled(px, px, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_scaled =
            QPixmap::fromImage(scaled.copy((scaled.width() - px) / 2, (scaled.height() - px) / 2, px, px));
        m_scaled.setDevicePixelRatio(dpr);
    }
    p.setClipPath(clip);
    p.drawPixmap(box, m_scaled, QRectF(m_scaled.rect()));
}
