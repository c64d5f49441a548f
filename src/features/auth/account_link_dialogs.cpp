/*
 * Builds message cards with a row of buttons and reports the pressed button's value through a
 * future. The general form, showStickyDialog(), assembles the card inside an overlay builder and
 * pops the route on a click; showOkDialog() narrows it to one button and drops the value, and the
 * revocation and link conflict notices go through that. The two treat a null context differently:
 * the general form falls back to a global dialog, while the OK form shows nothing and returns a
 * finished future.
 */
#include "features/auth/account_link_dialogs.h"

#include "app/config/build_settings.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/auth/auth_page_support.h"
#include "features/settings/settings_controls.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using AuthPages::paintLabel;
using AuthPages::textLabel;

// A card neither a tap outside nor Back closes: only its own buttons do.
class StickyCard : public QWidget
{
public:
    explicit StickyCard(const QString &key)
    {
        setObjectName(key);
        // Keys reach keyPressEvent() only when the card, or a child that ignored the key, has the
        // focus, so the card must be able to take it.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Back) {
            // Accepting the event ends its way up the parent chain, so no widget above the card
            // gets to treat the key as a request to close.
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }
};

// The accent colour is read once, when the button is made; a later theme change does not restyle
// it.
QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px; "
                       "font-size: 14px; } QPushButton:hover { text-decoration: underline; }")
            .arg(ViewTheme::current().tokens.accent.name()));
    return button;
}

// Title, message, optional extra buttons, and one "OK" that closes it.
qk::Future<void> showOkDialog(QWidget *context, const QString &key, const QString &title,
                              const QString &message, std::function<void(QVBoxLayout *, QWidget *)> extra)
{
    if (!context)
        return qk::Future<void>::ready();
    const qk::Future<QVariant> shown =
        showStickyDialog(context, key, title, message,
                         {{trKey(QStringLiteral("common.confirm")), true, false}}, std::move(extra));
    // Callers learn only that the dialog closed, since the button's value is not passed on.
    qk::Promise<void> closed;
    shown.onFinished([closed] { closed.setValue(); });
    return closed.future();
}

} // namespace

qk::Future<QVariant> showStickyDialog(QWidget *context, const QString &key, const QString &title,
                                      const QString &message, const QList<StickyDialogButton> &buttons,
                                      std::function<void(QVBoxLayout *, QWidget *)> extra)
{
    // Captures by value, because the parameters are references and the builder, like the click
    // handlers it makes, may run after this call has returned.
    OverlayBuilder builder = [=](OverlayRoute &route) -> QWidget * {
        const ViewTheme theme = ViewTheme::current();
        // The click handlers outlive the builder call, so they hold the route weakly and do
        // nothing once it is destroyed.
        QPointer<OverlayRoute> r(&route);
        auto *card = new StickyCard(key);
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(24, 22, 24, 14);
        column->setSpacing(12);
        auto *heading = textLabel(title, 18, QFont::DemiBold, card);
        paintLabel(heading, theme.tokens.textPrimary);
        column->addWidget(heading);
        auto *body = textLabel(message, 14, QFont::Normal, card);
        body->setObjectName(key + QStringLiteral("-message"));
        body->setMaximumWidth(360);
        paintLabel(body, theme.tokens.textSecondary);
        column->addWidget(body);
        // The extra widgets stand between the message and the button row; the callback gets the
        // card too, to use as their parent. An empty function adds nothing.
        if (extra)
            extra(column, card);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        // With the key "k", three buttons are named k-button-0, k-button-1 and k-confirm, while a
        // single button is just k-confirm.
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const StickyDialogButton &b = buttons.at(i);
            // The last button is the dialog's answer to confirm; the others are named by position.
            const QString name = key + (i + 1 == buttons.size() ? QStringLiteral("-confirm")
                                                                : QStringLiteral("-button-%1").arg(i));
            QPushButton *button =
                b.filled ? settingsFilledButton(b.label, theme.scheme.primary, theme.scheme.onPrimary, card)
                         : textButton(b.label, name, card);
            // Set for both kinds, as the filled button is created without being given the name.
            button->setObjectName(name);
            // Copied out of the list so that the handler does not refer to an element that may be
            // gone by the time of the click.
            const QVariant value = b.value;
            QObject::connect(button, &QPushButton::clicked, card, [r, value] {
                if (r)
                    r->pop(value);
            });
            row->addWidget(button);
        }
        column->addLayout(row);
        // The focus starts on the card and not on a button, so Escape goes straight to its handler
        // and Space does not press a button by accident.
        card->setFocus();
        return card;
    };
    if (!context)
        return AppNav::showGlobalDialog(std::move(builder), false);
    return showPaneDialog(context, std::move(builder), PaneDialogOptions{false});
}

// The match is exact and case sensitive: "apple" gets the same empty URL as an unknown provider.
// The origins must be macros that expand to string literals, because they are joined to the paths
// at compile time.
QUrl providerRevocationHelpUrl(const QString &provider)
{
    if (provider == u"Apple")
        return QUrl(QStringLiteral(QUOKKA_APPLE_SUPPORT_ORIGIN "/102571"));
    if (provider == u"Google")
        return QUrl(QStringLiteral(QUOKKA_GOOGLE_ACCOUNT_ORIGIN "/connections"));
    return {};
}

qk::Future<void> showProviderRevocationDialog(QWidget *context, const ProviderRevocationResult &result,
                                              bool deleted)
{
    const QStringList providers = result.providers();
    // With nothing to revoke by hand no dialog appears and the future is already finished, so a
    // caller can await it without checking first.
    if (providers.isEmpty())
        return qk::Future<void>::ready();
    // The flag changes only the message, not the title or the buttons. Two providers are listed as
    // "Apple、Google".
    const QString message = trParams(deleted ? QStringLiteral("auth.social.manualRevokeDeleted")
                                             : QStringLiteral("auth.social.manualRevokeUnlinked"),
                                     {{QStringLiteral("providers"), providers.join(QStringLiteral("、"))}});
    return showOkDialog(context, QStringLiteral("provider-revocation-dialog"),
                        trKey(QStringLiteral("auth.social.manualRevokeTitle")), message,
                        [providers](QVBoxLayout *column, QWidget *card) {
                            // Each provider gets its own button: "Google" keeps its capital in the
                            // label but gives the object name provider-revocation-help-google.
                            for (const QString &provider : providers) {
                                auto *help = textButton(
                                    provider + QStringLiteral(" · ") +
                                        trKey(QStringLiteral("auth.social.instructions")),
                                    QStringLiteral("provider-revocation-help-") + provider.toLower(), card);
                                // The dialog stays while the help opens in the browser.
                                QObject::connect(help, &QPushButton::clicked, card, [provider] {
                                    (void)AppNav::openExternalUrl(providerRevocationHelpUrl(provider));
                                });
                                column->addWidget(help, 0, Qt::AlignLeft);
                            }
                        });
}

// Only tells the user about the conflict; the future carries no choice, and the label is put into
// the message as it was passed.
qk::Future<void> showLinkConflictDialog(QWidget *context, const QString &providerLabel)
{
    return showOkDialog(
        context, QStringLiteral("link-conflict-dialog"), trKey(QStringLiteral("auth.social.conflictTitle")),
        trParams(QStringLiteral("auth.social.linkConflict"), {{QStringLiteral("provider"), providerLabel}}),
        {});
}
