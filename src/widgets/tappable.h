// A view that answers a tap: a left-button release inside it, or Return, Enter or Space while it
// has the focus, calls its action. Mixed into any widget class as Tappable<Base>.
#pragma once

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <functional>
#include <utility>

inline bool isTapActivationKey(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
}

template<typename Base>
class Tappable : public Base
{
public:
    template<typename... Args>
    explicit Tappable(std::function<void()> onTap, Args &&...args)
        : Base(std::forward<Args>(args)...)
        , m_onTap(std::move(onTap))
    {}

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && this->rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
        else
            Base::mouseReleaseEvent(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (isTapActivationKey(e) && m_onTap)
            m_onTap();
        else
            Base::keyPressEvent(e);
    }

private:
    std::function<void()> m_onTap;
};
