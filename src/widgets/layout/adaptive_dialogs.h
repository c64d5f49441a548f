// Dialogs, sheets and popovers for the whole application. In the compact layout they are ordinary
// window-wide dialogs and bottom sheets; in the wide layout they are cards bound to the caller's
// pane. All of them are overlays inside the caller's window, and answer through a future: the value
// the content popped with (OverlayRoute::of(widget)->pop(value)), or an invalid QVariant when the
// barrier, Escape or a drag closed them.
#pragma once

#include "platform/future.h"

#include <QColor>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class OverlayRoute;
class QPushButton;

// Builds the content of an overlay; the route is where the content pops its result.
using OverlayBuilder = std::function<QWidget *(OverlayRoute &route)>;

struct PaneDialogOptions
{
    bool barrierDismissible = true;
};
qk::Future<QVariant> showPaneDialog(QWidget *context, OverlayBuilder builder, PaneDialogOptions options = {});

struct ConfirmDialogOptions
{
    std::optional<QString> title;
    std::optional<QString> cancelLabel;
    bool destructive = false;
    // A check box above the buttons, clear at first; onConfirm hears whether it was ticked.
    std::optional<QString> checkLabel;
    std::function<void(bool checked)> onConfirm;
};
// True only when the confirm button was pressed.
qk::Future<bool> showConfirmDialog(QWidget *context, const QString &confirmLabel, const QString &message,
                                   ConfirmDialogOptions options = {});
// The confirm dialog's card on a route of the caller's own: cancel pops false, confirm true.
QWidget *buildConfirmCard(OverlayRoute &route, const QString &confirmLabel, const QString &message,
                          const ConfirmDialogOptions &options = {});

// The buttons of a dialog's last row: the quiet one (cancel) and the filled one (confirm).
QPushButton *dialogTextButton(const QString &label, QWidget *parent);
QPushButton *dialogFilledButton(const QString &label, bool destructive, QWidget *parent);

struct AdaptiveSheetOptions
{
    bool dismissible = true;
    bool isScrollControlled = false;
};
qk::Future<QVariant> showAdaptiveSheet(QWidget *context, const QColor &background, OverlayBuilder builder,
                                       AdaptiveSheetOptions options = {});

struct AdaptivePopoverOptions
{
    bool alwaysAnchor = false;
    std::optional<QColor> backgroundColor;
    bool isScrollControlled = false;
    bool shrinkWrapWidth = false;
    bool useSafeArea = false;
};
// The context is the anchor: the widget that was clicked.
qk::Future<QVariant> showAdaptivePopover(QWidget *context, OverlayBuilder builder, int width,
                                         AdaptivePopoverOptions options = {});

// The frame of a top-level modal page: in the wide layout a dimmed full-window layer with the page
// in a centred card (at most 560 × min(0.85 × height, 760)) that is a toast pane; in the compact
// layout the page alone, filling the frame.
class AdaptiveModalFrame : public QWidget
{
    Q_OBJECT
public:
    explicit AdaptiveModalFrame(QWidget *page, QWidget *parent = nullptr);
    QWidget *page() const { return m_page; }
    QWidget *card() const { return m_card; }
    bool isWide() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void relayout();
    QWidget *m_page;
    QWidget *m_card;
    bool m_wide = false;
};
