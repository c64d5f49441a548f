// What the application sees of the engine that runs it: its arguments, the app-side messenger,
// the lifecycle of the main window, and the slot for the root view.
#pragma once

#include "platform/messenger.h"
#include "platform/observable.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace qk {

enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

QString lifecycleName(AppLifecycleState state);

class Binding
{
public:
    // The binding of the running engine, or null before one runs.
    static Binding *instance();

    virtual ~Binding() = default;
    virtual BinaryMessenger *messenger() const = 0;
    virtual QStringList arguments() const = 0;
    virtual Rx<AppLifecycleState> &lifecycle() = 0;
    // Hands the root view to the engine, which shows it as the window's content.
    virtual void setRootView(QWidget *view) = 0;
    virtual QWidget *rootView() const = 0;

protected:
    static void setInstance(Binding *binding);
};

} // namespace qk
