// One puzzle view: a header with the title and a close button, and the puzzle, whose piece the
// user drags into the hole. It owns its controller; each view starts with no rejections.
#pragma once

#include "qk_slider_captcha/slider_captcha_controller.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <functional>

struct SliderCaptchaLocalization
{
    QString title, tip, success, failure, refresh, cancel, networkError, dragMe;
};

struct SliderCaptchaTheme
{
    double radius = 12;
    double borderWidth = 1;
    QColor border, background, errorText, text, tipBackground, tipText;
};

class SliderCaptchaPuzzle;

class SliderCaptchaWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kPadding = 16;

    SliderCaptchaWidget(std::shared_ptr<SliderCaptchaClient> client, SliderCaptchaLocalization texts,
                        SliderCaptchaTheme theme, double width, double maxWidth, QWidget *parent = nullptr);

    std::function<void(const QString &ticket)> onTicket;
    std::function<void()> onCancel;
    std::function<void(const QString &message)> onError;

    SliderCaptchaController &controller() const { return *m_controller; }
    SliderCaptchaPuzzle *puzzle() const { return m_puzzle; }
    // The view's width for an available width (unbounded: none).
    double viewWidthFor(std::optional<double> available) const;
    void setTheme(const SliderCaptchaTheme &theme);
    QSize sizeHint() const override;

private:
    void onControllerChanged();

    SliderCaptchaController *m_controller;
    SliderCaptchaLocalization m_texts;
    SliderCaptchaTheme m_theme;
    double m_width;
    double m_maxWidth;
    SliderCaptchaPuzzle *m_puzzle;
    QString m_lastToken;
    std::optional<SliderCaptchaKind> m_lastKind;
};

// The puzzle area: the picture, the piece and the drag tip, or a placeholder by state.
class SliderCaptchaPuzzle : public QWidget
{
    Q_OBJECT
public:
    SliderCaptchaPuzzle(SliderCaptchaController &controller, const SliderCaptchaLocalization &texts,
                        const SliderCaptchaTheme &theme, QWidget *parent = nullptr);

    void setPuzzleWidth(double width);
    void setTheme(const SliderCaptchaTheme &theme);
    void resetPiece(double x, double y);
    QPointF piecePosition() const { return {m_x, m_y}; }
    double scale() const;
    // The piece and the tip in widget coordinates.
    QRectF pieceRect() const;
    QRectF tipRect() const;
    QSize sizeHint() const override;
    void syncState();

    // Drags, in widget coordinates, from the piece or the tip.
    void beginDrag(QPointF at);
    void moveDrag(QPointF at);
    void endDrag();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    void placeChildren();
    void rescale();

    SliderCaptchaController &m_controller;
    const SliderCaptchaLocalization &m_texts;
    SliderCaptchaTheme m_theme;
    double m_width = 320;
    double m_x = 0, m_y = 0;
    std::optional<QPointF> m_dragFrom;
    QImage m_background, m_piece;
    QPixmap m_scaledBackground, m_scaledPiece;
    QString m_imagesFor;
    QWidget *m_pieceWidget;
    QWidget *m_tipWidget;
    int m_spinTimer = 0;
    int m_angle = 0;
};
