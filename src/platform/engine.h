// The engine the host program embeds: it owns the messenger pair and the view that holds the
// application's root view, and starts the application's entry point.
#pragma once

#include "platform/binding.h"
#include "platform/future.h"

#include <QStackedLayout>
#include <QWidget>

#include <functional>
#include <memory>

namespace qk {

struct EngineProject
{
    QString dataFolder;
    QStringList arguments;
    // The application library's entry point; it resolves once the root view has been handed over.
    std::function<Future<void>()> entryPoint;
};

class EngineView : public QWidget
{
    Q_OBJECT
public:
    explicit EngineView(QWidget *parent = nullptr);
    // Shows content; the previous content is handed back to the caller, which owns it again.
    QWidget *setContent(QWidget *content);
    QWidget *content() const { return m_content; }

private:
    QStackedLayout *m_layout;
    QPointer<QWidget> m_content;
};

class Engine final : public QObject, public Binding
{
    Q_OBJECT
public:
    explicit Engine(EngineProject project, QObject *parent = nullptr);
    ~Engine() override;

    // Starts the entry point; false when there is none.
    bool run();
    Future<void> started() const { return m_started; }

    // Host side of the channels.
    BinaryMessenger *hostMessenger() const { return m_messengers.hostSide(); }
    EngineView *view() const { return m_view; }

    // Runs fn once after the next frame in which the root view exists.
    void runAfterNextFrame(std::function<void()> fn);
    void setLifecycleState(AppLifecycleState state) { m_lifecycle.set(state); }

    // Ends the application side: permanent services are destroyed, newest first.
    void shutdown();

    // Binding
    BinaryMessenger *messenger() const override { return m_messengers.appSide(); }
    QStringList arguments() const override { return m_project.arguments; }
    Rx<AppLifecycleState> &lifecycle() override { return m_lifecycle; }
    void setRootView(QWidget *view) override;
    QWidget *rootView() const override { return m_view->content(); }

private:
    EngineProject m_project;
    MessengerPair m_messengers;
    QPointer<EngineView> m_view;
    Rx<AppLifecycleState> m_lifecycle{AppLifecycleState::Resumed};
    Future<void> m_started;
    std::vector<std::function<void()>> m_afterFrame;
    bool m_shutDown = false;
};

} // namespace qk
