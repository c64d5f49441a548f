// The root view: it hosts the top-level pages, puts the same layers around each, runs the service
// registration once on its first build, and refreshes a few services when the program returns to the
// foreground.
#pragma once

#include "platform/binding.h"
#include "platform/observable.h"

#include <QStackedLayout>
#include <QWidget>

class QuokkaApp : public QWidget
{
    Q_OBJECT
public:
    explicit QuokkaApp(QWidget *parent = nullptr);

    // The layer that holds the current top-level page, below the global overlays.
    QWidget *pageLayer() const { return m_pageLayer; }
    // The upper layer for the global mini player and other overlays.
    QWidget *overlayLayer() const { return m_overlayLayer; }

    int resumeCount() const { return m_resumeCount; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void onLifecycle(qk::AppLifecycleState state);

    QWidget *m_pageLayer = nullptr;
    QWidget *m_overlayLayer = nullptr;
    qk::AppLifecycleState m_lastState = qk::AppLifecycleState::Resumed;
    int m_resumeCount = 0;
};
