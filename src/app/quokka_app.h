// The root view: it hosts the top-level pages, puts the same layers around each, runs the service
// registration once on its first build, and refreshes a few services when the program returns to the
// foreground.
#pragma once

#include "app/routes/root_route_observer.h"
#include "platform/binding.h"
#include "platform/navigator.h"
#include "platform/observable.h"

#include <QStackedLayout>
#include <QWidget>

class QuokkaApp : public QWidget
{
    Q_OBJECT
public:
    explicit QuokkaApp(QWidget *parent = nullptr);
    ~QuokkaApp() override;

    // The top-level navigator, below the global overlays.
    qk::Navigator *navigator() const { return m_navigator; }
    // The upper layer for the global mini player and other overlays.
    QWidget *overlayLayer() const { return m_overlayLayer; }

    int resumeCount() const { return m_resumeCount; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void onLifecycle(qk::AppLifecycleState state);

    qk::Navigator *m_navigator = nullptr;
    RootRouteObserver m_routeObserver;
    QWidget *m_overlayLayer = nullptr;
    qk::AppLifecycleState m_lastState = qk::AppLifecycleState::Resumed;
    int m_resumeCount = 0;
};
