// Finds widgets of the whole running program by their stable key or their class, among the shown
// ones only (views kept for reuse or on their way out are hidden).
#pragma once

#include <QApplication>
#include <QWidget>

template<typename T = QWidget>
T *visible(const QString &name)
{
    for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto *t = qobject_cast<T *>(w))
                return t;
    return nullptr;
}

template<typename T>
T *visibleOf()
{
    for (QWidget *w : QApplication::allWidgets())
        if (auto *t = qobject_cast<T *>(w); t && w->isVisible())
            return t;
    return nullptr;
}
