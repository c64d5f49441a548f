/*
 * Loads one show's DAI or language tag through the debug API, lets the user edit it in a dialog
 * and saves it back. The form object holds the edited values and the loading, saving and error
 * states; the dialog watches those states and rebuilds its whole body when one changes. Edits are
 * therefore written to the form at once, since the input widgets do not survive a rebuild.
 * Requests run as coroutines that may outlast the form, so they check a shared alive flag after
 * waiting. A successful save closes the route with true, which becomes the result of the function
 * that opened the dialog.
 */
#include "features/show_detail/show_tag_dialogs.h"

#include "app/localization/translator.h"
#include "features/show_detail/show_page_controls.h"
#include "platform/registry.h"
#include "services/api/api_exception.h"
#include "services/api/podcast_debug_api.h"
#include "services/dev_mode/dev_mode_service.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

ShowTagForm::ShowTagForm(ShowTagKind kind_, PodcastDebugApi *api, QString showId_, QObject *parent)
    : QObject(parent)
    , kind(kind_)
    , showId(std::move(showId_))
    , m_api(api)
{}

// Coroutines still waiting for a reply hold their own copy of this flag and read it before
// touching any member.
ShowTagForm::~ShowTagForm()
{
    *m_alive = false;
}

// Turns a caught exception into translated text. The error must not be null, as it is rethrown to
// find its type. A 401 gets its own message for both kinds, a 400 only for the language kind; a
// 400 on a DAI tag, any other status and any other exception type fall through to fallbackKey.
QString ShowTagForm::errorText(const std::exception_ptr &error, ShowTagKind kind, const QString &fallbackKey)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        if (e.statusCode == 401)
            return trKey(QStringLiteral("devMode.langTag.unauthorized"));
        if (e.statusCode == 400 && kind == ShowTagKind::language)
            return trKey(QStringLiteral("devMode.langTag.invalid"));
    } catch (...) {
    }
    return trKey(fallbackKey);
}

// False when the service is not registered, so the hint appears only if a token could be set and
// is empty.
bool ShowTagForm::tokenMissing()
{
    auto *dev = qk::Registry::instance().tryFind<DevModeService>();
    return dev && dev->debugToken.value().isEmpty();
}

qk::Future<void> ShowTagForm::load()
{
    return qk::toFuture(loadTask());
}

QCoro::Task<> ShowTagForm::loadTask()
{
    // Copied into the coroutine before the first wait: after it, the form may be gone and m_alive
    // itself could not be read.
    auto alive = m_alive;
    loading.set(true);
    loadError.set(std::nullopt);
    try {
        // Thrown inside the try so that a missing API takes the same path as a failed request and
        // ends up as loadError with a retry button.
        if (!m_api)
            throw std::runtime_error("debug API not registered");
        if (kind == ShowTagKind::dai) {
            const ShowDaiTag tag = co_await m_api->getShowDai(showId);
            if (!*alive)
                co_return;
            // The loaded data is stored before loading turns false, because the dialog listens to
            // the state values and not to these fields.
            daiTag = tag;
            override = tag.override;
        } else {
            const ShowLangTag tag = co_await m_api->getShowLang(showId);
            if (!*alive)
                co_return;
            langTag = tag;
            langTarget = tag.langTarget;
            langFrom = tag.langFrom;
        }
        loading.set(false);
    } catch (...) {
        if (!*alive)
            co_return;
        // The error is set before loading is cleared, so there is no moment at which the form
        // looks loaded without having its data.
        loadError.set(
            errorText(std::current_exception(), kind, QStringLiteral("devMode.langTag.loadFailed")));
        loading.set(false);
    }
}

qk::Future<bool> ShowTagForm::save()
{
    return qk::toFuture(saveTask());
}

QCoro::Task<bool> ShowTagForm::saveTask()
{
    // A save is refused while another one runs, and while loading is unfinished or has failed,
    // since the fields would not hold the show's current values then.
    if (saving.value() || loading.value() || loadError.value())
        co_return false;
    auto alive = m_alive;
    saving.set(true);
    saveError.set(std::nullopt);
    try {
        if (!m_api)
            throw std::runtime_error("debug API not registered");
        if (kind == ShowTagKind::dai)
            co_await m_api->setShowDai(override, showId);
        else
            co_await m_api->setShowLang(langFrom, langTarget, showId);
        // After a success saving stays true, which keeps the controls disabled while the dialog
        // closes and makes a second save() return false. Only a failure clears it, so the user can
        // try again. If the form was destroyed during the request the result is false, although
        // the request itself went through.
        co_return *alive;
    } catch (...) {
        if (*alive) {
            saveError.set(
                errorText(std::current_exception(), kind, QStringLiteral("devMode.langTag.failed")));
            saving.set(false);
        }
    }
    co_return false;
}

// ---- the dialog ----

namespace {
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color)
{
    auto *l = new QLabel(text);
    // Show titles and other outside text pass through here; plain format keeps QLabel from
    // detecting markup in them and rendering it.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}
} // namespace

ShowTagDialog::ShowTagDialog(ShowTagKind kind, PodcastDebugApi *api, const QString &showId,
                             OverlayRoute *route, QWidget *parent)
    : QWidget(parent)
    , m_form(new ShowTagForm(kind, api, showId, this))
    , m_route(route)
{
    setObjectName(kind == ShowTagKind::dai ? QStringLiteral("show-dai-tag-dialog")
                                           : QStringLiteral("show-lang-tag-dialog"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    // Only these four values cause a rebuild. The tags, the override and the language fields do
    // not, so a change to them alone leaves the body as it is.
    for (auto *n : {m_form->loading.notifier(), m_form->saving.notifier(), m_form->loadError.notifier(),
                    m_form->saveError.notifier()})
        // Rebuilt after the change, so the control whose action changed the state is not deleted
        // while that action runs.
        connect(
            n, &qk::RxNotifier::changed, this, [this] { rebuild(); }, Qt::QueuedConnection);
    // The body is built once directly, so the dialog has content before the queued rebuilds from
    // load() arrive.
    rebuild();
    (void)m_form->load();
}

// Replaces the whole body with one made from the form's present state: a spinner, an error with
// retry, or the editor, always followed by Cancel and Save. Focus and cursor position in the old
// fields are lost, while the typed text survives because it lives in the form.
void ShowTagDialog::rebuild()
{
    delete m_body;
    m_body = new QWidget;
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const ViewTheme t = ViewTheme::current();
    ShowTagForm &f = *m_form;
    const bool dai = f.kind == ShowTagKind::dai;
    column->addWidget(
        textLabel(trKey(dai ? QStringLiteral("devMode.daiTag") : QStringLiteral("devMode.langTag")),
                  TextStyles::font(TextStyles::Role::titleLarge, QFont::Bold), t.scheme.onSurface));
    auto *content = new QWidget;
    // Word-wrapped labels get their height from their width, so a fixed width keeps the content
    // equally wide in all three states.
    content->setFixedWidth(320);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);
    const QFont body = TextStyles::font(TextStyles::Role::bodyMedium);
    if (f.loading.value()) {
        form->addWidget(new AppSpinner(28, 3), 0, Qt::AlignHCenter);
    } else if (f.loadError.value()) {
        form->addWidget(textLabel(*f.loadError.value(), body, t.scheme.error));
        // The button's callback holds a guarded pointer, which turns null if the form is destroyed
        // first.
        QPointer<ShowTagForm> guarded(&f);
        form->addWidget(new PillButton(std::nullopt, trKey(QStringLiteral("common.retry")),
                                       PillButton::Style::outlined,
                                       [guarded] {
                                           if (guarded)
                                               (void)guarded->load();
                                       }),
                        0, Qt::AlignLeft);
    } else {
        QFont bold = body;
        bold.setWeight(QFont::Bold);
        if (dai && f.daiTag) {
            form->addWidget(textLabel(f.daiTag->title, bold, t.scheme.onSurface));
            // The longer placeholders are replaced first because @yes and @no are prefixes of
            // them. With @yes first and 3 votes, "@yesThreshold" would become "3Threshold" and its
            // own value would never be filled in.
            form->addWidget(textLabel(
                trKey(QStringLiteral("devMode.daiTag.votes"))
                    .replace(QStringLiteral("@yesThreshold"), QString::number(f.daiTag->yesThreshold))
                    .replace(QStringLiteral("@noThreshold"), QString::number(f.daiTag->noThreshold))
                    .replace(QStringLiteral("@yes"), QString::number(f.daiTag->yesUsers))
                    .replace(QStringLiteral("@no"), QString::number(f.daiTag->noUsers)),
                body, t.onSurfaceVariant()));
            const QString state =
                f.daiTag->autoState == ShowDaiState::yes  ? QStringLiteral("devMode.daiTag.yes")
                : f.daiTag->autoState == ShowDaiState::no ? QStringLiteral("devMode.daiTag.no")
                                                          : QStringLiteral("devMode.daiTag.unknown");
            form->addWidget(textLabel(trKey(QStringLiteral("devMode.daiTag.autoState"))
                                          .replace(QStringLiteral("@state"), trKey(state)),
                                      body, t.onSurfaceVariant()));
        }
        if (!dai && f.langTag) {
            form->addWidget(textLabel(f.langTag->title, bold, t.scheme.onSurface));
            form->addWidget(textLabel(trKey(QStringLiteral("devMode.langTag.rssLanguage"))
                                          .replace(QStringLiteral("@lang"), f.langTag->language.isEmpty()
                                                                                ? QStringLiteral("\u2014")
                                                                                : f.langTag->language),
                                      body, t.onSurfaceVariant()));
        }
        // Only a hint: a missing token does not disable Save, and a 401 from the server is then
        // shown through errorText.
        if (ShowTagForm::tokenMissing())
            form->addWidget(
                textLabel(trKey(QStringLiteral("devMode.langTag.tokenMissing")), body, t.scheme.error));
        if (dai) {
            QPointer<ShowTagForm> guarded(&f);
            auto *choice = new AppSegmentedControl<QString>(
                {{QString(), trKey(QStringLiteral("devMode.daiTag.auto")), QStringLiteral("dai-auto")},
                 {QStringLiteral("yes"), trKey(QStringLiteral("devMode.daiTag.yes")),
                  QStringLiteral("dai-yes")},
                 {QStringLiteral("no"), trKey(QStringLiteral("devMode.daiTag.no")),
                  QStringLiteral("dai-no")}},
                f.override, {}, true);
            choice->setObjectName(QStringLiteral("dai-override"));
            choice->setEnabled(!f.saving.value());
            auto *raw = choice;
            // The index follows the order of the segments above, so the values array must keep the
            // same order: 0 is the empty override shown as automatic, 1 is yes, 2 is no. Setting
            // the override triggers no rebuild, so the control's selection is updated here by
            // hand.
            raw->connect(raw, &SegmentedControlBase::segmentTapped, raw, [guarded, raw](int i) {
                static const QString values[] = {QString(), QStringLiteral("yes"), QStringLiteral("no")};
                if (guarded) {
                    guarded->override = values[i];
                    raw->setSelected(values[i]);
                }
            });
            form->addWidget(choice);
        } else {
            QFont label = TextStyles::font(TextStyles::Role::labelMedium, QFont::DemiBold);
            for (int i = 0; i < 2; ++i) {
                form->addWidget(
                    textLabel(i == 0 ? QStringLiteral("lang_target") : QStringLiteral("lang_from"), label,
                              t.tokens.textMuted));
                auto *field = new QLineEdit(i == 0 ? f.langTarget : f.langFrom);
                field->setObjectName(i == 0 ? QStringLiteral("lang-target") : QStringLiteral("lang-from"));
                field->setEnabled(!f.saving.value());
                QPointer<ShowTagForm> guarded(&f);
                // textEdited fires for user input only. Each keystroke is copied to the form, so a
                // rebuild, such as the one when saving starts, puts the typed text back into the
                // new field.
                connect(field, &QLineEdit::textEdited, field, [guarded, i](const QString &text) {
                    if (guarded)
                        (i == 0 ? guarded->langTarget : guarded->langFrom) = text;
                });
                form->addWidget(field);
            }
        }
        if (f.saveError.value())
            form->addWidget(textLabel(*f.saveError.value(), body, t.scheme.error));
    }
    column->addWidget(content);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    QPointer<OverlayRoute> route(m_route);
    auto *cancel = new PillButton(std::nullopt, trKey(QStringLiteral("common.cancel")),
                                  PillButton::Style::text, [route] {
                                      if (route)
                                          route->pop();
                                  });
    cancel->setObjectName(QStringLiteral("tag-cancel"));
    cancel->setEnabledState(!f.saving.value());
    actions->addWidget(cancel);
    QPointer<ShowTagForm> guarded(&f);
    auto *save = new PillButton(std::nullopt, trKey(QStringLiteral("common.save")), PillButton::Style::filled,
                                [guarded, route] {
                                    if (!guarded)
                                        return;
                                    // The future is watched instead of waited for, and the route
                                    // may close before it finishes, hence the guarded route
                                    // pointer. The dialog closes only on a true result; after a
                                    // failure it stays open and the rebuild shows saveError.
                                    const auto saved = guarded->save();
                                    saved.onFinished([saved, route] {
                                        if (route && !saved.hasError() && saved.result())
                                            route->pop(true);
                                    });
                                });
    save->setObjectName(QStringLiteral("tag-save"));
    // These are the same conditions saveTask checks; the button shows them, and the check there
    // still covers a tap that lands before the queued rebuild.
    save->setEnabledState(!f.loading.value() && !f.loadError.value() && !f.saving.value());
    actions->addWidget(save);
    column->addLayout(actions);
    layout()->addWidget(m_body);
    // The new body may differ in height from the old one, for example when the spinner gives way
    // to the editor, so the route lays itself out again.
    if (m_route)
        m_route->relayout();
}

// Opens the dialog and resolves to true only after a successful save. An unregistered API is
// passed on as null, and the form reports it as a load failure.
qk::Future<bool> showShowTagDialog(QWidget *context, ShowTagKind kind, const QString &showId)
{
    auto *api = qk::Registry::instance().tryFind<PodcastDebugApi>();
    const auto result = showPaneDialog(context, [kind, api, showId](OverlayRoute &route) -> QWidget * {
        return new ShowTagDialog(kind, api, showId, &route);
    });
    qk::Promise<bool> done;
    // Cancel pops the route without a value, and an empty result converts to false, so callers
    // need not tell cancelling from an error.
    result.onFinished([result, done] { done.setValue(!result.hasError() && result.result().toBool()); });
    return done.future();
}
