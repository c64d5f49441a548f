/*
 * Decides between the wide and compact layouts, scales chrome text and centres page bodies. The
 * wide test takes its window size from the overlay host and reads the nearest fold scope through a
 * callback. Tab navigators are marked with a dynamic property, so marking must come before a
 * lookup by parent walk, which also picks a page's bottom inset. AdaptiveContentWidth leaves all
 * its geometry to a private single-item layout.
 */
#include "widgets/layout/adaptive_layout.h"

#include "widgets/overlay_host.h"

#include <QGuiApplication>
#include <QLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
const char kNavigatorProperty[] = "quokkaNavigator";
}

bool AdaptiveLayoutContext::isWideLayoutFor(const QSizeF &window, const std::function<FoldState()> &foldState)
{
    if (window.width() >= kWideMinWidth)
        return true;
    // An open fold counts only in landscape: 900 × 800 with a partly open hinge is wide, 800 × 900
    // is not and never calls foldState. An empty function is skipped.
    if (window.width() > window.height() && foldState) {
        const FoldState fold = foldState();
        // Hinge bounds are enough by themselves, even while the status is unknown or closed.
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
    // With no left inset, a 400 × 800 window with 48 on the right gives 48, and with 43 gives 0. A
    // square window gets no rail.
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
    // A default QSizeF is -1 × -1, so without a window the wide test fails both comparisons and
    // the layout is compact.
    return {};
}

void AdaptiveLayoutContext::markAsNavigator(QWidget *widget)
{
    if (widget)
        widget->setProperty(kNavigatorProperty, true);
}

QWidget *AdaptiveLayoutContext::nearestNavigator(const QWidget *context)
{
    // The walk starts at the context itself, so a marked widget finds itself; a null context gives
    // null.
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
    // pointSizeF() is -1 for a font sized in pixels, hence the test. 12.6 pt gives 1.2; 9 pt would
    // give 0.86 and is raised to 1.
    return points > 0 ? std::max(1.0, points / kThemeBasePointSize) : 1.0;
}

double chromeTextScale()
{
    return clampChromeTextScale(desktopTextScale());
}

QFont chromeFont(QFont font, double designPixels)
{
    // QFont needs a pixel size above 0, so tiny results become 1. At scale 1.2, 11 px becomes 13.2
    // and rounds to 13.
    font.setPixelSize(std::max(1, int(std::lround(designPixels * chromeTextScale()))));
    return font;
}

int shellContentBottomInset(const QWidget *)
{
    // Desktop windows report no bottom system inset.
    constexpr int kSystemBottomInset = 0;
    constexpr int kFloatingBarsRoom = 140;
    return kSystemBottomInset + kFloatingBarsRoom;
}

int pageBottomInset(const QWidget *page, int otherwise)
{
    return AdaptiveLayoutContext::nearestNavigator(page) ? shellContentBottomInset(page) : otherwise;
}

namespace {

// Holds one item at most AdaptiveContentWidth::kMaxWidth wide, centred, as tall as the space; its
// hints are the item's, so size changes of the item travel up the layout chain.
class CentredColumnLayout : public QLayout
{
public:
    explicit CentredColumnLayout(QWidget *parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~CentredColumnLayout() override { delete m_item; }

    void addItem(QLayoutItem *item) override
    {
        // The layout owns its one item, so adding a second deletes the first item, though not the
        // widget it wraps.
        delete m_item;
        m_item = item;
    }
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem *itemAt(int index) const override { return index == 0 ? m_item : nullptr; }
    QLayoutItem *takeAt(int index) override
    {
        if (index != 0 || !m_item)
            return nullptr;
        // Ownership passes to the caller; clearing the member keeps the destructor from deleting
        // the item again.
        return std::exchange(m_item, nullptr);
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    QSize sizeHint() const override { return bounded(m_item ? m_item->sizeHint() : QSize(0, 0)); }
    QSize minimumSize() const override { return bounded(m_item ? m_item->minimumSize() : QSize(0, 0)); }
    QSize maximumSize() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }
    bool hasHeightForWidth() const override { return m_item && m_item->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        // Asks at the width setGeometry() will really give: for 1000 the item is measured at 700,
        // otherwise wrapped text would report too little height.
        return m_item ? m_item->heightForWidth(std::min(width, int(AdaptiveContentWidth::kMaxWidth))) : -1;
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        if (!m_item)
            return;
        const int w = std::min(rect.width(), int(AdaptiveContentWidth::kMaxWidth));
        // At a width of 1000 the item is 700 wide and starts 150 in; at 700 or less it fills the
        // rectangle.
        m_item->setGeometry(QRect(rect.x() + (rect.width() - w) / 2, rect.y(), w, rect.height()));
    }

private:
    static QSize bounded(QSize size)
    {
        size.setWidth(std::min(size.width(), int(AdaptiveContentWidth::kMaxWidth)));
        return size;
    }

    QLayoutItem *m_item = nullptr;
};

} // namespace

AdaptiveContentWidth::AdaptiveContentWidth(QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(QStringLiteral("adaptive-content-width"));
    // Constructing the layout with this widget installs it, and addWidget() then makes the child a
    // child of this widget. A null child leaves the layout empty with a zero size hint.
    auto *layout = new CentredColumnLayout(this);
    if (m_child)
        layout->addWidget(m_child);
}
