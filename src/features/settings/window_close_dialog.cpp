/*
 * Asks the user whether closing the window quits the application or keeps it in the tray. The
 * card's buttons close the overlay route with a short name, and showWindowCloseDialog turns that
 * name back into a WindowCloseBehavior for its caller. A dialog closed without a choice ends as an
 * empty optional.
 */
#include "features/settings/window_close_dialog.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/settings/settings_controls.h"
#include "widgets/overlay_route.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Any value other than quit gets the tray label. The card uses these same texts on its buttons.
QString windowCloseLabel(WindowCloseBehavior behavior)
{
    return trKey(behavior == WindowCloseBehavior::quit ? QStringLiteral("windowClose.quit")
                                                       : QStringLiteral("windowClose.tray.windows"));
}

namespace {

class WindowCloseCard : public QWidget
{
public:
    explicit WindowCloseCard(OverlayRoute &route)
    {
        setObjectName(QStringLiteral("window-close-dialog"));
        const ViewTheme t = ViewTheme::current();
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 20);
        column->setSpacing(14);
        auto *title = settingsLabel(trKey(QStringLiteral("windowClose.dialog.title")),
                                    TextStyles::font(TextStyles::Role::titleLarge, QFont::DemiBold),
                                    t.scheme.onSurface, this);
        auto *message =
            settingsLabel(trKey(QStringLiteral("windowClose.dialog.message.windows")),
                          TextStyles::font(TextStyles::Role::bodyMedium), t.onSurfaceVariant(), this);
        message->setWordWrap(true);
        column->addWidget(title);
        column->addWidget(message);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        auto *quit = settingsTextButton(windowCloseLabel(WindowCloseBehavior::quit), t.scheme.primary, this);
        quit->setObjectName(QStringLiteral("window-close-quit"));
        auto *tray = settingsFilledButton(windowCloseLabel(WindowCloseBehavior::tray), t.scheme.primary,
                                          t.scheme.onPrimary, this);
        tray->setObjectName(QStringLiteral("window-close-tray"));
        row->addWidget(quit);
        row->addWidget(tray);
        column->addLayout(row);
        // The click handlers hold a guarded pointer and not the reference, so a click delivered
        // after the route is destroyed does nothing.
        QPointer<OverlayRoute> r(&route);
        connect(quit, &QPushButton::clicked, this, [r] {
            if (r)
                r->pop(QStringLiteral("quit"));
        });
        connect(tray, &QPushButton::clicked, this, [r] {
            if (r)
                r->pop(QStringLiteral("tray"));
        });
    }
    QSize sizeHint() const override
    {
        // Keeps the card between 320 and 440 wide: a natural width of 700 becomes 440, one of 250
        // becomes 320. The height is then taken for the clamped width, because the wrapped message
        // needs more lines in a narrower card.
        const int w = std::clamp(QWidget::sizeHint().width(), 320, 440);
        return {w, heightForWidth(w)};
    }
    bool hasHeightForWidth() const override { return true; }
    // totalHeightForWidth counts the column's margins too, so the result is the height of the
    // whole card.
    int heightForWidth(int w) const override { return layout()->totalHeightForWidth(w); }
};

} // namespace

qk::Future<std::optional<WindowCloseBehavior>> showWindowCloseDialog()
{
    const qk::Future<QVariant> closed = AppNav::showGlobalDialog(
        [](OverlayRoute &route) -> QWidget * { return new WindowCloseCard(route); }, true);
    qk::Promise<std::optional<WindowCloseBehavior>> answer;
    // The callback captures the future itself by value, to read the result once it has finished.
    closed.onFinished([closed, answer] {
        // A failed dialog and one dismissed without a value both become an invalid QVariant, so
        // the caller gets an empty optional and no error. The strings popped by the buttons must
        // stay names that windowCloseBehaviorFromName knows.
        const QVariant v = closed.hasError() ? QVariant() : closed.result();
        answer.setValue(v.isValid() ? windowCloseBehaviorFromName(v.toString()) : std::nullopt);
    });
    return answer.future();
}
