// The review session's flash card: it turns about its vertical centre line with perspective, by a
// tap or by a foldable's hinge.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

// Follows a foldable's hinge: armed once folded to 110° or less, it turns the card as the device
// opens and reveals it at half way. Desktops report no hinge, so it never arms there.
class HingeFlip
{
public:
    static constexpr double kArmAngle = 110;
    static constexpr double kTurnRange = 55;
    static constexpr double kReveal = 0.5;
    std::optional<double> update(std::optional<double> angle);
    void reset() { m_armed = false; }
    bool armed() const { return m_armed; }

private:
    bool m_armed = false;
};

// A card that turns about its vertical centre line with perspective: the front up to half way,
// then the back, itself turned so that it does not read mirrored. A tap turns it either way.
class FlipCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTurnMs = 400;
    FlipCard(bool flipped, QWidget *front, QWidget *back, std::function<void()> onTap,
             QWidget *parent = nullptr);
    void setFlipped(bool flipped);
    double value() const { return m_value; }
    bool showsBack() const { return m_value > 0.5; }
    QWidget *front() const { return m_front; }
    QWidget *back() const { return m_back; }
    // Replaces the faces (a refreshed copy of the same card) and keeps the turn.
    void setFaces(QWidget *front, QWidget *back);
    // The transform of the card at a turn value, for a width.
    static QTransform turnTransform(double value, double width, double height, bool back);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setValue(double v);
    void syncFaces();
    QWidget *m_front;
    QWidget *m_back;
    std::function<void()> m_onTap;
    double m_value;
    bool m_flipped;
    QVariantAnimation *m_anim;
    QPixmap m_frontShot, m_backShot;
    HingeFlip m_hinge;
};
