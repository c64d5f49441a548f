// The moderators' take-down dialog and the views the take-down and restore flows open.
#pragma once

#include "services/takedown/takedown_actions.h"

#include <QWidget>

#include <memory>

class OverlayRoute;
class QLabel;
class QLineEdit;
class QPushButton;

class TakedownDialog : public QWidget
{
    Q_OBJECT
public:
    TakedownDialog(TakedownApi api, TakedownTarget target, OverlayRoute *route, QWidget *parent = nullptr);

    TakedownReasonForm &form() { return *m_form; }
    void submit();

private:
    void sync();

    std::unique_ptr<TakedownReasonForm> m_form;
    OverlayRoute *m_route;
    QLineEdit *m_reason;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_submit;
};

class PodcastDebugApi;

// The moderation endpoints of the registered debug API as the flows call them.
TakedownApi takedownApiFor(PodcastDebugApi &api);

// The dialogs and toasts of the flows, shown over context's pane; toasts are skipped once context
// is gone.
TakedownUi takedownUiFor(QWidget *context, const TakedownApi &api);
