// The placement arithmetic of pane dialogs, sheets, popovers and modal frames, kept free of widgets
// so each rule can be checked alone. All values are logical pixels in window coordinates.
#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace ModalPlacement {

// The dimming of every pane-bound modal: a warm near-black at about 35 %.
inline QColor barrierColor()
{
    return QColor::fromRgba(0x59140E0A);
}

// The pane a wide dialog is centred in: the caller's own box when it is at least 40 % of the
// window's height, else its pane scope or navigator when narrower than the window, else the window.
QRectF paneDialogRect(const QSizeF &window, const std::optional<QRectF> &callerBox,
                      const std::optional<QRectF> &paneScopeRect, const std::optional<QRectF> &navigatorBox);

// The anchor of a popover: the caller's box, or a point at the window's centre.
QRectF popoverAnchor(const QSizeF &window, const std::optional<QRectF> &callerBox);
// An anchor taller than 60 % of the window (a whole pane) centres the popover instead.
bool isTallAnchor(const QSizeF &window, const QRectF &anchor);
// Below the anchor when its centre lies in the upper half of the window.
bool popoverGoesBelow(const QSizeF &window, const QRectF &anchor);

// Beside-the-anchor placement with a 16 edge margin and a 12 gap.
struct AnchoredPopoverLayout
{
    QRectF anchor;
    bool below = true;
    double edgeMargin = 16;
    double gap = 12;

    // The card's top-left corner for a card of the given size.
    QPointF positionFor(const QSizeF &window, const QSizeF &card) const;
    // Laid out again only when the anchor or the side changed.
    bool needsRelayout(const AnchoredPopoverLayout &old) const
    {
        return old.anchor != anchor || old.below != below;
    }
};

// Where a popover card goes: centred in the pane for a tall anchor, else beside the anchor.
QRectF popoverRect(const QSizeF &window, const std::optional<QRectF> &callerBox,
                   const std::optional<QRectF> &navigatorBox, const QSizeF &card);

// The largest card of a wide modal frame: 560 wide, min(0.85 × height, 760) high.
QSizeF modalFrameMaxSize(const QSizeF &window);
// The wide sheet's card: 560 wide and at most 0.8 × height.
QSizeF wideSheetMaxSize(const QSizeF &window);

} // namespace ModalPlacement
