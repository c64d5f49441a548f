/*
 * Shows a card with a spinner and a cancel button while a browser sign-in waits, and ties its life
 * to the future it is given. Cancelling by button or key only calls onCancel; the card does not
 * close itself. The overlay leaves when waitEnded finishes, so success, failure and cancellation
 * share one way out, and the caller's cancel has to end the wait.
 */
#include "features/auth/browser_auth_wait_dialog.h"

#include "app/localization/translator.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

class BrowserWaitCard : public QWidget
{
public:
    explicit BrowserWaitCard(std::function<void()> onCancel)
        : m_onCancel(std::move(onCancel))
    {
        setObjectName(QStringLiteral("browser-auth-wait-dialog"));
        // Needed for the setFocus call after construction, which lets the card receive Escape and
        // Back in keyPressEvent.
        setFocusPolicy(Qt::StrongFocus);
        const ViewTheme theme = ViewTheme::current();
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 22, 24, 14);
        column->setSpacing(14);
        auto *title = new QLabel(trKey(QStringLiteral("auth.browser.waitTitle")), this);
        title->setTextFormat(Qt::PlainText);
        title->setAlignment(Qt::AlignCenter);
        QFont f = title->font();
        f.setPixelSize(18);
        f.setWeight(QFont::DemiBold);
        title->setFont(f);
        QPalette titlePal = title->palette();
        titlePal.setColor(QPalette::WindowText, theme.tokens.textPrimary);
        title->setPalette(titlePal);
        column->addWidget(title);
        column->addWidget(new AppSpinner(22, 2.5, this), 0, Qt::AlignHCenter);
        auto *message = new QLabel(trKey(QStringLiteral("auth.browser.waitMessage")), this);
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignCenter);
        message->setFixedWidth(300);
        QPalette pal = message->palette();
        pal.setColor(QPalette::WindowText, theme.tokens.textSecondary);
        message->setPalette(pal);
        column->addWidget(message);
        auto *cancel = new QPushButton(trKey(QStringLiteral("common.cancel")), this);
        cancel->setObjectName(QStringLiteral("browser-auth-wait-cancel"));
        cancel->setFlat(true);
        cancel->setCursor(Qt::PointingHandCursor);
        cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 16px; }")
                                  .arg(theme.tokens.accent.name()));
        connect(cancel, &QPushButton::clicked, this, [this] { m_onCancel(); });
        column->addWidget(cancel, 0, Qt::AlignRight);
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Back) {
            m_onCancel();
            // Accepting the key stops it from travelling on to the parent widgets.
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    std::function<void()> m_onCancel;
};

} // namespace

void showBrowserAuthWaitDialog(QWidget *context, qk::Future<void> waitEnded, std::function<void()> onCancel)
{
    if (!context)
        return;
    // Shared by the builder, which fills it in, and the finish callback, which reads it later. The
    // inner QPointer turns null once the route is destroyed, so a late end of the wait pops
    // nothing.
    auto route = std::make_shared<QPointer<OverlayRoute>>();
    // Calling an empty std::function throws, so the card gets this wrapper and can call it without
    // a test.
    auto cancel = [onCancel] {
        if (onCancel)
            onCancel();
    };
    (void)showPaneDialog(
        context,
        [route, cancel](OverlayRoute &r) -> QWidget * {
            *route = &r;
            auto *card = new BrowserWaitCard(cancel);
            card->setFocus();
            return card;
        },
        PaneDialogOptions{false});
    // The dialog goes away however the wait ends; a route shown above it stays.
    waitEnded.onFinished([route] {
        if (*route)
            (*route)->pop();
    });
}
