#include "app/routes/app_pages.h"

#include "app/routes/bootstrap_page.h"

namespace {

using qk::Route;
using qk::RouteTransition;

struct Entry
{
    const char *name;
    bool framed;
    RouteTransition transition;
    std::function<QWidget *(Route &)> build; // null while the page is not part of this build
};

const std::vector<Entry> &table()
{
    static const std::vector<Entry> entries = {
        {"/", false, RouteTransition::Default, [](Route &) { return new BootstrapPage; }},
        {"/home", false, RouteTransition::Default, nullptr},
        {"/onboarding", false, RouteTransition::Default, nullptr},
        {"/login", true, RouteTransition::SlideFromRight, nullptr},
        {"/otp-verification", true, RouteTransition::SlideFromRight, nullptr},
        {"/phone-link", true, RouteTransition::SlideFromRight, nullptr},
        {"/settings/profile/avatar", true, RouteTransition::SlideFromRight, nullptr},
        {"/force-upgrade", false, RouteTransition::Default, nullptr},
        {"/discover/nav-edit", true, RouteTransition::DownToUp, nullptr},
        {"/review", true, RouteTransition::SlideFromRight, nullptr},
        {"/vocab", false, RouteTransition::SlideFromRight, nullptr},
        {"/feedback", true, RouteTransition::SlideFromRight, nullptr},
    };
    return entries;
}

} // namespace

namespace AppPages {

std::unique_ptr<qk::Route> createRoute(const qk::RouteSettings &settings)
{
    for (const Entry &e : table()) {
        if (settings.name != QLatin1String(e.name) || !e.build)
            continue;
        // Framed routes are not opaque: the page below stays visible behind the backdrop.
        return std::make_unique<Route>(settings, e.build, e.transition, !e.framed);
    }
    return nullptr;
}

QStringList names()
{
    QStringList out;
    for (const Entry &e : table())
        out << QString::fromLatin1(e.name);
    return out;
}

} // namespace AppPages
