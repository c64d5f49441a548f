/*
 * Builds and shows the root navigator.
 */
#include "support/pages_root.h"

#include "app/routes/app_pages.h"
#include "widgets/overlay_host.h"

#include <QWidget>

std::unique_ptr<qk::Navigator> showPagesRoot(QSize size)
{
    auto root = std::make_unique<qk::Navigator>(0, &AppPages::createRoute);
    root->resize(size);
    OverlayHost::setMainWindow(root.get());
    root->show();
    // Replaced before the first push, so that "/" opens a blank widget instead of the program's
    // own start page; other names still reach the program's routes.
    root->factory() = [](const qk::RouteSettings &s) {
        if (s.name == u"/")
            return std::make_unique<qk::Route>(s, [](qk::Route &) { return new QWidget; });
        return AppPages::createRoute(s);
    };
    root->pushNamed(QStringLiteral("/"));
    return root;
}
