// Where overlays (toasts, dialogs, sheets, popovers) live: the application's main window, and the
// pane context that the shell publishes for callers without a widget of their own.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

// What overlays ask of the shell: the widget of its current pane (the active tab's navigator), null
// while no shell is shown. The shell's install step registers it.
class OverlayPaneContext
{
public:
    virtual ~OverlayPaneContext() = default;
    virtual QWidget *paneContext() const = 0;
};

class OverlayHost
{
public:
    // The window that holds overlays of callers without a context (set by the root view).
    static void setMainWindow(QWidget *window);
    static QWidget *mainWindow();

    // The registered shell's current pane; null outside the shell.
    static QWidget *paneContext();

    // The top-level window for a context: its own window, else the main window, else the active
    // window, else the first visible top-level widget.
    static QWidget *windowFor(const QWidget *context);

    // The widget's box in its window's coordinates, when it is shown and laid out.
    static std::optional<QRectF> boxInWindow(const QWidget *widget);
};
