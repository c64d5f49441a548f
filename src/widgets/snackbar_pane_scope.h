// Marks the pane that holds a widget, so toasts and pane-bound dialogs stay over that pane. A pane
// is any widget marked as a scope: the shell marks its left and right panes, the modal frame and
// the wide sheet mark their cards, and overlay content built outside a pane carries the caller's
// pane rectangle explicitly (attachSnackbarPane).
#pragma once

#include <QRectF>
#include <QWidget>

#include <optional>

class SnackbarPaneScope : public QWidget
{
    Q_OBJECT
public:
    // A container that is itself a scope around one child filling it.
    explicit SnackbarPaneScope(QWidget *child = nullptr, QWidget *parent = nullptr,
                               std::optional<QRectF> explicitRect = std::nullopt);
    QWidget *child() const { return m_child; }
    void setChild(QWidget *child);

    // Marks any widget as a scope; an explicit rectangle (window coordinates) wins over its box.
    static void mark(QWidget *widget, std::optional<QRectF> explicitRect = std::nullopt);
    static void unmark(QWidget *widget);
    static bool isScope(const QWidget *widget);

    // The rectangle (window coordinates) of the nearest scope around the context (the context
    // included): its explicit rectangle, else its box when laid out; nothing otherwise.
    static std::optional<QRectF> maybeRectOf(const QWidget *context);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_child = nullptr;
};

// Gives child the caller's pane rectangle, taken now, so content built in the window's overlay
// (outside the pane) still confines its toasts to that pane. The child is returned either way.
QWidget *attachSnackbarPane(const QWidget *context, QWidget *child);
