/*
 * Offers a dictionary lookup for copied text when the application comes back to the foreground.
 * The event filter notices the activation and calls check(), which starts the runCheck coroutine.
 * That reads the clipboard, drops text already seen or unfit as a query, and shows a toast whose
 * tap opens the lookup. Clipboard, page and lookup are reached through the Operations functions,
 * so a caller can replace them.
 */
#include "features/clipboard_lookup/clipboard_lookup_service.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/detail_lookup/detail_lookup_rules.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_controller.h"
#include "platform/registry.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/logger/app_logger.h"
#include "widgets/app_snackbar.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QInputEvent>
#include <QMimeData>

#include <qcoro/qcorotask.h>

ClipboardLookupService::Operations ClipboardLookupService::defaultOperations()
{
    Operations ops;
    ops.readClipboard = [] {
        // The CLIPBOARD selection (what Copy puts there), never the primary selection.
        const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        // Content without text, such as an image alone, counts as nothing to look up.
        if (!data || !data->hasText())
            return qk::Future<std::optional<QString>>::ready(std::nullopt);
        return qk::Future<std::optional<QString>>::ready(data->text());
    };
    ops.contextProvider = [] { return AppNav::shellPaneContext(); };
    ops.lookupOpen = [] {
        auto *controller = qk::Registry::instance().tryFind<DictionaryController>();
        return controller && controller->word.value().has_value();
    };
    ops.openLookup = [](QWidget *context, const QString &word) {
        (void)showDictionaryLookup(context, std::nullopt, std::nullopt, word, false);
    };
    return ops;
}

ClipboardLookupService::ClipboardLookupService(DictionarySettingsService *settings, Operations operations,
                                               QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_ops(std::move(operations))
{}

ClipboardLookupService *ClipboardLookupService::to()
{
    return qk::Registry::instance().tryFind<ClipboardLookupService>();
}

void ClipboardLookupService::onInit()
{
    // The application counts as back in the foreground when it becomes active after another
    // program had the focus; on X11 that is a click back into the window, which never minimises it.
    if (qApp) {
        // Records the starting state: if the application is already active, the first check waits
        // until it has lost the focus and regained it.
        m_wasActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
        qApp->installEventFilter(this);
    }
}

bool ClipboardLookupService::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of all objects, hence the test on
    // watched.
    if (watched == qApp && event->type() == QEvent::ApplicationStateChange) {
        const bool active =
            static_cast<QApplicationStateChangeEvent *>(event)->applicationState() == Qt::ApplicationActive;
        // Only the change from not active to active starts a check. m_wasActive must be updated
        // after this test, or the change would never be seen.
        if (active && !m_wasActive)
            (void)check();
        m_wasActive = active;
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// Works on copies and guarded pointers because the service or its settings may be destroyed while
// the clipboard is being read.
QCoro::Task<void> runCheck(QPointer<ClipboardLookupService> self,
                           QPointer<DictionarySettingsService> settings,
                           ClipboardLookupService::Operations ops, std::function<bool(const QString &)> isNew)
{
    // Nothing is read while the offer is switched off.
    if (!settings || !settings->clipboardLookup.value())
        co_return;
    std::optional<QString> text;
    try {
        qk::Future<std::optional<QString>> read = ops.readClipboard();
        text = co_await read;
    } catch (...) {
        // The clipboard's text never reaches the log, only the failure.
        AppLogger::instance().w(QStringLiteral("Read clipboard failed"),
                                AppLogger::describe(std::current_exception()));
        co_return;
    }
    // isNew also records the text, so it comes last here: with the offer switched off or the read
    // failed, nothing is recorded and the text can still be offered later. Text rejected further
    // down has been recorded.
    if (!self || !text || !isNew(*text))
        co_return;
    const DetailQuery query = normalizeDetailQuery(*text);
    QPointer<QWidget> context(ops.contextProvider ? ops.contextProvider() : nullptr);
    // No toast appears when the text is no valid query, there is no page to show it on, or a
    // lookup is already open.
    if (query.status != DetailQueryStatus::ok || !context || (ops.lookupOpen && ops.lookupOpen()))
        co_return;
    SnackbarOptions options;
    options.durationMs = ClipboardLookupService::kToastMs;
    options.closePrevious = true;
    const QString word = query.word;
    auto open = ops.openLookup;
    // The toast can outlast the page, so the tap tests the guarded pointer. It holds its own
    // copies of the word and the function.
    options.onTap = [context, word, open](AppToastController &toast) {
        toast.close();
        if (context && open)
            open(context, word);
    };
    QString message = AppTranslator::instance().lookup(QStringLiteral("clipboardLookup.hint"));
    // For the word "cat", each "@word" in the translated hint becomes "cat".
    message.replace(QStringLiteral("@word"), word);
    showAppSnackbar(context, message, std::move(options));
}

} // namespace

qk::Future<void> ClipboardLookupService::check()
{
    QPointer<ClipboardLookupService> self(this);
    // The same text is considered once, whatever became of it.
    auto isNew = [self](const QString &text) {
        // Only the latest text is remembered: "cat" twice in a row passes once, but "cat", "dog",
        // "cat" passes three times.
        if (!self || self->m_lastText == text)
            return false;
        self->m_lastText = text;
        return true;
    };
    return qk::toFuture(runCheck(self, m_settings, m_ops, isNew));
}
