// Where a sign-in page sits in its navigator: the route that holds it, closing it with a result,
// and the pop guard that keeps it open while busy.
#pragma once

#include "platform/navigator.h"

#include <QColor>
#include <QFont>
#include <QVariant>

#include <functional>

class QLabel;

namespace AuthPages {
// The route whose page holds the widget, in the nearest navigator that has one; null when none.
qk::Route *routeOf(const QWidget *widget);
// Pops the widget's route with the result when it is the top route; false otherwise.
bool close(const QWidget *widget, const QVariant &result);
// A pop guard on the widget's route: a polite pop is refused while blocked() holds.
void guardPops(QWidget *widget, std::function<bool()> blocked);
// A wrapping plain-text label at a pixel size and weight.
QLabel *textLabel(const QString &text, int px, QFont::Weight weight, QWidget *parent);
// Sets the label's text colour.
void paintLabel(QLabel *label, const QColor &color);
} // namespace AuthPages
