/*
 * Shows the account's profile as a card of rows and hosts the two flows that start from it:
 * editing the nickname and deleting the account. The page keeps no copy of the data; a change in a
 * watched controller value queues a rebuild that reads the controllers afresh, so the nickname
 * sheet hands nothing back. Both flows are coroutines that hold their widget in a QPointer and
 * test it after a wait, because the widget may be destroyed meanwhile. A successful save pops the
 * sheet's route, which in turn completes the future from openNicknameEditor().
 */
#include "features/account/profile_editor_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/account/account_deletion_flow.h"
#include "features/settings/settings_account_card.h"
#include "features/settings/settings_controls.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/auth_controller.h"
#include "services/auth/profile_controller.h"
#include "services/logger/app_logger.h"
#include "services/minor_mode/minor_mode_service.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kAvatarSize = 40;

// The avatar preview: the cached image or the placeholder, with a veil and a ring while saving.
class AvatarPreview : public QWidget
{
public:
    AvatarPreview(const QString &url, bool saving, QWidget *parent)
        : QWidget(parent)
        , m_saving(saving)
    {
        setObjectName(QStringLiteral("profile-avatar-preview"));
        setFixedSize(kAvatarSize, kAvatarSize);
        // Mouse events pass through the preview and its children, so a tap on the picture can
        // still reach the row that owns the handler.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *avatar = new AccountAvatar(url, kAvatarSize, this);
        avatar->move(0, 0);
        // The saving flag is fixed for this widget's life: a change of isSaving makes the page
        // build a new preview, so the timer needs no stop and ends with the object.
        if (saving) {
            m_timer = startTimer(16);
        }
    }

protected:
    void timerEvent(QTimerEvent *) override
    {
        // Eight degrees each 16 ms tick makes a full turn in 45 ticks, about 720 ms; the modulo
        // keeps the angle between 0 and 352.
        m_angle = (m_angle + 8) % 360;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!m_saving)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme t = ViewTheme::current();
        p.setPen(Qt::NoPen);
        // A scheme without a valid shadow colour falls back to the primary text colour at the same
        // opacity.
        p.setBrush(withOpacity(t.scheme.shadow.isValid() ? t.scheme.shadow : t.tokens.textPrimary, 0.45));
        p.drawEllipse(rect());
        QPen pen(t.tokens.surface, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt measures arcs in sixteenths of a degree, counter-clockwise when positive, so the
        // negated start turns the ring clockwise. The inset leaves 40 - 11 - 11 = 18 pixels
        // across, and the 270 degree span keeps a quarter open so that the turning can be seen.
        p.drawArc(QRectF(rect()).adjusted(11, 11, -11, -11), -m_angle * 16, 270 * 16);
    }

private:
    bool m_saving;
    int m_timer = 0;
    int m_angle = 0;
};

// A row of the profile card: label, then the value and its chevron at the end.
SettingsTile *profileRow(const QString &labelKey, const char *key, QWidget *trailing,
                         std::function<void()> onTap)
{
    auto *row = new SettingsTile(SettingsGlyph::none, trKey(labelKey));
    row->setObjectName(QString::fromLatin1(key));
    row->setTrailing(trailing);
    // An empty function leaves the row without a handler; the phone row relies on this, as does
    // the avatar row during a save.
    if (onTap)
        row->setOnTap(std::move(onTap));
    return row;
}
} // namespace

ProfileEditorPage::ProfileEditorPage(QWidget *parent)
    : SettingsPage(QStringLiteral("ProfileEditorPage"), QStringLiteral("profile.editTitle"), parent)
{
    if (auto *auth = AuthController::to())
        auth->session.listen(this, [this] { queueRebuild(); });
    if (auto *profile = ProfileController::to()) {
        profile->nickname.listen(this, [this] { queueRebuild(); });
        profile->avatarUrl.listen(this, [this] { queueRebuild(); });
        // The saving flag is watched as well because it decides both the preview's look and
        // whether the avatar row can be tapped.
        profile->isSaving.listen(this, [this] { queueRebuild(); });
    }
    // The first build belongs in this constructor: a virtual call made from the base constructor
    // would not reach this class's rebuild().
    rebuildNow();
}

// Only a leading +81 selects that country code; any other number, one without a code included, is
// masked as +86. With no auth controller the result is empty, the same as for an empty phone.
QString ProfileEditorPage::maskedPhone(const QString &phone)
{
    auto *auth = AuthController::to();
    if (phone.isEmpty() || !auth)
        return {};
    return auth->maskPhoneNumber(phone, phone.startsWith(QStringLiteral("+81")) ? QStringLiteral("+81")
                                                                                : QStringLiteral("+86"));
}

// Only adds to column() and removes nothing, so it counts on the column being empty when it is
// called.
void ProfileEditorPage::rebuild()
{
    const ViewTheme t = ViewTheme::current();
    auto *auth = AuthController::to();
    auto *profile = ProfileController::to();
    // A missing controller is treated like a signed-out user. The equal stretches around the text
    // centre it vertically.
    if (!auth || !profile || !auth->isLoggedIn()) {
        auto *text = settingsLabel(trKey(QStringLiteral("profile.loggedOut")),
                                   TextStyles::font(TextStyles::Role::bodyLarge), t.onSurfaceVariant(), this);
        text->setObjectName(QStringLiteral("profile-logged-out"));
        text->setAlignment(Qt::AlignCenter);
        column()->addStretch(1);
        column()->addWidget(text);
        column()->addStretch(1);
        return;
    }
    const bool saving = profile->isSaving.value();
    auto *avatarTrailing = new QWidget;
    auto *avatarLine = new QHBoxLayout(avatarTrailing);
    avatarLine->setContentsMargins(0, 0, 0, 0);
    avatarLine->setSpacing(6);
    avatarLine->addWidget(new AvatarPreview(profile->avatarUrl.value(), saving, avatarTrailing));
    avatarLine->addWidget(new SettingsTrailingChevron(avatarTrailing));
    QList<QWidget *> rows;
    // The first branch names std::function<void()> so that the lambda in the other can convert to
    // it. Being empty, it keeps the avatar page from being opened from here while a save is
    // running.
    rows << profileRow(
        QStringLiteral("profile.avatar"), "profile-avatar-row", avatarTrailing,
        saving ? std::function<void()>()
               : [] { (void)AppNav::pushModal(QStringLiteral("/settings/profile/avatar")); });
    // The row shows displayName(), while the editor starts from the raw nickname value, so the two
    // texts can differ. This row stays tappable during a save.
    rows << profileRow(QStringLiteral("profile.nickname"), "profile-nickname-row",
                       new SettingsTrailingLabel(profile->displayName()),
                       [this] { (void)openNicknameEditor(); });
    const QString phone = maskedPhone(profile->phone());
    if (!phone.isEmpty()) {
        auto *value =
            settingsLabel(phone, TextStyles::font(TextStyles::Role::bodyMedium), t.onSurfaceVariant());
        value->setObjectName(QStringLiteral("profile-phone"));
        rows << profileRow(QStringLiteral("profile.phone"), "profile-phone-row", value, {});
    }
    auto *card = new SettingsGroup(rows);
    card->setObjectName(QStringLiteral("profile-card"));
    column()->addWidget(card);
    column()->addSpacing(18);
    auto *remove =
        settingsRow(SettingsGlyph::personMinus, QStringLiteral("account.delete"), "profile-delete-account",
                    new QWidget, [this](SettingsTile *) { (void)confirmDeleteAccount(); });
    remove->setDestructive(true);
    auto *danger = new SettingsGroup({remove});
    danger->setObjectName(QStringLiteral("profile-group-delete"));
    column()->addWidget(danger);
    column()->addStretch(1);
}

// The returned future finishes when the whole flow ends, whether it was blocked, declined or
// carried through, and does not tell these apart.
qk::Future<void> ProfileEditorPage::confirmDeleteAccount()
{
    // Without a minor mode service the mode counts as off and the flow goes on to the question.
    if (auto *minor = MinorModeService::to(); minor && minor->isEnabled.value()) {
        showSettingsToast(this, QStringLiteral("account.delete"),
                          trKey(QStringLiteral("account.delete.minorModeBlocked")), 3000);
        return qk::Future<void>::ready();
    }
    // The page is passed as an argument, not captured: coroutine parameters are copied into the
    // coroutine's frame, whereas captures live in this temporary lambda, which is gone after the
    // statement while the coroutine may still be waiting.
    return qk::toFuture([](QPointer<ProfileEditorPage> self) -> QCoro::Task<void> {
        ConfirmDialogOptions options;
        options.title = trKey(QStringLiteral("account.delete.confirmTitle"));
        options.destructive = true;
        const qk::Future<bool> asked =
            showConfirmDialog(self, trKey(QStringLiteral("account.delete.confirmAction")),
                              trKey(QStringLiteral("account.delete.confirmBody")), options);
        const bool confirmed = co_await asked;
        if (!confirmed || !self)
            co_return;
        AppLogger::instance().i(QStringLiteral("Account deletion requested from profile editor"));
        // The player is optional. Where there is one, its stop is awaited, so the deletion starts
        // only after that future has finished.
        if (auto *player = qk::Registry::instance().tryFind<AudioPlayerService>()) {
            const qk::Future<void> stopped = player->stop();
            co_await stopped;
        }
        // The page may have gone while playback was stopping; the deletion is then not started,
        // even though it was confirmed.
        if (!self)
            co_return;
        const qk::Future<void> ran = AccountDeletionFlow::run(self);
        co_await ran;
    }(this));
}

qk::Future<void> ProfileEditorPage::openNicknameEditor()
{
    auto *profile = ProfileController::to();
    if (!profile)
        return qk::Future<void>::ready();
    // Copied by value, since the builder below may run after this function has returned.
    const QString current = profile->nickname.value();
    AdaptivePopoverOptions options;
    options.isScrollControlled = true;
    options.useSafeArea = true;
    options.backgroundColor = ViewTheme::current().tokens.surface;
    const qk::Future<QVariant> closed = showAdaptivePopover(
        this,
        [current](OverlayRoute &route) -> QWidget * { return new NicknameEditorSheet(&route, current); }, 420,
        options);
    // Turns the sheet's QVariant result into a plain completion: the value is ignored, so saving
    // and dismissing look the same to the caller.
    qk::Promise<void> done;
    closed.onFinished([done] { done.setValue(); });
    return done.future();
}

NicknameEditorSheet::NicknameEditorSheet(OverlayRoute *route, const QString &current, QWidget *parent)
    : QWidget(parent)
    , m_route(route)
{
    setObjectName(QStringLiteral("nickname-editor-sheet"));
    const ViewTheme t = ViewTheme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(12);
    auto *handle = new QWidget(this);
    handle->setObjectName(QStringLiteral("nickname-editor-handle"));
    // This child only reserves a 36 by 4 place in the layout; paintEvent() draws the visible bar
    // at its geometry.
    handle->setFixedSize(36, 4);
    handle->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addWidget(settingsLabel(trKey(QStringLiteral("profile.nickname")),
                                    TextStyles::font(TextStyles::Role::titleLarge, QFont::Bold),
                                    t.scheme.onSurface, this));
    m_field = new QLineEdit(current, this);
    m_field->setObjectName(QStringLiteral("nickname-editor-field"));
    // Qt counts UTF-16 units here, as the counter below does, so an emoji outside the basic plane
    // takes at least two. A current nickname above the limit is cut to fit.
    m_field->setMaxLength(ProfileController::kNicknameMaxCharacters);
    m_field->setPlaceholderText(trKey(QStringLiteral("profile.nickname")));
    m_field->setAccessibleName(trKey(QStringLiteral("profile.nickname")));
    m_field->setMinimumHeight(44);
    // HexArgb keeps the outline's alpha, which a plain name() would drop.
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 10px; padding: 0 12px; "
                       "color: %2; background: transparent; font-size: 15px; } "
                       "QLineEdit:focus { border: 2px solid %3; }")
            .arg(t.outlineVariantOr(t.tokens.separator).name(QColor::HexArgb), t.scheme.onSurface.name(),
                 t.scheme.primary.name()));
    column->addWidget(m_field);
    auto *below = new QHBoxLayout;
    m_error = settingsLabel(QString(), TextStyles::font(TextStyles::Role::bodySmall), t.scheme.error, this);
    m_error->setObjectName(QStringLiteral("nickname-editor-error"));
    m_error->hide();
    m_counter =
        settingsLabel(QString(), TextStyles::font(TextStyles::Role::bodySmall), t.onSurfaceVariant(), this);
    m_counter->setObjectName(QStringLiteral("nickname-editor-counter"));
    below->addWidget(m_error, 1);
    // Pushes the counter to the far end while the error label is hidden and takes no room.
    below->addStretch(0);
    below->addWidget(m_counter);
    column->addLayout(below);
    const auto count = [this] {
        m_counter->setText(QStringLiteral("%1/%2").arg(m_field->text().size()).arg(m_field->maxLength()));
    };
    // textChanged does not fire for the text given to the constructor, so the counter is filled
    // once by hand; five letters with a limit of 15 show 5/15.
    count();
    connect(m_field, &QLineEdit::textChanged, this, count);
    m_save = settingsFilledButton(trKey(QStringLiteral("common.save")), t.scheme.primary, t.scheme.onPrimary,
                                  this, 44);
    m_save->setObjectName(QStringLiteral("nickname-editor-save"));
    column->addWidget(m_save);
    connect(m_save, &QPushButton::clicked, this, [this] { (void)save(); });
    // Return does not go through the button, so disabling that is not enough. save() validates
    // before it looks at m_saving, and without this test an invalid text could raise an error in
    // the middle of a save.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (!m_saving)
            (void)save();
    });
    // The sheet is not on screen during its constructor, so the focus request waits for the event
    // loop.
    QMetaObject::invokeMethod(m_field, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
}

// isVisible() also needs every parent to be shown, so an error set on a hidden sheet reads as
// empty.
QString NicknameEditorSheet::errorText() const
{
    return m_error->isVisible() ? m_error->text() : QString();
}

// nullopt hides the label; an empty string would still show it, without text.
void NicknameEditorSheet::setError(const std::optional<QString> &error)
{
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

// Keeps the flag, the button's state and its caption in step. The field stays editable.
void NicknameEditorSheet::setSaving(bool saving)
{
    m_saving = saving;
    m_save->setEnabled(!saving);
    m_save->setText(trKey(saving ? QStringLiteral("common.saving") : QStringLiteral("common.save")));
}

qk::Future<void> NicknameEditorSheet::save()
{
    auto *profile = ProfileController::to();
    // The trimmed text is both checked and sent; the field keeps its outer spaces.
    const QString text = m_field->text().trimmed();
    if (const auto error = ProfileController::validateNickname(text)) {
        setError(error);
        return qk::Future<void>::ready();
    }
    if (!profile || m_saving)
        return qk::Future<void>::ready();
    // Set before the write begins, so a second press during the wait is turned away above.
    setSaving(true);
    setError(std::nullopt);
    return qk::toFuture([](QPointer<NicknameEditorSheet> self, ProfileController *profile,
                           QString text) -> QCoro::Task<void> {
        const qk::Future<bool> written = profile->updateNickname(text);
        const bool ok = co_await written;
        // Closing the sheet during the write does not cancel it here; only the steps that touch
        // the sheet are dropped.
        if (!self)
            co_return;
        self->setSaving(false);
        // A failed write leaves the sheet open with the typed text, and Save is enabled again for
        // another try.
        if (!ok)
            co_return;
        // The toast goes on the parent where there is one, because the sheet itself is about to
        // close.
        showSettingsToast(self->parentWidget() ? self->parentWidget() : self.data(),
                          QStringLiteral("profile.editTitle"), trKey(QStringLiteral("profile.saved")));
        if (self->m_route)
            self->m_route->pop(true);
    }(this, profile, text));
}

void NicknameEditorSheet::paintEvent(QPaintEvent *)
{
    // The grab handle above the title.
    const QWidget *handle = findChild<QWidget *>(QStringLiteral("nickname-editor-handle"));
    if (!handle)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const ViewTheme t = ViewTheme::current();
    p.setBrush(t.outlineVariantOr(t.tokens.separator));
    // The handle is a direct child, so its geometry is already in the sheet's coordinates; a
    // radius of 2 on a height of 4 rounds the ends fully.
    p.drawRoundedRect(QRectF(handle->geometry()), 2, 2);
}
