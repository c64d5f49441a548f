/*
 * Finds the route a widget sits in by walking up its parents, which the closing and guarding
 * helpers build on, and makes plain-text labels with a pixel font and a palette colour.
 */
#include "features/auth/auth_page_support.h"

#include <QLabel>

#include <QPointer>

namespace AuthPages {

qk::Route *routeOf(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        auto *nav = qobject_cast<qk::Navigator *>(w);
        if (!nav)
            continue;
        // Searched from the top route down; a route without a page is passed over. If no route of
        // this navigator holds the widget, the walk goes on to an outer one.
        for (int i = nav->depth() - 1; i >= 0; --i) {
            qk::Route *route = nav->routeAt(i);
            QWidget *page = route->page();
            if (page && (page == widget || page->isAncestorOf(widget)))
                return route;
        }
    }
    return nullptr;
}

bool close(const QWidget *widget, const QVariant &result)
{
    qk::Route *route = routeOf(widget);
    if (!route || !route->navigator() || route->navigator()->top() != route)
        return false;
    return route->navigator()->pop(result);
}

void guardPops(QWidget *widget, std::function<bool()> blocked)
{
    qk::Route *route = routeOf(widget);
    if (!route)
        return;
    QPointer<QWidget> alive(widget);
    // The guard belongs to the route and may outlive the widget, so the pointer is tested before
    // blocked() runs; a dead widget lets the pop through.
    route->addPopGuard([alive, blocked] { return qk::Future<bool>::ready(!(alive && blocked())); });
}

QLabel *textLabel(const QString &text, int px, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(px);
    f.setWeight(weight);
    label->setFont(f);
    return label;
}

void paintLabel(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace AuthPages
