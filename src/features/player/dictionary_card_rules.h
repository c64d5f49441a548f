// The plain rules of the dictionary card: where the floating card sits beside its anchor, how a
// phonetic is written and the addresses of the outside web dictionaries. Shared with the screen
// lookup's view model.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

struct FloatingCardPlacement
{
    double left = 0;
    double width = 400;
    bool below = true;
    // Below: the card's top edge; above: the distance of its bottom edge from the window's bottom.
    double edge = 0;
    double maxHeight = 240;
};

// The floating card's box for a window of the given size and an anchor in window coordinates.
// When the window is too narrow or too short for the usual bounds the card shrinks to stay inside.
FloatingCardPlacement floatingCardPlacement(const QSizeF &window, const QPointF &anchor);

// The phonetic with exactly one slash on each side, whatever slashes and spaces it came with.
QString phoneticInSlashes(const QString &phonetic);

// The word encoded as one URL query component, a space as "+".
QString encodeQueryComponent(const QString &word);
QString icibaUrl(const QString &word);
QString youdaoUrl(const QString &word);
