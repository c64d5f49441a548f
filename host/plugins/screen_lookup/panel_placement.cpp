/*
 * Computes the panel's and the toast's rectangles from a point, a scale and a work area, keeping
 * no state. The panel code picks the area with workAreaAt, fixes the side once with opensAbove,
 * then calls panelRect again whenever the content height changes; passing the same side keeps the
 * panel from jumping across the pointer.
 */
#include "host/plugins/screen_lookup/panel_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PanelPlacement {

namespace {

// Halves away from zero, as the sizes are specified.
int px(double logical, double scale)
{
    return static_cast<int>(std::lround(logical * scale));
}

// QRect's right() and bottom() are the last pixel inside; edges here are one past it.
int rightEdge(const QRect &r)
{
    return r.x() + r.width();
}

int bottomEdge(const QRect &r)
{
    return r.y() + r.height();
}

qint64 distanceSquared(QPoint p, const QRect &r)
{
    // Zero inside the rectangle. For an area covering x 0 to 1919, a point at 1920 is 1 away (1920
    // - 1920 + 1).
    const qint64 dx = p.x() < r.x() ? r.x() - p.x() : (p.x() >= rightEdge(r) ? p.x() - rightEdge(r) + 1 : 0);
    const qint64 dy =
        p.y() < r.y() ? r.y() - p.y() : (p.y() >= bottomEdge(r) ? p.y() - bottomEdge(r) + 1 : 0);
    return dx * dx + dy * dy;
}

} // namespace

QRect workAreaAt(QPoint point, const QList<QRect> &workAreas)
{
    QRect best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QRect &area : workAreas) {
        const qint64 d = distanceSquared(point, area);
        // The strict comparison keeps the earlier area when two are equally near.
        if (d < bestDistance) {
            bestDistance = d;
            best = area;
        }
    }
    return best;
}

bool opensAbove(QPoint anchor, double contentHeight, double scale, const QRect &workArea)
{
    // With height 300, scale 1 and anchor y 800 the sum is 1116, so a work area ending at 1040
    // sends the panel above.
    const double below = std::max(kMinHeight, contentHeight) * scale + kOffset * scale + anchor.y();
    return below > bottomEdge(workArea);
}

QRect panelRect(QPoint anchor, double contentHeight, bool above, double scale, const QRect &workArea)
{
    const int width = px(kWidth, scale);
    const double h = contentHeight > 0 ? contentHeight : kMinHeight;
    const int height = px(std::min(h, kMaxHeight), scale);
    const int gap = px(kGap, scale);
    const int offset = px(kOffset, scale);
    const int margin = px(kMargin, scale);

    int x = anchor.x() + gap;
    // With a right edge of 1920 and scale 1, an anchor at 1700 would end at 2112, so x flips to
    // 1700 - 400 - 12 = 1288.
    if (x + width > rightEdge(workArea))
        x = anchor.x() - width - gap;
    if (x < workArea.x() + margin)
        x = workArea.x() + margin;
    if (x > rightEdge(workArea) - width - margin)
        x = rightEdge(workArea) - width - margin;

    int y = above ? anchor.y() - height - offset : anchor.y() + offset;
    if (y < workArea.y() + margin)
        y = workArea.y() + margin;
    // Applied last, so the bottom margin is the one kept when the area is too short for both.
    if (y > bottomEdge(workArea) - height - margin)
        y = bottomEdge(workArea) - height - margin;
    return QRect(x, y, width, height);
}

QRect toastRect(QPoint point, QSize textSize, double scale, const QRect &workArea)
{
    const int width = textSize.width() + px(28, scale);
    const int height = textSize.height() + px(18, scale);
    const int margin = px(kMargin, scale);
    int x = point.x() + px(kGap, scale);
    int y = point.y() + px(kOffset, scale);
    x = std::max(x, workArea.x() + margin);
    y = std::max(y, workArea.y() + margin);
    y = std::min(y, bottomEdge(workArea) - margin - height);
    x = std::min(x, rightEdge(workArea) - margin - width);
    return QRect(x, y, width, height);
}

} // namespace PanelPlacement
