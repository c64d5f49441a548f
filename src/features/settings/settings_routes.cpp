#include "features/settings/settings_routes.h"

#include "features/settings/about_page.h"
#include "features/settings/playback_settings_page.h"

#include <QString>

#include <functional>

namespace {

struct Page
{
    const char *name;
    std::function<QWidget *(qk::Route &)> build;
};

const std::vector<Page> &pages()
{
    static const std::vector<Page> table = {
        {"/about", [](qk::Route &) -> QWidget * { return new AboutPage; }},
        {"/playback-settings", [](qk::Route &) -> QWidget * { return new PlaybackSettingsPage; }},
    };
    return table;
}

} // namespace

std::unique_ptr<qk::Route> settingsTabRoute(const qk::RouteSettings &settings)
{
    for (const Page &page : pages())
        if (settings.name == QLatin1String(page.name))
            return std::make_unique<qk::Route>(settings, page.build, qk::RouteTransition::SlideFromRight);
    return nullptr;
}
