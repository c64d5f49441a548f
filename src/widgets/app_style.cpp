/*
 * Replaces Fusion's scroll bars with thin ones laid over the content and hands the other complex
 * controls to the base style. The thumb's geometry is worked out in one place and reaches both hit
 * testing and painting through subControlRect, so the pointer reacts to the same rectangles that
 * are drawn. The class keeps no state of its own: answers come from the style option passed in.
 * Once the style is installed, polish prepares the scroll bar widgets for hover and for painting
 * without a background.
 */
#include "widgets/app_style.h"

#include "widgets/view_theme.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

namespace {

// The thumb's rectangle along the whole bar: no buttons take room at the ends.
QRect thumbRect(const QStyleOptionSlider *bar, int minLength)
{
    // Works on one axis and turns the result back into a rectangle at the end, so both
    // orientations share the arithmetic.
    const bool vertical = bar->orientation == Qt::Vertical;
    const QRect r = bar->rect;
    const int length = vertical ? r.height() : r.width();
    // Widened to 64 bits before subtracting, because bounds of opposite signs can lie further
    // apart than an int holds.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int thumb = length;
    if (range > 0) {
        // The thumb takes the same share of the bar as the page takes of the whole content: length
        // 400, range 900 and pageStep 100 give 400 * 100 / 1000 = 40.
        thumb = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
        // The lower bound is itself capped at length, so a bar of 20 with minLength 32 gets a
        // thumb of 20 and qBound's minimum never passes its maximum.
        thumb = qBound(std::min(minLength, length), thumb, length);
    }
    // The travel is length - thumb, so the thumb ends flush with the bar at the maximum. With
    // length 400 and thumb 40, the middle of the range gives start 180.
    const int start = QStyle::sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                      length - thumb, bar->upsideDown);
    return vertical ? QRect(r.left(), r.top() + start, r.width(), thumb)
                    : QRect(r.left() + start, r.top(), thumb, r.height());
}

} // namespace

// The proxy takes ownership of the Fusion style it wraps.
AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("app-style"));
}

void AppStyle::install()
{
    // A style of this class already in place is kept, so a second call changes nothing; the
    // application owns the new one.
    if (!qobject_cast<AppStyle *>(QApplication::style()))
        QApplication::setStyle(new AppStyle);
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kBarExtent;
    // Comes back through subControlRect as the minLength of thumbRect.
    case PM_ScrollBarSliderMin:
        return 32;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                        QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ScrollBar_Transient:
        return 1; // the bars lie over the content instead of taking room beside it
    // A click on the track brings the thumb to the pointer instead of moving by a page.
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return 1;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                               const QWidget *widget) const
{
    if (control != CC_ScrollBar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    // An empty rectangle contains no point, so hit testing on such an option finds nothing.
    if (!bar)
        return {};
    const QRect thumb = thumbRect(bar, pixelMetric(PM_ScrollBarSliderMin, option, widget));
    const bool vertical = bar->orientation == Qt::Vertical;
    switch (sub) {
    case SC_ScrollBarSlider:
        return thumb;
    case SC_ScrollBarGroove:
        return bar->rect;
    case SC_ScrollBarSubPage:
        // A QRect made from two corners includes both, hence the - 1 here and the + 1 below: a
        // thumb over rows 180 to 219 leaves 0 to 179 before it and 220 onward after it.
        return vertical ? QRect(bar->rect.topLeft(), QPoint(bar->rect.right(), thumb.top() - 1))
                        : QRect(bar->rect.topLeft(), QPoint(thumb.left() - 1, bar->rect.bottom()));
    case SC_ScrollBarAddPage:
        return vertical ? QRect(QPoint(bar->rect.left(), thumb.bottom() + 1), bar->rect.bottomRight())
                        : QRect(QPoint(thumb.right() + 1, bar->rect.top()), bar->rect.bottomRight());
    default: // no arrow buttons, no first/last buttons
        return {};
    }
}

QStyle::SubControl AppStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                   const QPoint &pos, const QWidget *widget) const
{
    if (control != CC_ScrollBar)
        return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
    // The groove is left out because it spans the whole bar; the three parts tried here do not
    // overlap.
    for (SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
        if (subControlRect(control, option, sub, widget).contains(pos))
            return sub;
    }
    return SC_None;
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                  QPainter *painter, const QWidget *widget) const
{
    if (control != CC_ScrollBar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    // With nothing to scroll no thumb is painted, although thumbRect would give one as long as the
    // bar.
    if (!bar || bar->maximum <= bar->minimum)
        return;
    const ViewTheme t = ViewTheme::current();
    const bool hovered = bar->state & State_MouseOver;
    // A press elsewhere on the bar also sinks it, so the active part must be the thumb.
    const bool dragging = (bar->state & State_Sunken) && bar->activeSubControls == SC_ScrollBarSlider;
    // A drag keeps the bar wide after the pointer has left it.
    const bool wide = hovered || dragging;
    const double thickness = wide ? kThumbWide : kThumbThin;
    const QRectF thumb = subControlRect(control, option, SC_ScrollBarSlider, widget);
    // The thumb keeps 2 from the window's edge and 2 from the ends of its track.
    QRectF shape;
    if (bar->orientation == Qt::Vertical)
        shape = QRectF(thumb.right() + 1 - 2 - thickness, thumb.top() + 2, thickness, thumb.height() - 4);
    else
        shape = QRectF(thumb.left() + 2, thumb.bottom() + 1 - 2 - thickness, thumb.width() - 4, thickness);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    if (wide) {
        // A faint track under the pointer shows where a click will land.
        QRectF track = bar->orientation == Qt::Vertical
                           ? QRectF(shape.left(), bar->rect.top() + 2, thickness, bar->rect.height() - 4)
                           : QRectF(bar->rect.left() + 2, shape.top(), bar->rect.width() - 4, thickness);
        painter->setBrush(withOpacity(t.tokens.textSecondary, 0.12));
        painter->drawRoundedRect(track, thickness / 2, thickness / 2);
    }
    // A drag also counts as wide, so it has to be tested first.
    painter->setBrush(withOpacity(t.tokens.textSecondary, dragging ? 0.75 : wide ? 0.6 : 0.42));
    painter->drawRoundedRect(shape, thickness / 2, thickness / 2);
    painter->restore();
}

void AppStyle::polish(QWidget *widget)
{
    // The base style goes first so that the settings below have the last word.
    QProxyStyle::polish(widget);
    if (qobject_cast<QScrollBar *>(widget)) {
        // Hover widens the thumb; the bar over the content never fills a background.
        widget->setAttribute(Qt::WA_Hover);
        // The bar paints only part of its rectangle, so Qt must draw what lies beneath before it.
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
        widget->setAutoFillBackground(false);
    }
}
