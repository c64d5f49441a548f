/*
 * Turns a two-sided card by animating one value from 0 (front) to 1 (back), and converts hinge
 * angles to the same scale. At rest the live face widget is visible. During a turn both faces are
 * hidden and paintEvent draws snapshots of them under a perspective transform, until syncFaces
 * shows the right face again. A tap or key only calls the callback; the card turns when setFlipped
 * is called.
 */
#include "features/vocabulary/flip_card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

// ---- HingeFlip ----

std::optional<double> HingeFlip::update(std::optional<double> angle)
{
    // A missing reading disarms, so the device must be folded again before a turn can start.
    if (!angle) {
        m_armed = false;
        return std::nullopt;
    }
    if (*angle <= kArmAngle) {
        m_armed = true;
        return 0.0;
    }
    if (!m_armed)
        return std::nullopt;
    // Maps 110 to 165 degrees onto 0 to 1: 137.5 gives 0.5, and anything beyond 165 stays at 1.
    return std::clamp((*angle - kArmAngle) / kTurnRange, 0.0, 1.0);
}

// ---- FlipCard ----

FlipCard::FlipCard(bool flipped, QWidget *front, QWidget *back, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_front(front)
    , m_back(back)
    , m_onTap(std::move(onTap))
    , m_value(flipped ? 1 : 0)
    , m_flipped(flipped)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_anim = new QVariantAnimation(this);
    m_anim->setEasingCurve(QEasingCurve::Linear);
    connect(m_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setValue(v.toDouble()); });
    connect(m_anim, &QVariantAnimation::finished, this, [this] { syncFaces(); });
    // Must come after m_anim is created, because syncFaces reads its state. The members already
    // hold these faces, so nothing is deleted.
    setFaces(front, back);
}

// Takes over both faces, which must not be null, and deletes the ones they replace. During a turn
// the old snapshots go on being drawn, and the new faces appear when it ends.
void FlipCard::setFaces(QWidget *front, QWidget *back)
{
    if (m_front && m_front != front)
        m_front->deleteLater();
    if (m_back && m_back != back)
        m_back->deleteLater();
    m_front = front;
    m_back = back;
    for (QWidget *face : {m_front, m_back}) {
        face->setParent(this);
        face->installEventFilter(this);
    }
    resizeEvent(nullptr);
    syncFaces();
    updateGeometry();
}

bool FlipCard::eventFilter(QObject *watched, QEvent *event)
{
    // No layout manages the faces, so their changes in size have to be passed on by hand.
    if ((watched == m_front || watched == m_back) && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

// The duration follows the distance left: from 0.25 to the back takes 0.75 * 400 = 300 ms.
void FlipCard::setFlipped(bool flipped)
{
    if (flipped == m_flipped)
        return;
    m_flipped = flipped;
    const double target = flipped ? 1 : 0;
    m_anim->stop();
    // A full turn takes 400 ms; from wherever the value stands it takes its share.
    m_anim->setDuration(std::max(1, int(std::round(std::abs(target - m_value) * kTurnMs))));
    m_anim->setStartValue(m_value);
    m_anim->setEndValue(target);
    // Taken before the start, since paintEvent has only these pictures to draw from while the
    // animation runs.
    m_frontShot = m_front->grab();
    m_backShot = m_back->grab();
    m_front->hide();
    m_back->hide();
    m_anim->start();
}

void FlipCard::setValue(double v)
{
    m_value = v;
    update();
}

void FlipCard::syncFaces()
{
    const bool turning = m_anim->state() == QAbstractAnimation::Running;
    m_front->setVisible(!turning && !showsBack());
    m_back->setVisible(!turning && showsBack());
    update();
}

QSize FlipCard::sizeHint() const
{
    const int w = std::max(320, std::max(m_front->sizeHint().width(), m_back->sizeHint().width()));
    return {w, heightForWidth(w)};
}

int FlipCard::heightForWidth(int w) const
{
    auto faceHeight = [w](QWidget *face) {
        return face->hasHeightForWidth() ? face->heightForWidth(w) : face->sizeHint().height();
    };
    // Both faces are measured, so the card keeps its height when it turns.
    return std::max({300, faceHeight(m_front), faceHeight(m_back)});
}

void FlipCard::resizeEvent(QResizeEvent *)
{
    // The event is never read, which lets setFaces call this with a null pointer.
    m_front->setGeometry(rect());
    m_back->setGeometry(rect());
}

QTransform FlipCard::turnTransform(double value, double width, double height, bool back)
{
    // Qt applies the last call first: the centre moves to the origin, the card turns, then it
    // moves back. At 0.75 the back stands at -45 degrees and reaches 0 at 1, so it ends
    // unmirrored.
    QTransform t;
    t.translate(width / 2, height / 2);
    // Qt projects a turn about the y axis from a distance of 1024, close to a 0.001 entry.
    t.rotate((back ? value - 1 : value) * 180, Qt::YAxis);
    t.translate(-width / 2, -height / 2);
    return t;
}

void FlipCard::paintEvent(QPaintEvent *)
{
    if (m_anim->state() != QAbstractAnimation::Running)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const bool back = showsBack();
    p.setTransform(turnTransform(m_value, width(), height(), back));
    const QPixmap &shot = back ? m_backShot : m_frontShot;
    // The source is the whole picture in its own pixels, which on a scaled screen are more than
    // the card's width and height.
    p.drawPixmap(QRectF(0, 0, width(), height()), shot, QRectF(shot.rect()));
}

void FlipCard::mouseReleaseEvent(QMouseEvent *e)
{
    // A press dragged off the card and released outside does not count as a tap.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap();
}

void FlipCard::keyPressEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && m_onTap)
        m_onTap();
    else
        QWidget::keyPressEvent(e);
}
