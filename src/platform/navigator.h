// A stack navigator of our own: named routes with arguments and result futures, pop guards,
// replace and replace-all, observers, route-scoped registrations discarded with their route, and
// slide transitions. Pages are child widgets; the topmost opaque page and every page above it are
// shown.
#pragma once

#include "platform/future.h"

#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qk {

class Navigator;

enum class RouteTransition
{
    None,
    Default,
    SlideFromRight,
    DownToUp
};

struct RouteSettings
{
    QString name;
    QVariant arguments;
};

class Route
{
public:
    using Builder = std::function<QWidget *(Route &route)>;
    // Asked before a polite pop; answering false keeps the route.
    using PopGuard = std::function<Future<bool>()>;

    Route(RouteSettings settings, Builder builder, RouteTransition transition = RouteTransition::Default,
          bool opaque = true);
    ~Route();

    const RouteSettings &settings() const { return m_settings; }
    const QString &name() const { return m_settings.name; }
    const QVariant &arguments() const { return m_settings.arguments; }
    RouteTransition transition() const { return m_transition; }
    bool opaque() const { return m_opaque; }
    // The registry scope of this route: controllers registered under it go with the route.
    int scope() const { return m_scope; }
    QWidget *page() const { return m_page; }
    Navigator *navigator() const { return m_navigator; }

    void addPopGuard(PopGuard guard) { m_guards.push_back(std::move(guard)); }
    // Runs when the route is installed, before its page is built (a route's binding).
    std::function<void(Route &)> onInstall;

    Future<QVariant> result() const { return m_result.future(); }

private:
    friend class Navigator;
    RouteSettings m_settings;
    Builder m_builder;
    RouteTransition m_transition;
    bool m_opaque;
    int m_scope;
    quint64 m_serial;
    QPointer<QWidget> m_page;
    Navigator *m_navigator = nullptr;
    std::vector<PopGuard> m_guards;
    Promise<QVariant> m_result;
};

class NavigatorObserver
{
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(Route *route, Route *previous)
    {
        Q_UNUSED(route)
        Q_UNUSED(previous)
    }
    virtual void didPop(Route *route, Route *previous)
    {
        Q_UNUSED(route)
        Q_UNUSED(previous)
    }
    virtual void didReplace(Route *newRoute, Route *oldRoute)
    {
        Q_UNUSED(newRoute)
        Q_UNUSED(oldRoute)
    }
    virtual void didRemove(Route *route, Route *previous)
    {
        Q_UNUSED(route)
        Q_UNUSED(previous)
    }
};

class Navigator : public QWidget
{
    Q_OBJECT
public:
    // Makes the route for a name; null for an unknown name.
    using RouteFactory = std::function<std::unique_ptr<Route>(const RouteSettings &settings)>;

    // id 0 is the top-level navigator; nested navigators carry their own id (1, 2, 3 for the tabs).
    explicit Navigator(int id, RouteFactory factory, QWidget *parent = nullptr);
    ~Navigator() override;

    int id() const { return m_id; }
    // The navigators by id, while they exist; 0 is the top-level one.
    static Navigator *byId(int id);
    static Navigator *root() { return byId(0); }
    // Slide animations are skipped everywhere when off (reduce motion, tests).
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

    // A named push is skipped, yielding none, when the name equals the topmost top-level route's.
    std::optional<Future<QVariant>> pushNamed(const QString &name, const QVariant &arguments = {});
    Future<QVariant> push(std::unique_ptr<Route> route);
    // Replaces the top route; the old one completes with no result.
    Future<QVariant> replace(std::unique_ptr<Route> route);
    std::optional<Future<QVariant>> replaceNamed(const QString &name, const QVariant &arguments = {});
    // Removes every route and pushes the named one.
    std::optional<Future<QVariant>> replaceAllNamed(const QString &name, const QVariant &arguments = {});

    bool canPop() const { return m_stack.size() > 1; }
    // Pops the top route at once, completing it with result.
    bool pop(const QVariant &result = {});
    // Pops the top route unless one of its guards refuses; true when it was popped.
    Future<bool> maybePop(const QVariant &result = {});
    void popUntilRoot();
    void removeRoute(Route *route);

    Route *top() const { return m_stack.empty() ? nullptr : m_stack.back().get(); }
    Route *routeAt(int index) const { return m_stack.at(size_t(index)).get(); }
    int depth() const { return int(m_stack.size()); }
    QStringList routeNames() const;

    void addObserver(NavigatorObserver *observer);
    void removeObserver(NavigatorObserver *observer);

    RouteFactory &factory() { return m_factory; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void install(Route *route);
    void dispose(std::unique_ptr<Route> route, const QVariant &result);
    void updateVisibility();
    void animateIn(Route *route);
    Route *below(Route *route) const;

    int m_id;
    RouteFactory m_factory;
    std::vector<std::unique_ptr<Route>> m_stack;
    std::vector<NavigatorObserver *> m_observers;
    std::optional<Future<bool>> m_pendingPop;
};

} // namespace qk
