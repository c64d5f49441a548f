/*
 * Maps top-level route names to page builders and turns a navigation request into a route.
 * createRoute() walks one shared table, takes the row whose name matches and hands its builder to
 * a new route, which passes itself to the builder so that a page can read its arguments, add pop
 * guards or use its scope. Rows marked as framed get an extra wrapper around the page and a route
 * that is not opaque. A name without a usable row gives null, which the caller has to handle.
 */
#include "app/routes/app_pages.h"

#include "app/routes/bootstrap_page.h"
#include "app/version/app_version_controller.h"
#include "features/account/avatar_edit_page.h"
#include "features/auth/login_page.h"
#include "features/auth/otp_verification_page.h"
#include "features/auth/phone_link_page.h"
#include "features/discover/discover_nav_edit.h"
#include "features/feedback/feedback_page.h"
#include "features/main/main_shell_page.h"
#include "features/onboarding/onboarding_controller.h"
#include "features/onboarding/onboarding_page.h"
#include "features/upgrade/force_upgrade_page.h"
#include "features/vocabulary/review_page.h"
#include "features/vocabulary/vocab_detail_page.h"
#include "platform/registry.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"

namespace {

using qk::Route;
using qk::RouteTransition;

// The framed flag decides two things together in createRoute(): the frame around the page and
// whether the route is opaque.
struct Entry
{
    const char *name;
    bool framed;
    RouteTransition transition;
    std::function<QWidget *(Route &)> build; // null while the page is not part of this build
};

const std::vector<Entry> &table()
{
    // Built on the first call and kept for the life of the process, so createRoute() and names()
    // read the same rows.
    static const std::vector<Entry> entries = {
        {"/", false, RouteTransition::Default, [](Route &) { return new BootstrapPage; }},
        {"/home", false, RouteTransition::Default,
         [](Route &route) -> QWidget * {
             auto *shell = new MainShellPage(route.arguments());
             // The shell is never popped by a back request; it handles every one itself.
             QPointer<MainShellPage> guarded(shell);
             // The guard keeps a QPointer because it may be asked after the shell widget is gone;
             // the answer stays false either way, so the route is not popped.
             route.addPopGuard([guarded] {
                 if (guarded)
                     guarded->state()->onPopInvoked(false);
                 return qk::Future<bool>::ready(false);
             });
             return shell;
         }},
        {"/onboarding", false, RouteTransition::Default,
         [](Route &route) -> QWidget * {
             // The route's own controller, discarded with it, unless one is registered already.
             auto *controller = qk::Registry::instance().putIfAbsent<OnboardingController>(
                 [] { return std::make_unique<OnboardingController>(); }, {}, route.scope());
             return new OnboardingPage(controller);
         }},
        {"/login", true, RouteTransition::SlideFromRight, [](Route &) { return new LoginPage; }},
        {"/otp-verification", true, RouteTransition::SlideFromRight,
         [](Route &route) { return new OtpVerificationPage(std::nullopt, route.arguments()); }},
        {"/phone-link", true, RouteTransition::SlideFromRight, [](Route &) { return new PhoneLinkPage; }},
        {"/settings/profile/avatar", true, RouteTransition::SlideFromRight,
         [](Route &) { return new AvatarEditPage; }},
        {"/force-upgrade", false, RouteTransition::Default,
         [](Route &route) -> QWidget * {
             // Only the update controller leaves this page.
             route.addPopGuard([] { return qk::Future<bool>::ready(false); });
             return new ForceUpgradePage(AppVersionController::to());
         }},
        {"/discover/nav-edit", true, RouteTransition::DownToUp,
         [](Route &) -> QWidget * { return new AdaptiveContentWidth(new DiscoverNavEditPage); }},
        {"/review", true, RouteTransition::SlideFromRight, [](Route &) { return new ReviewPage; }},
        {"/vocab", false, RouteTransition::SlideFromRight,
         [](Route &route) { return new VocabDetailPage(std::nullopt, route.arguments()); }},
        {"/feedback", true, RouteTransition::SlideFromRight,
         [](Route &route) { return new FeedbackPage(FeedbackPage::argumentsFrom(route.arguments())); }},
    };
    return entries;
}

} // namespace

namespace AppPages {

std::unique_ptr<qk::Route> createRoute(const qk::RouteSettings &settings)
{
    for (const Entry &e : table()) {
        // The name must match exactly, case included. A row with an empty builder is skipped like
        // an unknown name and ends in null.
        if (settings.name != QLatin1String(e.name) || !e.build)
            continue;
        // Framed routes are not opaque: the page below stays visible behind the backdrop.
        Route::Builder build = e.build;
        // The row's builder is copied into the wrapper, which builds the page first and then hands
        // it to the frame.
        if (e.framed)
            build = [inner = e.build](Route &route) -> QWidget * {
                return new AdaptiveModalFrame(inner(route));
            };
        // The last argument is the opacity: "/login" is framed and passes false, "/home" is not
        // and passes true.
        return std::make_unique<Route>(settings, build, e.transition, !e.framed);
    }
    return nullptr;
}

// Lists rows by name alone, without looking at their builders, so a listed name does not by itself
// promise a route.
QStringList names()
{
    QStringList out;
    for (const Entry &e : table())
        out << QString::fromLatin1(e.name);
    return out;
}

} // namespace AppPages
