// Where the lookup panel and its toast go beside the pointer: pure functions over the screens' work
// areas, so every monitor arrangement can be checked without one. Sizes are given in logical pixels
// (the panel's units) and multiplied by scale, the monitor's device pixels per logical pixel.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace PanelPlacement {

inline constexpr double kWidth = 400;
inline constexpr double kMinHeight = 120;
inline constexpr double kMaxHeight = 480;
inline constexpr double kGap = 12;    // beside the pointer
inline constexpr double kOffset = 16; // above or below the pointer
inline constexpr double kMargin = 4;  // inside the work area

// The work area of the screen that holds the point, else of the nearest one; empty without screens.
QRect workAreaAt(QPoint point, const QList<QRect> &workAreas);

// Whether the panel opens above the pointer: the previous entry's height (at least the minimum)
// and the offset would reach past the work area's bottom. Decided once, when the panel is shown.
bool opensAbove(QPoint anchor, double contentHeight, double scale, const QRect &workArea);

// The panel's rectangle: right of the pointer, or left of it where it does not fit; below or above
// it as decided; always inside the work area by the margin (the right edge wins when too narrow).
QRect panelRect(QPoint anchor, double contentHeight, bool above, double scale, const QRect &workArea);

// The toast's rectangle for a text of the given size: right of and below the point, pushed inside
// the work area, never flipped to the other side.
QRect toastRect(QPoint point, QSize textSize, double scale, const QRect &workArea);

} // namespace PanelPlacement
