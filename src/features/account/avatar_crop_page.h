// The page that crops a picked photo to the avatar's square: the picture under a fixed square the
// user pans, zooms and turns, the overlay that marks the square, and the bar that confirms it.
// It closes its route with the cropped PNG bytes, or with nothing when cancelled.
#pragma once

#include "platform/future.h"
#include "platform/navigator.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QVariantAnimation;
class AppSpinner;
class SquareImageCropper;

// The crop page is black in both themes; its marks and texts are white on it.
namespace CropPageColors {
inline const QColor kBackdrop = Qt::black;
inline const QColor kMark = Qt::white;
} // namespace CropPageColors

// What the crop page tracks: the quarter turns, the pointers down with the touch emphasis t that
// follows them, and whether a crop is running.
class AvatarCropPageState : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTouchFadeMs = 200;

    explicit AvatarCropPageState(QObject *parent = nullptr);

    int quarterTurns() const { return m_quarterTurns; }
    int pointersDown() const { return m_pointers; }
    bool isCropping() const { return m_cropping; }
    // 0 at rest, 1 while touching; eases between the two over kTouchFadeMs.
    double touchProgress() const { return m_t; }
    // The render boundary of this page's cropper, unique per page.
    const QString &cropperKey() const { return m_cropperKey; }

    // Quarter turns become (n + 3) mod 4; ignored while cropping (false then).
    bool rotateLeft();
    void pointerDown();
    // An up or a cancel; the count never drops below 0.
    void pointerUp();
    void setCropping(bool cropping);

Q_SIGNALS:
    void quarterTurnsChanged(int quarterTurns);
    void croppingChanged(bool cropping);
    void touchProgressChanged(double t);

private:
    void animateTouchTo(double target);

    int m_quarterTurns = 0;
    int m_pointers = 0;
    bool m_cropping = false;
    double m_t = 0;
    QString m_cropperKey;
    QVariantAnimation *m_touch;
};

// The marks over the cropper: the outside darkened, the square's outline with its inscribed circle
// and corner brackets, and the thirds while touching. It never takes the pointer.
class CropOverlayPainter : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kInset = 24;

    explicit CropOverlayPainter(QWidget *parent = nullptr);

    // The crop square of a page: side max(0, min(w, h) − 2 × inset), centred.
    static QRectF squareFor(const QSizeF &size);
    // How dark the outside is at a touch emphasis: 1 at rest, 0.4 while touching.
    static double outsideOpacityFor(double t);

    // Repaints only when t (and with it the outside opacity) changes.
    void setTouchProgress(double t);
    double touchProgress() const { return m_t; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_t = 0;
};

class AvatarCropPage : public QWidget
{
    Q_OBJECT
public:
    // The room under the bar when the system reports no bottom inset (a desktop reports none).
    static constexpr int kBottomInset = 20;
    static constexpr int kFitDurationMs = 300;
    static constexpr double kMaxZoom = 6;

    static constexpr const char *kRouteName = "/settings/profile/avatar/crop";

    explicit AvatarCropPage(const QByteArray &bytes, QWidget *parent = nullptr);
    ~AvatarCropPage() override;

    // The page's route: a horizontal slide, and Back refused while a crop runs.
    static std::unique_ptr<qk::Route> route(const QByteArray &bytes);

    AvatarCropPageState &state() { return *m_state; }
    SquareImageCropper *cropper() const { return m_cropper; }
    CropOverlayPainter *overlay() const { return m_overlay; }

    // Crops the square and closes the route with its bytes; on an empty crop shows the toast and
    // stays. Nothing while a crop runs. Finishes once the crop is done either way.
    qk::Future<void> confirm();
    // Closes the route without a result.
    void cancel();

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    void layoutChildren();
    void applyCropping(bool cropping);
    void finishCrop();
    void closeWith(const QVariant &result);

    AvatarCropPageState *m_state;
    SquareImageCropper *m_cropper;
    CropOverlayPainter *m_overlay;
    QLabel *m_hint;
    QWidget *m_bar;
    QPushButton *m_cancel;
    QPushButton *m_rotate;
    QPushButton *m_done;
    AppSpinner *m_spinner;
    qk::Promise<void> m_cropDone;
};
