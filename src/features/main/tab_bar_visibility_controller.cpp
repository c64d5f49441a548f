/*
 * Compares each vertical offset with the one before it to set collapsed, and remembers the view
 * scrolled last so that scrollToTop() knows what to move.
 */
#include "features/main/tab_bar_visibility_controller.h"

#include "platform/registry.h"

#include <QAbstractScrollArea>
#include <QPropertyAnimation>
#include <QScrollBar>

TabBarVisibilityController &TabBarVisibilityController::to()
{
    return qk::Registry::instance().find<TabBarVisibilityController>();
}

TabBarVisibilityController *TabBarVisibilityController::maybe()
{
    return qk::Registry::instance().tryFind<TabBarVisibilityController>();
}

void TabBarVisibilityController::handleScroll(QAbstractScrollArea *view, Qt::Orientation orientation,
                                              double offset)
{
    // Leaves before the view is stored, so a sideways list never becomes the target of
    // scrollToTop().
    if (orientation != Qt::Vertical)
        return;
    m_lastScrolled = view;
    onVerticalOffset(offset);
}

// From 100, an offset of 107 collapses the bar, 93 expands it and 106 changes nothing. Going from
// 30 to 45 changes nothing either, being within the first 50.
void TabBarVisibilityController::onVerticalOffset(double offset)
{
    // One last offset serves every list: a new list is compared with the previous one's offset.
    if (offset > m_lastOffset + 6 && offset > 50)
        collapsed.set(true);
    else if (offset < m_lastOffset - 6)
        collapsed.set(false);
    m_lastOffset = offset;
}

void TabBarVisibilityController::reset()
{
    collapsed.set(false);
    m_lastOffset = 0;
    m_lastScrolled = nullptr;
}

void TabBarVisibilityController::scrollToTop()
{
    if (m_lastScrolled) {
        QScrollBar *bar = m_lastScrolled->verticalScrollBar();
        // Without a start value the animation begins at the bar's current position.
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(300);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    expand();
}
