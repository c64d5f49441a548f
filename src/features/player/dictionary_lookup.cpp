// The lookup's trip: the sign-in guard, the card on a bottom sheet or beside the word, and the
// visits to the dictionary settings the card may ask for, until the lookup ends.
#include "features/player/dictionary_card.h"

#include "app/nav/app_nav.h"
#include "features/main/shell_navigation.h"
#include "features/player/dictionary_card_rules.h"
#include "features/player/dictionary_controller.h"
#include "platform/registry.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/snackbar_pane_scope.h"
#include "widgets/view_theme.h"

#include <qcoro/qcorotask.h>

#include <algorithm>

namespace {

// Shows the card as a bottom sheet or a floating card and answers the route's result.
qk::Future<QVariant> presentCard(QWidget *context, QWidget *host, DictionaryController *controller,
                                 std::optional<QPointF> anchor, bool allowAddVocab,
                                 DictionaryExplain onExplain)
{
    // The card floats beside the word only when there is an anchor and the layout is wide; every
    // other case gets the bottom sheet. Both kinds of route hand back the same sort of result, so
    // runLookup need not know which one was shown.
    const ViewTheme t = ViewTheme::current();
    const QColor nearBlack = t.scheme.shadow.isValid() ? t.scheme.shadow : t.tokens.textPrimary;
    const bool floating = anchor && AdaptiveLayoutContext::isWideLayout(context ? context : host);
    if (floating) {
        auto *route =
            new OverlayRoute(host, QStringLiteral("dictionary"), withOpacity(nearBlack, 0.15), true, 180);
        auto *card = new DictionaryCard(controller, true, allowAddVocab, std::move(onExplain));
        // The anchor arrives in global coordinates, while the route lays the card out inside the
        // host, so it is mapped once here and captured by value.
        const QPointF local = host->mapFromGlobal(anchor->toPoint());
        attachSnackbarPane(context, card);
        route->present(card, [local](const QSizeF &h, QWidget *c) {
            const FloatingCardPlacement p = floatingCardPlacement(h, local);
            auto *dc = static_cast<DictionaryCard *>(c);
            const double height = std::min(p.maxHeight, double(dc->preferredHeight(int(p.width))));
            // The edge is a distance from the top when the card sits below the word and from the
            // bottom when it sits above. In a host 800 high with edge 100 and height 300, the top
            // is 100 below the word, or 800 - 100 - 300 = 400 above it.
            const double top = p.below ? p.edge : h.height() - p.edge - height;
            return QRectF(p.left, top, p.width, height);
        });
        return route->result();
    }
    auto *route =
        new OverlayRoute(host, QStringLiteral("dictionary-sheet"), withOpacity(nearBlack, 0.35), true, 200);
    auto *card = new DictionaryCard(controller, false, allowAddVocab, std::move(onExplain));
    SnackbarPaneScope::mark(card);
    route->present(card, [](const QSizeF &h, QWidget *c) {
        auto *dc = static_cast<DictionaryCard *>(c);
        // The sheet takes its preferred height up to 80% of the host. In a host 800 high, a card
        // preferring 900 gets 640 and starts at 160; a drag offset of 40 moves it to 200 without
        // changing its height.
        const double height = std::min(0.8 * h.height(), double(dc->preferredHeight(int(h.width()))));
        return QRectF(0, h.height() - height + dc->dragOffset(), h.width(), height);
    });
    return route->result();
}

// Arguments are taken by value because the coroutine outlives the call that started it. The
// context and controller are guarded pointers, checked again after the waits, since either can be
// destroyed meanwhile.
QCoro::Task<void> runLookup(QPointer<QWidget> context, bool hadContext, std::optional<QString> episodeId,
                            std::optional<Sentence> sentence, QString word, bool allowAddVocab,
                            std::optional<QPointF> anchor, DictionaryExplain onExplain)
{
    QPointer<DictionaryController> controller(&DictionaryController::to());
    // A null context means two things: the caller never gave one, which is allowed, or the widget
    // has since been destroyed, which ends the trip. hadContext tells them apart.
    auto present = [&] { return !hadContext || context; };
    // Every awaited future is named first: a temporary inside co_await is destroyed twice by GCC 12.
    qk::Future<bool> login = controller->ensureLogin();
    const bool signedIn = co_await login;
    // Leaving here needs no endLookup, because beginLookup has not run yet.
    if (!signedIn || !present() || !controller)
        co_return;
    controller->beginLookup(episodeId, sentence, word);
    std::exception_ptr failure;
    try {
        while (present() && controller) {
            QWidget *host = OverlayHost::windowFor(context);
            if (!host)
                break;
            // The anchor and onExplain are copied, not moved, because a return from the settings
            // presents a new card with the same values.
            qk::Future<QVariant> closed =
                presentCard(context, host, controller, anchor, allowAddVocab, onExplain);
            const QVariant result = co_await closed;
            // Only the settings action carries on; a dismissal without a result, or any other
            // action, ends the lookup.
            if (!result.isValid() || result.toInt() != int(DictionaryAction::settings))
                break;
            auto *shell = qk::Registry::instance().require<ShellNavigation>();
            const std::optional<int> tab = shell ? shell->activeNavId() : std::nullopt;
            try {
                auto page = AppNav::openDictionarySettings();
                (void)co_await page;
            } catch (...) {
                // A page that failed to open still ends the trip.
            }
            // This runs whether the page closed normally or threw, and before the tab check, so
            // leaving the loop cannot skip it.
            if (controller)
                controller->endSettings();
            const std::optional<int> now = shell ? shell->activeNavId() : std::nullopt;
            // If the user moved to another tab while in the settings, the card is not shown again
            // over it. Without a shell both values are empty and equal, so the card comes back.
            if (now != tab)
                break;
        }
    } catch (...) {
        // The exception is kept until endLookup has run, then thrown on to whoever awaits the
        // future.
        failure = std::current_exception();
    }
    if (controller)
        controller->endLookup();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

qk::Future<void> showDictionaryLookup(QWidget *context, std::optional<QString> episodeId,
                                      std::optional<Sentence> sentence, QString word, bool allowAddVocab,
                                      std::optional<QPointF> anchor, DictionaryExplain onExplain)
{
    return qk::toFuture(runLookup(QPointer<QWidget>(context), context != nullptr, std::move(episodeId),
                                  std::move(sentence), std::move(word), allowAddVocab, anchor,
                                  std::move(onExplain)));
}
