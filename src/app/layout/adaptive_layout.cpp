/*
 * Decides between wide and narrow layout, scales chrome text and keeps a child widget centred
 * within a maximum width. The widget-based queries find the window through OverlayHost and hand
 * its size to the "For" variants, which work on plain values alone. Navigators are found by a
 * dynamic property that markAsNavigator sets on a widget and nearestNavigator looks for up the
 * parent chain.
 */
#include "app/layout/adaptive_layout.h"

#include "widgets/overlay_host.h"

#include <QGuiApplication>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
const char kNavigatorProperty[] = "quokkaNavigator";
}

bool AdaptiveLayoutContext::isWideLayoutFor(const QSizeF &window, const std::function<FoldState()> &foldState)
{
    if (window.width() >= kWideMinWidth)
        return true;
    // Below the minimum width, a window must be strictly landscape and report a fold or an open
    // hinge to count as wide. The fold state comes as a function so that it is queried just when
    // the width has not settled the answer.
    if (window.width() > window.height() && foldState) {
        const FoldState fold = foldState();
        if (fold.bounds() || fold.status() == HingeStatus::partiallyOpen ||
            fold.status() == HingeStatus::fullyOpen)
            return true;
    }
    return false;
}

bool AdaptiveLayoutContext::isWideLayout(const QWidget *context)
{
    return isWideLayoutFor(windowSizeOf(context), [context] { return FoldScope::of(context); });
}

double AdaptiveLayoutContext::sideRailWidthFor(const QSizeF &window, const QMarginsF &systemInsets)
{
    // The rail takes the right inset's own width in a portrait window: a right inset of 48 with
    // none on the left gives 48, while 40 gives 0.
    if (window.height() > window.width() && systemInsets.left() == 0 && systemInsets.right() >= 44)
        return systemInsets.right();
    return 0;
}

double AdaptiveLayoutContext::sideRailWidth(const QWidget *context)
{
    // Desktop windows report no system insets.
    return sideRailWidthFor(windowSizeOf(context), QMarginsF());
}

QSizeF AdaptiveLayoutContext::windowSizeOf(const QWidget *context)
{
    if (const QWidget *window = OverlayHost::windowFor(context))
        return QSizeF(window->size());
    return {};
}

void AdaptiveLayoutContext::markAsNavigator(QWidget *widget)
{
    if (widget)
        widget->setProperty(kNavigatorProperty, true);
}

QWidget *AdaptiveLayoutContext::nearestNavigator(const QWidget *context)
{
    // The search starts at the context itself, so a marked widget is its own nearest navigator.
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (w->property(kNavigatorProperty).toBool())
            return const_cast<QWidget *>(w);
    return nullptr;
}

double clampChromeTextScale(double scale)
{
    return std::min(scale, 1.3);
}

double desktopTextScale()
{
    // A desktop font below the theme's base is the desktop's default (Qt's own is 9 pt), not a wish
    // for smaller text: a user's text scale never goes below 1.
    const double points = QGuiApplication::font().pointSizeF();
    // pointSizeF is -1 for a font sized in pixels, which gives no ratio to work with, so the scale
    // is then 1.
    return points > 0 ? std::max(1.0, points / kThemeBasePointSize) : 1.0;
}

double chromeTextScale()
{
    return clampChromeTextScale(desktopTextScale());
}

QFont chromeFont(QFont font, double designPixels)
{
    // Qt needs a pixel size above zero, hence the lower bound of 1. At a scale of 1.3, 14 design
    // pixels become 18.2 and round to 18.
    font.setPixelSize(std::max(1, int(std::lround(designPixels * chromeTextScale()))));
    return font;
}

AdaptiveContentWidth::AdaptiveContentWidth(QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(QStringLiteral("adaptive-content-width"));
    if (m_child)
        m_child->setParent(this);
}

QSize AdaptiveContentWidth::sizeHint() const
{
    if (!m_child)
        return {};
    QSize hint = m_child->sizeHint();
    hint.setWidth(std::min(hint.width(), kMaxWidth));
    return hint;
}

QSize AdaptiveContentWidth::minimumSizeHint() const
{
    // Only the width is capped; QWIDGETSIZE_MAX leaves the child's minimum height as it is.
    return m_child ? m_child->minimumSizeHint().boundedTo(QSize(kMaxWidth, QWIDGETSIZE_MAX)) : QSize();
}

void AdaptiveContentWidth::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_child)
        return;
    // Spare width is split evenly: if kMaxWidth were 600, a 1000 wide widget would place the child
    // at x 200. A narrower widget gives the child its full width.
    const int w = std::min(width(), kMaxWidth);
    m_child->setGeometry((width() - w) / 2, 0, w, height());
}
