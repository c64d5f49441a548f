/*
 * Keeps a stack of routes, each owning a page widget, and a process-wide table that finds
 * navigators by id. A push stores the route, runs its install hook and builder, works out which
 * pages show and then tells the observers. Leaving goes the other way: the route comes off the
 * stack, visibility is updated, observers see it while it still exists, and dispose completes its
 * result and destroys it. Only maybePop consults the guards; the other removals are immediate.
 */
#include "platform/navigator.h"

#include "platform/registry.h"

#include <QPropertyAnimation>

namespace qk {
namespace {
QHash<int, QPointer<Navigator>> &navigators()
{
    // QPointer entries turn null when their widget dies, so a lookup doesn't yield a dangling
    // navigator.
    static QHash<int, QPointer<Navigator>> map;
    return map;
}
bool g_animations = true;
int g_nextScope = 1;
quint64 g_nextSerial = 1;

// The comparison is with the top-level navigator's top route, whichever navigator was asked to
// push. If the root shows "a", pushing "a" on navigator 2 is skipped too.
bool skipsPush(const QString &name)
{
    Navigator *root = Navigator::root();
    return root && root->top() && root->top()->name() == name;
}
} // namespace

Route::Route(RouteSettings settings, Builder builder, RouteTransition transition, bool opaque)
    : m_settings(std::move(settings))
    , m_builder(std::move(builder))
    , m_transition(transition)
    , m_opaque(opaque)
    , m_scope(g_nextScope++)
    , m_serial(g_nextSerial++)
{}

// The page goes first, so its widgets can still reach the route's scoped registrations while they
// are destroyed.
Route::~Route()
{
    delete m_page.data();
    Registry::instance().discardScope(m_scope);
    m_result.setValue(QVariant());
}

Navigator::Navigator(int id, RouteFactory factory, QWidget *parent)
    : QWidget(parent)
    , m_id(id)
    , m_factory(std::move(factory))
{
    setObjectName(QStringLiteral("navigator-%1").arg(id));
    navigators().insert(id, this);
}

Navigator::~Navigator()
{
    // A later navigator with the same id overwrites the entry, and that newer one must stay
    // registered.
    if (navigators().value(m_id) == this)
        navigators().remove(m_id);
    // Newest first, as pops would.
    while (!m_stack.empty()) {
        auto route = std::move(m_stack.back());
        m_stack.pop_back();
        dispose(std::move(route), {});
    }
}

Navigator *Navigator::byId(int id)
{
    return navigators().value(id).data();
}

void Navigator::setAnimationsEnabled(bool enabled)
{
    g_animations = enabled;
}

bool Navigator::animationsEnabled()
{
    return g_animations;
}

QStringList Navigator::routeNames() const
{
    QStringList names;
    for (const auto &r : m_stack)
        names << r->name();
    return names;
}

void Navigator::addObserver(NavigatorObserver *observer)
{
    m_observers.push_back(observer);
}

void Navigator::removeObserver(NavigatorObserver *observer)
{
    std::erase(m_observers, observer);
}

Route *Navigator::below(Route *route) const
{
    for (size_t i = 1; i < m_stack.size(); ++i)
        if (m_stack[i].get() == route)
            return m_stack[i - 1].get();
    return nullptr;
}

void Navigator::install(Route *route)
{
    route->m_navigator = this;
    if (route->onInstall)
        route->onInstall(*route);
    QWidget *page = route->m_builder ? route->m_builder(*route) : nullptr;
    if (!page)
        page = new QWidget;
    // setParent hides a widget, hence the explicit show below.
    page->setParent(this);
    page->setGeometry(rect());
    route->m_page = page;
    page->show();
    page->raise();
}

std::optional<Future<QVariant>> Navigator::pushNamed(const QString &name, const QVariant &arguments)
{
    if (skipsPush(name))
        return std::nullopt;
    auto route = m_factory ? m_factory(RouteSettings{name, arguments}) : nullptr;
    if (!route)
        return std::nullopt;
    return push(std::move(route));
}

Future<QVariant> Navigator::push(std::unique_ptr<Route> route)
{
    Route *raw = route.get();
    Route *previous = top();
    auto result = raw->result();
    m_stack.push_back(std::move(route));
    install(raw);
    updateVisibility();
    // The first route of an empty stack appears without a slide.
    if (previous)
        animateIn(raw);
    // Iterates over a copy, so an observer may add or remove observers during the callback.
    for (auto *o : std::vector(m_observers))
        o->didPush(raw, previous);
    return result;
}

Future<QVariant> Navigator::replace(std::unique_ptr<Route> route)
{
    if (m_stack.empty())
        return push(std::move(route));
    Route *raw = route.get();
    auto result = raw->result();
    // The old route is held here until the observers have seen both routes; its page is destroyed
    // only in dispose.
    auto old = std::move(m_stack.back());
    m_stack.back() = std::move(route);
    install(raw);
    updateVisibility();
    for (auto *o : std::vector(m_observers))
        o->didReplace(raw, old.get());
    dispose(std::move(old), {});
    return result;
}

std::optional<Future<QVariant>> Navigator::replaceNamed(const QString &name, const QVariant &arguments)
{
    auto route = m_factory ? m_factory(RouteSettings{name, arguments}) : nullptr;
    if (!route)
        return std::nullopt;
    return replace(std::move(route));
}

std::optional<Future<QVariant>> Navigator::replaceAllNamed(const QString &name, const QVariant &arguments)
{
    // The route is made before anything is removed, so an unknown name leaves the stack as it was.
    auto route = m_factory ? m_factory(RouteSettings{name, arguments}) : nullptr;
    if (!route)
        return std::nullopt;
    // Routes below the top are removed first, then the top is replaced.
    while (m_stack.size() > 1)
        removeRoute(m_stack.front().get());
    return replace(std::move(route));
}

// Guards are not asked, and even the last route can be popped; observers then get null as the
// previous route.
bool Navigator::pop(const QVariant &result)
{
    if (m_stack.empty())
        return false;
    auto route = std::move(m_stack.back());
    m_stack.pop_back();
    updateVisibility();
    for (auto *o : std::vector(m_observers))
        o->didPop(route.get(), top());
    dispose(std::move(route), result);
    return true;
}

// The last remaining route is refused with false. When a pop is already pending, the result passed
// here is dropped and the first call's result is used.
Future<bool> Navigator::maybePop(const QVariant &result)
{
    // A second back press while the guards still ask shares their answer instead of asking again.
    if (m_pendingPop)
        return *m_pendingPop;
    Route *route = top();
    if (!route || !canPop())
        return Future<bool>::ready(false);
    if (route->m_guards.empty())
        return Future<bool>::ready(pop(result));
    Promise<bool> promise;
    // Set before run starts, because guards that answer at once let the coroutine finish, and
    // clear this, before run returns.
    m_pendingPop = promise.future();
    // The route is known by its serial: a route pushed meanwhile may reuse a popped one's address.
    auto run = [](QPointer<Navigator> self, quint64 serial, std::vector<Route::PopGuard> guards,
                  QVariant result, Promise<bool> promise) -> QCoro::Task<> {
        // Rechecked after each guard, since the navigator may be gone or another route on top by
        // the time the answer arrives.
        auto stillOurs = [&] {
            return self && self->top() && self->top()->m_serial == serial && self->canPop();
        };
        bool allowed = true;
        for (auto &guard : guards) {
            allowed = co_await guard();
            if (!allowed || !stillOurs())
                break;
        }
        const bool popped = allowed && stillOurs() && self->pop(result);
        // The pop itself can destroy the navigator, so self is tested again. The pending future is
        // cleared before the promise completes, so a waiter that calls maybePop again starts a
        // fresh round.
        if (self)
            self->m_pendingPop.reset();
        promise.setValue(popped);
    };
    run(this, route->m_serial, route->m_guards, result, promise);
    return promise.future();
}

void Navigator::popUntilRoot()
{
    // Pops without asking guards: a depth of 4 takes three pops and leaves the bottom route.
    while (canPop())
        pop();
}

void Navigator::removeRoute(Route *route)
{
    for (auto it = m_stack.begin(); it != m_stack.end(); ++it) {
        if (it->get() != route)
            continue;
        // Points at the route, not at its vector slot, so it stays valid after the erase.
        Route *previous = it == m_stack.begin() ? nullptr : std::prev(it)->get();
        auto owned = std::move(*it);
        m_stack.erase(it);
        updateVisibility();
        for (auto *o : std::vector(m_observers))
            o->didRemove(owned.get(), previous);
        dispose(std::move(owned), {});
        return;
    }
}

void Navigator::dispose(std::unique_ptr<Route> route, const QVariant &result)
{
    // Must come before the reset, because the route's destructor completes the promise with an
    // empty value.
    route->m_result.setValue(result);
    route.reset();
}

void Navigator::updateVisibility()
{
    // Pages above the topmost opaque route stay visible behind translucent ones.
    int firstVisible = 0;
    for (int i = int(m_stack.size()) - 1; i >= 0; --i) {
        if (m_stack[size_t(i)]->opaque()) {
            firstVisible = i;
            break;
        }
    }
    // With opaque, opaque, translucent from the bottom up, firstVisible is 1: page 0 is hidden,
    // pages 1 and 2 show. With no opaque route it stays 0 and every page shows.
    for (int i = 0; i < int(m_stack.size()); ++i) {
        if (QWidget *page = m_stack[size_t(i)]->page())
            page->setVisible(i >= firstVisible);
    }
    if (Route *t = top(); t && t->page())
        t->page()->raise();
}

void Navigator::animateIn(Route *route)
{
    QWidget *page = route->page();
    if (!g_animations || !page || !isVisible())
        return;
    QPoint from;
    switch (route->transition()) {
    case RouteTransition::SlideFromRight:
    case RouteTransition::Default:
        from = QPoint(width(), 0);
        break;
    case RouteTransition::DownToUp:
        from = QPoint(0, height());
        break;
    case RouteTransition::None:
        return;
    }
    // Parented to the page, so a route popped in mid-slide takes its animation along. In a
    // navigator 400 wide, a slide from the right moves x from 400 to 0.
    auto *animation = new QPropertyAnimation(page, "pos", page);
    animation->setDuration(220);
    animation->setStartValue(from);
    animation->setEndValue(QPoint(0, 0));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Hidden pages are resized too, so they already fit when a pop uncovers them.
    for (const auto &route : m_stack)
        if (QWidget *page = route->page())
            page->setGeometry(rect());
}

} // namespace qk
