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
};
