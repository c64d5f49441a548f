// Creates every long-lived service once, in a fixed order in which each service's inputs already
// exist, registers each for good, and starts the reactive workers that link them.
#pragma once

#include <QObject>

class AppBinding : public QObject
{
    Q_OBJECT
public:
    // Runs the registrations once per process; later calls do nothing.
    static void dependencies();
    static bool hasRun();
    // The steps run on every change of signed-in user, in order: UI language, theme, temporary
    // playlist and play queue now; the listening history after the frame and, once it has
    // reloaded, a queue sync. Sign-in runs it on each session event.
    static void onUserChanged();
};
