/*
 * Keeps the choice made on the avatar page and commits it to the profile. Taps on a skin circle
 * and finished gallery picks end up in AvatarEditPageState, which stores the one or the other and
 * emits changed(). The page answers that signal, and the controller's isSaving and avatarUrl, with
 * refresh(), which hands the whole state to the widgets again. Picking and saving are coroutines
 * that hold the state through a QPointer, because the page can be closed while they wait, so they
 * test it again after a wait before touching the page.
 */
#include "features/account/avatar_edit_page.h"

#include "app/localization/translator.h"
#include "features/account/avatar_edit_controls.h"
#include "features/account/avatar_gallery_pick.h"
#include "features/account/builtin_avatar_grid.h"
#include "features/auth/auth_page_support.h"
#include "features/settings/settings_controls.h"
#include "platform/navigator.h"
#include "services/auth/profile_controller.h"
#include "services/logger/app_logger.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QString kToastTitle = QStringLiteral("profile.avatar");

} // namespace

// ---- AvatarEditPageState ----

AvatarEditPageState::AvatarEditPageState(QWidget *page)
    : QObject(page)
    , m_page(page)
{}

// Fed by the pager's currentPageChanged and read by refresh() for the indicator. Setting the page
// already held emits nothing and so costs no refresh.
void AvatarEditPageState::setCurrentPage(int page)
{
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    emit changed();
}

// The flag does two jobs: pickFromGallery() refuses a second run while it is set, and refresh()
// uses it to disable the gallery row and switch its spinner.
void AvatarEditPageState::setPicking(bool picking)
{
    m_picking = picking;
    emit changed();
}

// The picture has to go before changed() is emitted: save() looks at m_gallery first, so one left
// behind would be committed instead of this item.
void AvatarEditPageState::onSelectSkin(const BuiltinAvatarItem &item, BuiltinAvatarSkin skin)
{
    m_selected = item;
    m_skin = skin;
    m_gallery.reset();
    emit changed();
}

// m_skin keeps its old value here; that is harmless because it is read only together with a
// selected built-in item.
void AvatarEditPageState::setGalleryBytes(const QByteArray &bytes)
{
    m_gallery = bytes;
    m_selected.reset();
    emit changed();
}

// Returns an already finished future while another pick runs or the profile is saving. Otherwise
// the flag is raised before the coroutine starts, and the result arrives through
// setGalleryBytes().
qk::Future<void> AvatarEditPageState::pickFromGallery()
{
    auto *profile = ProfileController::to();
    if (m_picking || (profile && profile->isSaving.value()))
        return qk::Future<void>::ready();
    setPicking(true);
    // self is a parameter and not a capture because a coroutine copies its parameters into its own
    // frame, while the lambda object and its captures are gone once this statement ends.
    return qk::toFuture([](QPointer<AvatarEditPageState> self) -> QCoro::Task<void> {
        std::optional<QByteArray> cropped;
        bool failed = false;
        try {
            const qk::Future<std::optional<QByteArray>> picked = pickAndCropAvatar(self->m_page);
            cropped = co_await picked;
        } catch (...) {
            AppLogger::instance().w(
                QStringLiteral("Avatar pick failed: %1").arg(errorTextOf(std::current_exception())));
            // Only noted here: the page may have closed during the wait, so the toast has to come
            // after the check below.
            failed = true;
        }
        if (!self || !self->m_page)
            co_return;
        // Lowered before the outcome is looked at, so failure, cancel and success all leave the
        // row usable again.
        self->setPicking(false);
        if (failed) {
            showSettingsToast(self->m_page, kToastTitle, trKey(QStringLiteral("profile.avatarPickFailed")));
            co_return;
        }
        // No value means the user cancelled; the earlier selection then stays as it was.
        if (cropped && !cropped->isEmpty())
            self->setGalleryBytes(*cropped);
    }(this));
}

// Does nothing without a selection, without a controller or while a save is running. A picture
// goes to commitGalleryAvatar(), a built-in item goes as its address for the chosen skin, and the
// page closes only when the commit reports true.
qk::Future<void> AvatarEditPageState::save()
{
    auto *profile = ProfileController::to();
    if (!hasSelection() || !profile || profile->isSaving.value())
        return qk::Future<void>::ready();
    return qk::toFuture([](QPointer<AvatarEditPageState> self,
                           ProfileController *profile) -> QCoro::Task<void> {
        bool saved = false;
        if (self->m_gallery) {
            try {
                const qk::Future<bool> committed = profile->commitGalleryAvatar(*self->m_gallery);
                saved = co_await committed;
            } catch (...) {
                // The picture could not be prepared or sent: the selection stays for another try.
                AppLogger::instance().w(
                    QStringLiteral("Avatar upload failed: %1").arg(errorTextOf(std::current_exception())));
                co_return;
            }
        } else {
            // Without a picture, hasSelection() guarantees that m_selected is set. QCoro tasks run
            // at once up to their first co_await, so self is still alive at this point.
            const QString url = self->m_selected->cdnUrlForSkin(self->m_skin);
            const qk::Future<bool> committed = profile->commitBuiltinAvatar(url);
            saved = co_await committed;
        }
        if (!self || !self->m_page)
            co_return;
        if (!saved) {
            showSettingsToast(self->m_page, kToastTitle, trKey(QStringLiteral("profile.avatarUpdateFailed")));
            co_return;
        }
        // Fetched before the page closes, since the success toast is shown afterwards and needs a
        // widget that outlasts the page.
        QWidget *window = self->m_page->window();
        AuthPages::close(self->m_page, QVariant());
        showSettingsToast(window, kToastTitle, trKey(QStringLiteral("profile.avatarUpdated")));
    }(this, profile));
}

// ---- AvatarEditPage ----

AvatarEditPage::AvatarEditPage(QWidget *parent)
    : QWidget(parent)
    , m_state(new AvatarEditPageState(this))
{
    setObjectName(QStringLiteral("AvatarEditPage"));
    const ViewTheme t = ViewTheme::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_back = new PageBackBar(nullptr, trKey(QStringLiteral("profile.avatarEditTitle")), true, this);
    // The navigator is looked up at each click by walking up the parents, so the nearest one
    // around the page is asked to pop.
    connect(m_back, &PageBackBar::backRequested, this, [this] {
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *nav = qobject_cast<qk::Navigator *>(w)) {
                (void)nav->maybePop();
                return;
            }
    });
    outer->addWidget(m_back);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(20, 4, 20, 20);
    column->setSpacing(0);
    // Kept so that showEvent() can change the bottom margin later.
    m_column = column;
    m_preview = new AvatarEditPreview(body);
    column->addWidget(m_preview, 0, Qt::AlignHCenter);
    auto *hint = settingsLabel(trKey(QStringLiteral("profile.avatarPreviewHint")),
                               TextStyles::font(TextStyles::Role::bodySmall), t.onSurfaceVariant(), body);
    hint->setObjectName(QStringLiteral("avatar-edit-preview-hint"));
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addSpacing(16);
    m_gallery = new AvatarGalleryRow(body);
    column->addWidget(m_gallery);
    column->addSpacing(20);
    auto *header = settingsLabel(trKey(QStringLiteral("profile.avatarBuiltin")),
                                 TextStyles::font(TextStyles::Role::titleMedium, QFont::DemiBold),
                                 t.tokens.textPrimary, body);
    header->setObjectName(QStringLiteral("avatar-edit-builtin-header"));
    column->addWidget(header);
    column->addSpacing(8);
    m_indicator = new AvatarPageIndicator(body);
    column->addWidget(m_indicator, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto *panel = new SettingsCard(16, body);
    panel->setObjectName(QStringLiteral("avatar-edit-panel"));
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 6, 0, 6);
    m_pager = new AvatarGenderPager(*m_state, panel);
    panelLayout->addWidget(m_pager);
    // The stretch of 1 gives the panel all the spare height, which holds the save bar at the
    // bottom.
    column->addWidget(panel, 1);
    column->addSpacing(16);
    m_save = new AvatarSaveBar(body);
    column->addWidget(m_save);
    outer->addWidget(new AdaptiveContentWidth(body, this), 1);

    connect(m_gallery, &QAbstractButton::clicked, this, [this] { (void)m_state->pickFromGallery(); });
    connect(m_save, &QAbstractButton::clicked, this, [this] { (void)m_state->save(); });
    connect(m_pager, &AvatarGenderPager::currentPageChanged, m_state, &AvatarEditPageState::setCurrentPage);
    connect(m_state, &AvatarEditPageState::changed, this, [this] { refresh(); });
    // Without a controller the page still opens; the preview then gets no profile address and
    // save() returns at once.
    if (auto *profile = ProfileController::to()) {
        profile->isSaving.listen(this, [this] { refresh(); });
        profile->avatarUrl.listen(this, [this] { refresh(); });
    }
    // The two labels carry a colour set in their palettes, so a theme change reaches them only by
    // setting it again.
    followTheme(this, [this, hint, header] {
        const ViewTheme theme = ViewTheme::current();
        QPalette hp = hint->palette();
        hp.setColor(QPalette::WindowText, theme.onSurfaceVariant());
        hint->setPalette(hp);
        QPalette tp = header->palette();
        tp.setColor(QPalette::WindowText, theme.tokens.textPrimary);
        header->setPalette(tp);
    });
    refresh();
}

// Rebuilds every widget's state from scratch, so it can run after any change in any order. A
// running save disables both the gallery row and the save bar; a running pick disables only the
// row.
void AvatarEditPage::refresh()
{
    auto *profile = ProfileController::to();
    const bool saving = profile && profile->isSaving.value();
    const auto &selected = m_state->selectedItem();
    m_preview->show(m_state->galleryBytes().value_or(QByteArray()),
                    selected ? selected->assetPathForSkin(m_state->selectedSkin()) : QString(),
                    profile ? profile->avatarUrl.value().trimmed() : QString());
    m_gallery->setPicking(m_state->isPicking());
    m_gallery->setEnabled(!m_state->isPicking() && !saving);
    m_indicator->setCurrent(m_state->currentPage());
    m_save->setBusy(saving);
    m_save->setEnabled(m_state->hasSelection() && !saving);
}

void AvatarEditPage::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        m_back->setTitle(trKey(QStringLiteral("profile.avatarEditTitle")));
    QWidget::changeEvent(e);
}

void AvatarEditPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Save stays above the shell's floating bars when the page opens inside a tab.
    QMargins margins = m_column->contentsMargins();
    // Worked out again at each show, since the inset depends on where the page is hosted; 20
    // matches the bottom margin set in the constructor.
    margins.setBottom(pageBottomInset(this, 20));
    m_column->setContentsMargins(margins);
}

void AvatarEditPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), settingsBackgroundColor());
}
