/*
 * Holds the process-wide binding and takes the application side from start to shutdown.
 * Constructing an engine publishes it as the binding, and running it calls the project's entry
 * point. Callbacks that arrive while there is no root view wait in the engine and pass to the
 * scheduler at the next root view handover.
 */
#include "platform/engine.h"

#include "platform/registry.h"
#include "platform/scheduler.h"

namespace qk {
namespace {
Binding *g_binding = nullptr;
}

Binding *Binding::instance()
{
    return g_binding;
}

void Binding::setInstance(Binding *binding)
{
    g_binding = binding;
}

QString lifecycleName(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::Resumed:
        return QStringLiteral("resumed");
    case AppLifecycleState::Inactive:
        return QStringLiteral("inactive");
    case AppLifecycleState::Hidden:
        return QStringLiteral("hidden");
    case AppLifecycleState::Paused:
        return QStringLiteral("paused");
    case AppLifecycleState::Detached:
        return QStringLiteral("detached");
    }
    return {};
}

EngineView::EngineView(QWidget *parent) : QWidget(parent), m_layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("engine-view"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

QWidget *EngineView::setContent(QWidget *content)
{
    // Reads as null if the old content was deleted elsewhere.
    QWidget *previous = m_content;
    if (previous == content)
        return nullptr;
    if (previous) {
        m_layout->removeWidget(previous);
        // Leaving the layout does not change the parent; without this step the view would still
        // own and delete the widget.
        previous->setParent(nullptr);
    }
    m_content = content;
    if (content) {
        m_layout->addWidget(content);
        m_layout->setCurrentWidget(content);
    }
    return previous;
}

Engine::Engine(EngineProject project, QObject *parent)
    : QObject(parent)
    , m_project(std::move(project))
    , m_view(new EngineView)
{
    setInstance(this);
}

Engine::~Engine()
{
    // Shutdown works through the view, so the view is deleted only afterwards.
    shutdown();
    delete m_view.data();
    // A newer engine may have taken the slot, and its binding must stay.
    if (instance() == this)
        setInstance(nullptr);
}

bool Engine::run()
{
    if (!m_project.entryPoint)
        return false;
    m_started = m_project.entryPoint();
    return true;
}

void Engine::setRootView(QWidget *view)
{
    // Deleted later, not at once, since the call may come from code running inside the old view.
    if (QWidget *previous = m_view->setContent(view))
        previous->deleteLater();
    if (!m_afterFrame.empty()) {
        auto pending = std::move(m_afterFrame);
        m_afterFrame.clear();
        for (auto &fn : pending)
            Scheduler::instance().addPostFrameCallback(std::move(fn));
    }
}

void Engine::runAfterNextFrame(std::function<void()> fn)
{
    if (m_view->content())
        Scheduler::instance().addPostFrameCallback(std::move(fn));
    else
        m_afterFrame.push_back(std::move(fn));
}

void Engine::shutdown()
{
    // The destructor calls this again after an explicit shutdown.
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Set first, while the root view and the services still exist.
    m_lifecycle.set(AppLifecycleState::Detached);
    // Views go before the services they read.
    delete m_view->setContent(nullptr);
    Registry::instance().clear();
}

} // namespace qk
