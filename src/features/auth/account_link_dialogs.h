// The dialogs of linking and unlinking sign-in methods: the providers whose access the user must
// remove by hand, and a provider account that already belongs to another user.
#pragma once

#include "models/account_records.h"
#include "platform/future.h"

#include <QList>
#include <QUrl>
#include <QVariant>

#include <functional>

class QVBoxLayout;
class QWidget;

struct StickyDialogButton
{
    QString label;
    QVariant value;
    bool filled = false;
};

// A dialog that neither a tap outside nor Back closes: title, message, the extra content, and the
// buttons in a row (each closes it with its value). Over the caller's pane, or with no context over
// the shell's pane (or the window).
qk::Future<QVariant> showStickyDialog(QWidget *context, const QString &key, const QString &title,
                                      const QString &message, const QList<StickyDialogButton> &buttons,
                                      std::function<void(QVBoxLayout *, QWidget *)> extra = {});

// The help page on removing Quokka's access for a provider label ("Apple", "Google").
QUrl providerRevocationHelpUrl(const QString &provider);

// Completes when the dialog is closed; at once when no provider needs the user. deleted: after an
// account deletion, else after an unlink.
qk::Future<void> showProviderRevocationDialog(QWidget *context, const ProviderRevocationResult &result,
                                              bool deleted);

// The provider's account is linked to another user: nothing changed.
qk::Future<void> showLinkConflictDialog(QWidget *context, const QString &providerLabel);
