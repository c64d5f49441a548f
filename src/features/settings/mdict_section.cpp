/*
 * Carries out the MDict actions of the dictionary page and draws their rows. Importing from files,
 * importing from an address and deleting are free functions that chain asynchronous steps and
 * report to the learner by snackbar; their futures complete with a value even when the work
 * failed, so they mark the end and not the outcome. The tiles start these flows with a widget as
 * context, and since a wait may outlive that widget, it is held weakly and checked again before
 * each message. The import tile follows the service's observables and switches between a tappable
 * row and a progress block.
 */
#include "features/settings/mdict_section.h"

#include "app/localization/translator.h"
#include "features/settings/mdict_url_dialog.h"
#include "features/share/share_menus.h"
#include "platform/file_picker.h"
#include "platform/registry.h"
#include "services/dict/mdict/mdict_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {

// For use after a wait: by then the widget may be destroyed, which empties the pointer, or hidden
// because the learner has left the page.
bool shown(const QPointer<QWidget> &context)
{
    return context && context->isVisible();
}

// The one snackbar of an import's end: done, the failure's own message, or the general one. kept
// names a dictionary that the import found already there and left as it was.
void reportImport(const QPointer<QWidget> &context, const qk::Future<void> &done,
                  const std::optional<QString> &kept = std::nullopt)
{
    if (!shown(context))
        return;
    if (!done.hasError()) {
        showAppSnackbar(context, trKey(QStringLiteral("mdict.done")));
        return;
    }
    try {
        // The future holds its failure as an exception pointer; throwing it again lets the catch
        // clauses sort it by type.
        std::rethrow_exception(done.error());
    } catch (const MdictImportCancelled &) {
        // A cancel pressed during the import needs no word; a replacement declined says why
        // nothing changed.
        if (kept)
            showAppSnackbar(context,
                            trParams(QStringLiteral("mdict.kept"), {{QStringLiteral("name"), *kept}}));
    } catch (const MdictImportException &e) {
        QMap<QString, QString> params;
        for (auto it = e.params.begin(); it != e.params.end(); ++it)
            params.insert(it.key(), it.value());
        // The exception brings a translation key and its parameters, so the service chooses the
        // message and the wording follows the current language.
        showAppSnackbar(context, trParams(e.key, params));
    } catch (...) {
        // Errors of other types end here with the general message, so the callers can go on to
        // complete their promise.
        showAppSnackbar(context, trKey(QStringLiteral("mdict.importFailed")));
    }
}

// The colours are written into the style sheet when the button is made. HexArgb keeps the alpha
// channel, which the faint hover background needs: an opaque #3366ff is written as #ff3366ff, and
// a lower opacity changes the first two digits.
QPushButton *textButton(const QString &label, const QString &name, QWidget *parent)
{
    const ViewTheme t = ViewTheme::current();
    auto *b = new QPushButton(label, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 6px 12px; color: %1; background: transparent;"
                       " border-radius: 14px; font-weight: 600; }"
                       "QPushButton:hover, QPushButton:focus { background: %2; }")
            .arg(t.tokens.accent.name(QColor::HexArgb),
                 withOpacity(t.tokens.accent, 0.10).name(QColor::HexArgb)));
    return b;
}

} // namespace

// Chains the picker, the import and, where the service asks for it, a question about replacing.
// Each step starts from the one before, so nothing blocks. With supplement set, the picked files
// are meant for that existing dictionary. The future completes on each path, whether the learner
// picked nothing, the import failed or it succeeded.
qk::Future<void> importMdict(QWidget *context, MdictService &service, std::optional<MdictBundle> supplement)
{
    QPointer<QWidget> guarded(context);
    qk::Promise<void> out;
    qk::Future<QList<QUrl>> picking;
    // A missing picker or an exception from pick() becomes a failed future, so the handler below
    // has a single path for errors.
    try {
        // Without the registered picker (a wiring fault, logged by the registry) the import fails.
        auto *picker = qk::Registry::instance().require<qk::FilePicker>();
        if (!picker)
            throw std::logic_error("no file picker is registered");
        qk::FilePickRequest request;
        request.title = trKey(QStringLiteral("mdict.import"));
        // A supplement adds to a dictionary that is already there, so the picker is narrowed to
        // .mdd and .css files.
        if (supplement)
            request.nameFilter = QStringLiteral("MDict (*.mdd *.css)");
        request.several = true;
        picking = picker->pick(context, request);
    } catch (...) {
        picking = qk::Future<QList<QUrl>>::failed(std::current_exception());
    }
    // The picker can stay open for long, so the service is held weakly and checked before it is
    // used.
    QPointer<MdictService> svc(&service);
    picking.onFinished([picking, guarded, svc, supplement, out] {
        if (picking.hasError()) {
            if (shown(guarded))
                showAppSnackbar(guarded, trKey(QStringLiteral("mdict.importFailed")));
            out.setValue();
            return;
        }
        QList<MdictPickedFile> files;
        for (const QUrl &url : picking.result())
            if (url.isLocalFile())
                files.append({url.toLocalFile(), QFileInfo(url.toLocalFile()).fileName()});
        // An empty pick ends without a message, as does a page that was left or a service that is
        // gone.
        if (files.isEmpty() || !shown(guarded) || !svc) {
            out.setValue();
            return;
        }
        // Shared by the question and the completion handler, which both run after this callback
        // may have returned. The name is set before asking and cleared by a yes, so a refusal, a
        // dialog error or a hidden page leaves it set.
        auto kept = std::make_shared<std::optional<QString>>();
        auto confirm = [guarded, kept](const MdictBundle &existing) {
            *kept = existing.name;
            // With no visible page nobody can agree, so the answer is no and the existing
            // dictionary is not replaced.
            if (!shown(guarded))
                return qk::Future<bool>::ready(false);
            ConfirmDialogOptions options;
            options.title = trKey(QStringLiteral("mdict.replace"));
            const qk::Future<bool> asked =
                showConfirmDialog(guarded, trKey(QStringLiteral("mdict.replace")), existing.name, options);
            qk::Promise<bool> answer;
            asked.onFinished([asked, kept, answer] {
                const bool replace = !asked.hasError() && asked.result();
                if (replace)
                    kept->reset();
                answer.setValue(replace);
            });
            return answer.future();
        };
        const qk::Future<void> done = svc->importFiles(files, confirm, supplement);
        // The name is read here, when the import has ended, because the question may be answered
        // long after this handler was attached.
        done.onFinished([done, guarded, out, kept] {
            reportImport(guarded, done, *kept);
            out.setValue();
        });
    });
    return out.future();
}

// Asks for an address in a dialog and hands it to the service. The visibility test comes first, so
// a hidden context opens no dialog and gets a finished future.
qk::Future<void> importMdictUrl(QWidget *context, MdictService &service)
{
    QPointer<QWidget> guarded(context);
    QPointer<MdictService> svc(&service);
    if (!shown(guarded))
        return qk::Future<void>::ready();
    const std::optional<QUrl> pending = service.pendingZipUrl();
    qk::Promise<void> out;
    const qk::Future<QVariant> asked = showPaneDialog(
        context, [pending](OverlayRoute &route) -> QWidget * { return new MdictUrlDialog(route, pending); });
    asked.onFinished([asked, guarded, svc, out] {
        // A dialog error becomes an empty QVariant, which fails the test below in the same way as
        // a dialog closed without an address.
        const QVariant answer = asked.hasError() ? QVariant() : asked.result();
        // canConvert alone would also accept a string, since QVariant can turn one into a QUrl.
        // The exact type test lets through just an answer that was given as a QUrl.
        if (!answer.canConvert<QUrl>() || answer.metaType() != QMetaType::fromType<QUrl>() ||
            !shown(guarded) || !svc) {
            out.setValue();
            return;
        }
        const qk::Future<void> done = svc->importZipUrl(answer.toUrl());
        done.onFinished([done, guarded, out] {
            // No kept name is passed, so a cancelled import from an address ends without a
            // message.
            reportImport(guarded, done);
            out.setValue();
        });
    });
    return out.future();
}

// A failure is reported if the context is still visible; success shows no message. The future
// completes in both cases.
qk::Future<void> deleteMdict(QWidget *context, MdictService &service, const MdictBundle &bundle)
{
    QPointer<QWidget> guarded(context);
    qk::Promise<void> out;
    const qk::Future<void> removing = service.remove(bundle);
    removing.onFinished([removing, guarded, out] {
        if (removing.hasError() && shown(guarded))
            showAppSnackbar(guarded, trKey(QStringLiteral("mdict.deleteFailed")));
        out.setValue();
    });
    return out.future();
}

// One dictionary.

namespace {

SettingsTile *dictionaryTile(const MdictBundle &bundle, bool selected)
{
    auto *tile = new SettingsTile(SettingsGlyph::book, bundle.name);
    // The subtitle warns of a dictionary without resource files, which the supplement action can
    // add.
    if (!bundle.hasResources())
        tile->setSubtitle(trKey(QStringLiteral("mdict.noResources")));
    tile->setTrailing(new SettingsCheckmark(selected));
    tile->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    return tile;
}

// The actions are made before their row exists, as the row's base class takes them in its
// constructor. They therefore share a cell that the row fills in later, and read it when pressed.
// An empty cell, or a service that is gone, makes the press do nothing.
QList<SlidableAction> dictionaryActions(MdictService &service, const MdictBundle &bundle,
                                        std::shared_ptr<QPointer<QWidget>> row)
{
    const ViewTheme t = ViewTheme::current();
    QPointer<MdictService> svc(&service);
    return {
        {MediaGlyph::folderPlus, trKey(QStringLiteral("mdict.supplement")), t.tokens.accent,
         t.scheme.onPrimary,
         [svc, bundle, row] {
             if (svc && *row)
                 (void)importMdict(*row, *svc, bundle);
         }},
        {MediaGlyph::trash, trKey(QStringLiteral("common.delete")), t.scheme.error, t.scheme.onError,
         [svc, bundle, row] {
             if (svc && *row)
                 (void)deleteMdict(*row, *svc, bundle);
         }},
    };
}

} // namespace

// Makes the shared cell and delegates, because the cell must exist before the base class is
// constructed with actions that refer to it.
MdictSourceTile::MdictSourceTile(MdictService &service, MdictBundle bundle, bool selected, bool busy,
                                 QWidget *parent)
    : MdictSourceTile(service, std::move(bundle), selected, busy, std::make_shared<QPointer<QWidget>>(),
                      parent)
{}

// The bundle is copied into the tile and the actions rather than moved, since the body still reads
// it. content() can be used for m_tile because the base class is complete by then. The first
// statement fills the cell, and from then on the actions find their row.
MdictSourceTile::MdictSourceTile(MdictService &service, MdictBundle bundle, bool selected, bool busy,
                                 std::shared_ptr<QPointer<QWidget>> self, QWidget *parent)
    : SlidableRow(dictionaryTile(bundle, selected), dictionaryActions(service, bundle, self), 0.5, parent)
    , m_tile(static_cast<SettingsTile *>(content()))
{
    *self = this;
    setObjectName(QStringLiteral("mdict-") + bundle.id);
    // The row takes the gestures: the tile under it only draws.
    m_tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tile->setFocusPolicy(Qt::NoFocus);
    // Inert while an import runs: no tap, no slide.
    setEnabled(!busy);
    // The dictionary in use gets no tap handler. After a tap on another one, the page draws the
    // new tick when the service's values change.
    if (!selected) {
        QPointer<MdictService> svc(&service);
        setOnTap([svc, bundle] {
            if (svc)
                (void)svc->select(bundle);
        });
    }
}

// The import row.

MdictImportTile::MdictImportTile(MdictService &service, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
{
    setObjectName(QStringLiteral("mdict-import"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto queue = [this] { rebuild(); };
    // All five observables lead to rebuild(), which decides by itself whether to replace the
    // content or just move the text and the bar.
    m_workers << qk::ever(service.importing, this, queue) << qk::ever(service.loaded, this, queue)
              << qk::ever(service.loadFailed, this, queue)
              << qk::ever(service.importProgress, this, [this] { rebuild(); })
              << qk::ever(service.importStatus, this, [this] { rebuild(); });
    rebuild();
}

// The observers capture this tile and the service does not belong to it, so they are cancelled
// here.
MdictImportTile::~MdictImportTile()
{
    for (auto &w : m_workers)
        w.cancel();
}

QString MdictImportTile::statusText(const QString &statusKey, double progress)
{
    const QString phase = trKey(statusKey);
    // A negative progress means that the amount is unknown, so the phase stands alone. A progress
    // of 0.42 gives the phase followed by 42%.
    if (progress < 0)
        return phase;
    return QStringLiteral("%1 %2%").arg(phase).arg(std::lround(progress * 100));
}

void MdictImportTile::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // Without this reset an import in progress would take the short path in rebuild(), and the
        // cancel button and the note would stay in the old language.
        m_showingProgress = false;
        rebuild();
    }
}

// Has two paths. While the progress block is already up, it updates the status and the bar in
// place, so the cancel button is not replaced under the pointer at each step. Otherwise it deletes
// the content and builds either the progress block or the import row.
void MdictImportTile::rebuild()
{
    const bool importing = m_service.importing.value();
    const double progress = m_service.importProgress.value();
    if (importing && m_showingProgress && m_content) {
        // Progress alone moves the text and the bar.
        m_status->setText(statusText(m_service.importStatus.value(), progress));
        if (progress < 0) {
            // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a share.
            m_bar->setRange(0, 0);
        } else {
            m_bar->setRange(0, 1000);
            // Steps of a thousandth move the bar more finely than the percentage in the text:
            // 0.425 sets it to 425 of 1000.
            m_bar->setValue(int(std::lround(progress * 1000)));
        }
        return;
    }
    delete m_content;
    // Both were children of the deleted content, so the pointers must not be kept. The import row
    // leaves them null.
    m_status = nullptr;
    m_bar = nullptr;
    m_showingProgress = importing;
    const ViewTheme t = ViewTheme::current();
    if (importing) {
        auto *block = new QWidget(this);
        block->setObjectName(QStringLiteral("mdict-import-progress"));
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(16, 10, 12, 14);
        column->setSpacing(0);
        auto *line = new QHBoxLayout();
        m_status = new QLabel(block);
        m_status->setObjectName(QStringLiteral("mdict-import-status"));
        m_status->setTextFormat(Qt::PlainText);
        QPalette sp = m_status->palette();
        sp.setColor(QPalette::WindowText, t.tokens.textPrimary);
        m_status->setPalette(sp);
        line->addWidget(m_status, 1);
        auto *cancel =
            textButton(trKey(QStringLiteral("common.cancel")), QStringLiteral("mdict-import-cancel"), block);
        MdictService *svc = &m_service;
        connect(cancel, &QPushButton::clicked, this, [svc] { svc->cancelImport(); });
        line->addWidget(cancel);
        column->addLayout(line);
        column->addSpacing(4);
        m_bar = new QProgressBar(block);
        m_bar->setObjectName(QStringLiteral("mdict-import-bar"));
        m_bar->setTextVisible(false);
        m_bar->setFixedHeight(4);
        m_bar->setStyleSheet(
            QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                           "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                .arg(withOpacity(t.tokens.accent, 0.18).name(QColor::HexArgb),
                     t.tokens.accent.name(QColor::HexArgb)));
        column->addWidget(m_bar);
        column->addSpacing(6);
        auto *note = new QLabel(trKey(QStringLiteral("mdict.foreground")), block);
        note->setObjectName(QStringLiteral("mdict-import-note"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        QFont nf = note->font();
        nf.setPointSizeF(nf.pointSizeF() * 0.86);
        note->setFont(nf);
        QPalette np = note->palette();
        np.setColor(QPalette::WindowText, t.tokens.textSecondary);
        note->setPalette(np);
        column->addWidget(note);
        m_content = block;
        layout()->addWidget(block);
        // m_showingProgress and m_content are set by now, so this call takes the short path once
        // and fills in the text and the bar. Calling it before m_content is set would build the
        // block again.
        rebuild();
        return;
    }
    auto *tile = new SettingsTile(SettingsGlyph::plusCircle, trKey(QStringLiteral("mdict.import")), this);
    tile->setObjectName(QStringLiteral("mdict-import-row"));
    // Three states follow: a failed load offers a retry and no tap, a load still running shows a
    // dimmed title, and a finished load makes the row tappable.
    const bool failed = m_service.loadFailed.value();
    if (failed) {
        auto *retry =
            textButton(trKey(QStringLiteral("common.retry")), QStringLiteral("mdict-import-retry"), tile);
        MdictService *svc = &m_service;
        connect(retry, &QPushButton::clicked, this, [svc] { (void)svc->reload(); });
        tile->setTrailing(retry);
    } else {
        tile->setTrailing(new QWidget);
    }
    if (m_service.loaded.value() && !failed) {
        QPointer<SettingsTile> row(tile);
        MdictService *svc = &m_service;
        tile->setOnTap([row, svc] {
            if (!row)
                return;
            // The context is this import tile, not the row: when the import starts, rebuild()
            // deletes the row, while the tile stays and can still show the question and the final
            // message.
            QPointer<QWidget> context(row->parentWidget());
            (void)showRowActionMenu(
                row, {{MediaGlyph::folder, trKey(QStringLiteral("mdict.importLocal")),
                       [context, svc] {
                           if (context)
                               (void)importMdict(context, *svc);
                       }},
                      {MediaGlyph::link, trKey(QStringLiteral("mdict.importUrl")), [context, svc] {
                           if (context)
                               (void)importMdictUrl(context, *svc);
                       }}});
        });
    } else {
        // Not tappable until the catalogue has loaded.
        tile->setTitle(trKey(QStringLiteral("mdict.import")));
        QPalette pal = tile->titleLabel()->palette();
        pal.setColor(QPalette::WindowText, t.tokens.textTertiary);
        tile->titleLabel()->setPalette(pal);
    }
    m_content = tile;
    layout()->addWidget(tile);
}

// The definition language of an Oxford-type dictionary.

MdictDefinitionLanguageTile::MdictDefinitionLanguageTile(MdictService &service, MdictBundle bundle, bool busy,
                                                         QWidget *parent)
    : SettingsTile(SettingsGlyph::textFormat, trKey(QStringLiteral("mdict.definitionLanguage")), parent)
{
    setObjectName(QStringLiteral("mdict-definition-language"));
    auto key = [](DefinitionLanguage l) {
        return QStringLiteral("mdict.language.") + definitionLanguageName(l);
    };
    // The label shows the language in the bundle as it was passed in, so a change needs a new tile
    // to be seen.
    setTrailing(new SettingsTrailingLabel(trKey(key(bundle.definitionLanguage))));
    // While an import runs, the row shows its value but gets no tap handler.
    if (busy) {
        setEnabled(false);
        return;
    }
    QPointer<MdictService> svc(&service);
    QPointer<SettingsTile> self(this);
    setOnTap([svc, self, bundle, key] {
        if (!self || !svc)
            return;
        QList<SettingsOption<DefinitionLanguage>> options;
        // Fixes the order of the choices in the sheet; the tick goes to the bundle's language at
        // build time.
        for (DefinitionLanguage l :
             {DefinitionLanguage::original, DefinitionLanguage::target, DefinitionLanguage::bilingual})
            options.append({trKey(key(l)), bundle.definitionLanguage == l, l});
        const qk::Future<std::optional<DefinitionLanguage>> picked =
            showSettingsOptionSheet(self.data(), options, trKey(QStringLiteral("mdict.definitionLanguage")),
                                    trKey(QStringLiteral("mdict.examplesBilingual")));
        // The tile may be replaced while the sheet is open, so this holds the service and a copy
        // of the bundle instead. An error or an empty result changes nothing.
        picked.onFinished([picked, svc, bundle] {
            if (svc && !picked.hasError() && picked.result())
                (void)svc->setLanguage(bundle, *picked.result());
        });
    });
}
