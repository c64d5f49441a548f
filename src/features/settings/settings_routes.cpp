/*
 * Maps route names to functions that build the settings pages. settingsTabRoute() searches the
 * table for the name, asks canBuild() whether the page's service is there, and wraps the build
 * function in a route that slides in from the right; the page itself is made only when that
 * function runs.
 */
#include "features/settings/settings_routes.h"

#include "features/account/profile_editor_page.h"
#include "features/settings/about_page.h"
#include "features/settings/information_pages.h"
#include "features/settings/moderation_pages.h"
#include "features/settings/playback_settings_page.h"
#include "features/settings/storage_management_page.h"

#include <QString>

#include <functional>

namespace {

// One table entry: the full route name and the function that makes its page. The widget is
// returned without a parent, so the caller has to take it over.
struct Page
{
    const char *name;
    std::function<QWidget *(qk::Route &)> build;
};

// Built on the first call and kept for the rest of the run.
const std::vector<Page> &pages()
{
    static const std::vector<Page> table = {
        {"/about", [](qk::Route &) -> QWidget * { return new AboutPage; }},
        {"/playback-settings", [](qk::Route &) -> QWidget * { return new PlaybackSettingsPage; }},
        {"/settings/app-info", [](qk::Route &) -> QWidget * { return new AppInfoPage; }},
        {"/settings/contact-us", [](qk::Route &) -> QWidget * { return new ContactUsPage; }},
        {"/settings/copyright-info", [](qk::Route &) -> QWidget * { return new CopyrightInfoPage; }},
        {"/settings/filing-info", [](qk::Route &) -> QWidget * { return new FilingInfoPage; }},
        {"/settings/profile", [](qk::Route &) -> QWidget * { return new ProfileEditorPage; }},
        {"/settings/subtitle-corrections",
         [](qk::Route &) -> QWidget * { return new SubtitleCorrectionReviewPage; }},
        {"/settings/takedowns", [](qk::Route &) -> QWidget * { return new TakedownManagementPage; }},
        {"/settings/storage",
         [](qk::Route &) -> QWidget * {
             // Looked up again because this runs later than canBuild(); the service may have gone
             // in between, and then the page is null.
             auto *storage = StorageService::to();
             return storage ? new StorageManagementPage(storage, hostDiskSpaceReader()) : nullptr;
         }},
    };
    return table;
}

// Pages whose service is not registered keep their stand-in.
bool canBuild(const char *name)
{
    if (QLatin1String(name) == QLatin1String("/settings/storage"))
        return StorageService::to() != nullptr;
    return true;
}

} // namespace

std::unique_ptr<qk::Route> settingsTabRoute(const qk::RouteSettings &settings)
{
    // Names must match exactly, case included. An unregistered storage service makes its entry
    // count as no match, so the caller gets null, as for an unknown name.
    for (const Page &page : pages())
        if (settings.name == QLatin1String(page.name) && canBuild(page.name))
            return std::make_unique<qk::Route>(settings, page.build, qk::RouteTransition::SlideFromRight);
    return nullptr;
}
