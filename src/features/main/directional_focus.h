// Focus movement by the arrow keys inside one tab navigator, and which widgets keep those keys
// (and Esc) for themselves.
#pragma once

#include "platform/navigator.h"

#include <QObject>

#include <functional>

class QWidget;

// Views that type text take Esc for themselves.
bool isTextInput(const QWidget *w);

// Arrow keys move the focus between the controls of one tab navigator and stop at its edges.
class DirectionalFocusFilter : public QObject
{
public:
    explicit DirectionalFocusFilter(std::function<qk::Navigator *(QWidget *)> scopeOf, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<qk::Navigator *(QWidget *)> m_scopeOf;
};
