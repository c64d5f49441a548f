// A picture the user pans and zooms behind a fixed square, and that square rendered to PNG on request.
// Once a gesture ends the picture always covers the square.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class QVariantAnimation;
class QTimer;

// The inputs the avatar page passes: inset of the square, maximum zoom as a multiple of the cover
// scale, clockwise quarter turns, background and the duration of later fits.
struct SquareImageCropperOptions
{
    double inset = 24;
    double maxZoom = 6;
    int quarterTurns = 0;
    QColor background = Qt::black;
    int fitDurationMs = 300;
};

class SquareImageCropper : public QWidget
{
    Q_OBJECT
public:
    using Options = SquareImageCropperOptions;

    static constexpr int kSnapDurationMs = 220;
    static constexpr double kGestureMinZoom = 0.5;
    static constexpr double kCropPixelRatio = 3;
    // A wheel burst counts as one gesture; it ends this long after the last event.
    static constexpr int kWheelGestureEndMs = 200;
    // The longest side of the copy that is drawn; the transform always works in the picture's own pixels.
    static constexpr int kDisplayMaxSide = 2048;

    // key names the render boundary that crop() finds.
    SquareImageCropper(const QString &key, const QByteArray &bytes, Options options = {},
                       QWidget *parent = nullptr);
    ~SquareImageCropper() override;

    void setBytes(const QByteArray &bytes);
    void setQuarterTurns(int quarterTurns);

    // The square as shown, as PNG bytes; nothing when no cropper with that key is shown or the view is
    // narrower than the insets.
    static std::optional<QByteArray> crop(const QString &key);

    // The geometry, as pure functions.
    static QRectF cropRectFor(const QSizeF &viewport, double inset);
    static std::optional<double> coverScaleFor(const std::optional<QSize> &imageSize, int quarterTurns,
                                               const QSizeF &viewport, double inset);
    // Reads only the header; none for anything that is not an image or would not fit the decoder's
    // allocation limit.
    static std::optional<QSize> readImageSize(const QByteArray &bytes);

    // The current transform, for tests and the owner.
    double scale() const { return m_scale; }
    QPointF offset() const { return m_offset; }
    std::optional<QSize> imageSize() const { return m_imageSize; }
    std::optional<double> coverScale() const;
    bool isAnimating() const;

    // The gesture steps the pointer handlers use; public so tests can drive them exactly.
    void beginGesture(const QPointF &focal);
    void updateGesture(const QPointF &focal, double scaleFactor);
    void endGesture();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    QSizeF rotatedSize() const;
    QTransform pictureTransform() const;
    void paintPicture(QPainter &painter) const;
    void loadImage();
    void scheduleFit();
    void scheduleResnap();
    void runFit();
    void snapToValid();
    void animateTo(double scale, const QPointF &offset, int durationMs);
    void stopAnimation();

    QString m_key;
    QByteArray m_bytes;
    Options m_options;
    std::optional<QSize> m_imageSize;
    QImage m_display;
    double m_scale = 1;
    QPointF m_offset;
    bool m_needsFit = true;
    bool m_initialized = false;
    bool m_fitScheduled = false;
    bool m_resnapScheduled = false;
    QSizeF m_viewport;
    double m_startScale = 1;
    QPointF m_startOffset;
    QPointF m_startFocal;
    bool m_inGesture = false;
    bool m_dragging = false;
    double m_wheelFactor = 1;
    double m_fromScale = 1, m_toScale = 1;
    QPointF m_fromOffset, m_toOffset;
    QVariantAnimation *m_animation;
    QTimer *m_wheelEnd;
};
