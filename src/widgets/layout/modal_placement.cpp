/*
 * Computes where dialogs and popovers sit in a window and how large their cards may grow, purely
 * from the sizes and boxes passed in. popoverRect chains the popover rules: it picks the anchor,
 * tests whether it is tall, then either centres the card or hands anchor and side to
 * AnchoredPopoverLayout. The other functions can be called on their own.
 */
#include "widgets/layout/modal_placement.h"

#include <algorithm>

namespace ModalPlacement {

QRectF paneDialogRect(const QSizeF &window, const std::optional<QRectF> &callerBox,
                      const std::optional<QRectF> &paneScopeRect, const std::optional<QRectF> &navigatorBox)
{
    const double w = window.width();
    const double h = window.height();
    if (callerBox && callerBox->height() >= 0.4 * h)
        return *callerBox;
    // A pane within one pixel of the window's width counts as the whole window: at 1000 wide, 998
    // is taken and 999 falls through.
    if (paneScopeRect && paneScopeRect->width() < w - 1)
        return *paneScopeRect;
    if (navigatorBox && navigatorBox->width() < w - 1)
        return *navigatorBox;
    return QRectF(QPointF(0, 0), window);
}

QRectF popoverAnchor(const QSizeF &window, const std::optional<QRectF> &callerBox)
{
    if (callerBox)
        return *callerBox;
    // This point lies exactly at half height, which popoverGoesBelow does not count as the upper
    // half, so the card goes above it.
    return QRectF(QPointF(window.width() / 2, window.height() / 2), QSizeF(0, 0));
}

bool isTallAnchor(const QSizeF &window, const QRectF &anchor)
{
    return anchor.height() > 0.6 * window.height();
}

bool popoverGoesBelow(const QSizeF &window, const QRectF &anchor)
{
    return anchor.center().y() < window.height() / 2;
}

QPointF AnchoredPopoverLayout::positionFor(const QSizeF &window, const QSizeF &card) const
{
    // A window too narrow for the card and both margins pins the left edge at the margin.
    const double maxLeft = std::max(edgeMargin, window.width() - card.width() - edgeMargin);
    // std::clamp needs a lower bound no greater than the upper one, which the max above ensures.
    // In a 400 wide window a 300 wide card is held to 16..84.
    const double x = std::clamp(anchor.center().x() - card.width() / 2, edgeMargin, maxLeft);
    const double y = below ? anchor.bottom() + gap : anchor.top() - gap - card.height();
    return {x, y};
}

QRectF popoverRect(const QSizeF &window, const std::optional<QRectF> &callerBox,
                   const std::optional<QRectF> &navigatorBox, const QSizeF &card)
{
    const QRectF anchor = popoverAnchor(window, callerBox);
    if (isTallAnchor(window, anchor)) {
        const QRectF pane = navigatorBox ? *navigatorBox : anchor;
        QRectF r(QPointF(0, 0), card);
        r.moveCenter(pane.center());
        return r;
    }
    AnchoredPopoverLayout layout{anchor, popoverGoesBelow(window, anchor)};
    return QRectF(layout.positionFor(window, card), card);
}

QSizeF modalFrameMaxSize(const QSizeF &window)
{
    // A 1000 high window gives 760, an 800 high one 680.
    return {std::min(560.0, window.width()), std::min(0.85 * window.height(), 760.0)};
}

QSizeF wideSheetMaxSize(const QSizeF &window)
{
    return {std::min(560.0, window.width()), 0.8 * window.height()};
}

} // namespace ModalPlacement
