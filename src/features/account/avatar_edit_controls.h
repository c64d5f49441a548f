// The pieces of the avatar page: the round preview, the gallery row, the pager's page pills and the
// save bar, each painted from the theme; and the scaled, cached thumbnails of the built-in images.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>

#include <memory>

class AppSpinner;

// The built-in image at a resource path, scaled for a circle of diameter logical pixels; cached.
QPixmap builtinAvatarPixmap(const QString &assetPath, int diameter, qreal dpr);
// Decodes the images among these that are not cached yet, side by side on the worker pool, so a
// screenful of thumbnails costs a fraction of decoding them one after another.
void prefetchBuiltinAvatarPixmaps(const QStringList &assetPaths, int diameter, qreal dpr);
// A round image over the neutral grey the built-in images stand on, clipped to box.
void paintRoundImage(QPainter &p, const QRectF &box, const QPixmap &image);

// 112 × 112, a 4-wide ring in the surface colour and a soft shadow.
class AvatarEditPreview : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDiameter = 112;
    static constexpr int kRing = 4;
    static constexpr int kShadow = 14;

    enum class Shows
    {
        gallery,
        builtin,
        network,
        placeholder
    };

    explicit AvatarEditPreview(QWidget *parent = nullptr);
    // In order of precedence: the picture, else the built-in image, else the profile's address.
    void show(const QByteArray &gallery, const QString &builtinAssetPath, const QString &avatarUrl);
    Shows shows() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QByteArray m_galleryBytes;
    QImage m_gallery;
    QString m_builtin;
    QString m_url;
    QImage m_network;
    std::shared_ptr<int> m_load = std::make_shared<int>(0);
};

// "Choose from album": a rounded row with the photo icon, the text and a chevron, or a small spinner
// while a pick runs.
class AvatarGalleryRow : public QAbstractButton
{
    Q_OBJECT
public:
    explicit AvatarGalleryRow(QWidget *parent = nullptr);
    void setPicking(bool picking);
    bool isPicking() const { return m_picking; }
    QSize sizeHint() const override { return {320, 56}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;

private:
    QWidget *m_chevron;
    AppSpinner *m_spinner;
    bool m_picking = false;
};

// Two pills; the current page's is longer and in the accent colour.
class AvatarPageIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit AvatarPageIndicator(QWidget *parent = nullptr);
    void setCurrent(int page);
    int current() const { return m_current; }
    QSize sizeHint() const override { return {40, 10}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_current = 0;
};

// The full-width save button on the accent gradient; a spinner while a commit runs, faded when
// disabled.
class AvatarSaveBar : public QAbstractButton
{
    Q_OBJECT
public:
    explicit AvatarSaveBar(QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override { return {320, 50}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void timerEvent(QTimerEvent *) override;
    void changeEvent(QEvent *) override;

private:
    bool m_busy = false;
    int m_timer = 0;
    int m_angle = 0;
};
