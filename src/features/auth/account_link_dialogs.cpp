#include "features/auth/account_link_dialogs.h"

#include "app/config/build_settings.h"
#include "app/layout/adaptive_dialogs.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/auth/auth_page_support.h"
#include "widgets/overlay_route.h"
#include "widgets/view_theme.h"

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
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Back) {
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }
};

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
qk::Future<void> showStickyDialog(QWidget *context, const QString &key, const QString &title,
                                  const QString &message, std::function<void(QVBoxLayout *, QWidget *)> extra)
{
    if (!context)
        return qk::Future<void>::ready();
    const qk::Future<QVariant> shown = showPaneDialog(
        context,
        [=](OverlayRoute &route) -> QWidget * {
            const ViewTheme theme = ViewTheme::current();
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
            if (extra)
                extra(column, card);
            auto *ok =
                textButton(trKey(QStringLiteral("common.confirm")), key + QStringLiteral("-confirm"), card);
            QObject::connect(ok, &QPushButton::clicked, card, [r] {
                if (r)
                    r->pop(true);
            });
            column->addWidget(ok, 0, Qt::AlignRight);
            card->setFocus();
            return card;
        },
        PaneDialogOptions{false});
    qk::Promise<void> closed;
    shown.onFinished([closed] { closed.setValue(); });
    return closed.future();
}

} // namespace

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
    if (providers.isEmpty())
        return qk::Future<void>::ready();
    const QString message = trParams(deleted ? QStringLiteral("auth.social.manualRevokeDeleted")
                                             : QStringLiteral("auth.social.manualRevokeUnlinked"),
                                     {{QStringLiteral("providers"), providers.join(QStringLiteral("、"))}});
    return showStickyDialog(
        context, QStringLiteral("provider-revocation-dialog"),
        trKey(QStringLiteral("auth.social.manualRevokeTitle")), message,
        [providers](QVBoxLayout *column, QWidget *card) {
            for (const QString &provider : providers) {
                auto *help = textButton(
                    provider + QStringLiteral(" · ") + trKey(QStringLiteral("auth.social.instructions")),
                    QStringLiteral("provider-revocation-help-") + provider.toLower(), card);
                // The dialog stays while the help opens in the browser.
                QObject::connect(help, &QPushButton::clicked, card, [provider] {
                    (void)AppNav::externalUrlLauncher()(providerRevocationHelpUrl(provider));
                });
                column->addWidget(help, 0, Qt::AlignLeft);
            }
        });
}

qk::Future<void> showLinkConflictDialog(QWidget *context, const QString &providerLabel)
{
    return showStickyDialog(
        context, QStringLiteral("link-conflict-dialog"), trKey(QStringLiteral("auth.social.conflictTitle")),
        trParams(QStringLiteral("auth.social.linkConflict"), {{QStringLiteral("provider"), providerLabel}}),
        {});
}
