// Decides when the compact layout's floating tab bar collapses to a small button while the user
// scrolls down, and brings it back.
#pragma once

#include "platform/observable.h"

#include <QObject>
#include <QPointer>

#include <QAbstractScrollArea>

class TabBarVisibilityController : public QObject
{
    Q_OBJECT
public:
    qk::Rx<bool> collapsed{false};

    // The registered controller; throws when none is registered.
    static TabBarVisibilityController &to();
    // The registered controller, or null.
    static TabBarVisibilityController *maybe();

    // Fed with every vertical scroll of a view in the compact tab stack.
    void handleScroll(QAbstractScrollArea *view, Qt::Orientation orientation, double offset);
    void onVerticalOffset(double offset);
    void expand() { collapsed.set(false); }
    void reset();
    // Scrolls the view scrolled last back to the top, then shows the full bar at once.
    void scrollToTop();

    double lastOffset() const { return m_lastOffset; }
    QAbstractScrollArea *lastScrolled() const { return m_lastScrolled; }

private:
    double m_lastOffset = 0;
    QPointer<QAbstractScrollArea> m_lastScrolled;
};
