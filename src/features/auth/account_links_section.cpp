/*
 * Shows which sign-in methods the user has and lets them link or unlink one in place. The user
 * JSON is the single source of the rows: refresh() stores it or an error text, and rebuild()
 * throws the rows away and lays them out again from that state. A click runs change(), which sets
 * the busy flag, awaits the browser sign-in or the confirmation and unlink, reloads, and clears
 * the flag. The flag blocks folding, a second change and Back. Async steps hold the section
 * through a QPointer and test it after waiting, since the page may be gone by then.
 */
#include "features/auth/account_links_section.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/auth/account_link_dialogs.h"
#include "features/auth/auth_controls.h"
#include "features/auth/auth_page_support.h"
#include "features/auth/browser_auth_wait_dialog.h"
#include "features/settings/account_links_provider.h"
#include "platform/registry.h"
#include "services/auth/auth_exception.h"
#include "services/auth/social_auth_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/settings_rows.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using json = nlohmann::json;

namespace {

using AuthPages::paintLabel;
using AuthPages::textLabel;

// Reads a string member, giving an empty string for a missing key, a null, a non-string value or a
// non-object. The contains test has to come before map[key], because operator[] on a const json
// with an absent key is undefined behaviour.
QString text(const json &map, const char *key)
{
    return map.is_object() && map.contains(key) && map[key].is_string()
               ? QString::fromStdString(map[key].get<std::string>())
               : QString();
}

// A number alone is not enough: without a confirmation time the phone does not count as a way to
// sign in. The phone row in rebuild() is less strict and looks only at the number.
bool phoneConfirmed(const json &user)
{
    return !text(user, "phone").isEmpty() && !text(user, "phone_confirmed_at").isEmpty();
}

// Brand names stay untranslated except for wechat, which has its own translation key. An unknown
// provider shows its raw id.
QString providerLabel(const QString &provider)
{
    if (provider == u"wechat")
        return trKey(QStringLiteral("auth.social.wechat"));
    if (provider == u"apple")
        return QStringLiteral("Apple");
    if (provider == u"google")
        return QStringLiteral("Google");
    return provider;
}

// Anything other than google and apple falls to the wechat glyph, so a new provider needs its own
// case here as well as in the list in rebuild().
AuthGlyph glyphOf(const QString &provider)
{
    return provider == u"google"  ? AuthGlyph::google
           : provider == u"apple" ? AuthGlyph::apple
                                  : AuthGlyph::wechat;
}

// A glyph painted in the secondary text colour.
class GlyphView : public QWidget
{
public:
    GlyphView(AuthGlyph glyph, QWidget *parent)
        : QWidget(parent)
        , m_glyph(glyph)
    {
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const ViewTheme theme = ViewTheme::current();
        const QColor color = m_glyph == AuthGlyph::wechat ? QColor() : theme.tokens.textSecondary;
        Glyphs::paint(p, m_glyph, QRectF(rect()), color.isValid() ? color : theme.tokens.textSecondary);
    }

private:
    AuthGlyph m_glyph;
};

// The colours are written into the style sheet as text, so a button keeps the theme it was made
// under; rebuilding the rows on a theme change is what renews it.
QPushButton *rowButton(const QString &label, bool destructive, QWidget *parent)
{
    const ViewTheme theme = ViewTheme::current();
    auto *button = new QPushButton(label, parent);
    button->setCursor(Qt::PointingHandCursor);
    // The 15px radius in the style sheet is half of this height, which gives the round ends;
    // change the two together.
    button->setFixedHeight(30);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 15px; padding: 0 16px; "
                       "font-size: 13px; background: transparent; } QPushButton:hover { background: %3; } "
                       "QPushButton:disabled { color: %4; }")
            .arg((destructive ? theme.tokens.dangerForeground : theme.tokens.accent).name(),
                 theme.tokens.separator.name(QColor::HexArgb),
                 withOpacity(theme.tokens.accent, 0.08).name(QColor::HexArgb),
                 theme.tokens.textTertiary.name()));
    return button;
}

} // namespace

// The header's trailing chevron: a right chevron turned towards down as the section opens.
class AccountLinksChevron : public QWidget
{
public:
    // The class stays outside the unnamed namespace because the section's header befriends the
    // global name; moved inside, it could no longer read m_chevronTurn.
    explicit AccountLinksChevron(AccountLinksSection *section)
        : m_section(section)
    {
        setFixedSize(20, 20);
        // Clicks pass through to the header tile beneath, so tapping the chevron folds the section
        // like the rest of the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The origin moves to the centre first, so the rotation pivots there and the glyph's
        // rectangle runs from -10 to 10. A turn of 0 points right, 0.5 is 45 degrees clockwise,
        // and 1 points down.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(90 * m_section->m_chevronTurn);
        Glyphs::paint(p, SettingsGlyph::chevronRight, QRectF(-10, -10, 20, 20),
                      ViewTheme::current().onSurfaceVariant());
    }

private:
    AccountLinksSection *m_section;
};

AccountLinksSection::AccountLinksSection(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("account-links-section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new SettingsTile(SettingsGlyph::link, trKey(QStringLiteral("auth.social.methods")), this);
    header->setObjectName(QStringLiteral("account-links-header"));
    auto *chevron = new AccountLinksChevron(this);
    header->setTrailing(chevron);
    // While a change runs the row does not react.
    header->setOnTap([this] {
        if (!m_busy)
            setExpanded(!m_expanded);
    });
    m_header = header;
    m_chevron = chevron;
    column->addWidget(m_header);
    // The body starts hidden to match m_expanded being false; setExpanded() keeps the two in step
    // from then on.
    m_body = new QWidget(this);
    m_rows = new QVBoxLayout(m_body);
    m_rows->setContentsMargins(16, 4, 16, 8);
    m_rows->setSpacing(2);
    m_body->hide();
    column->addWidget(m_body);
    m_turn = new QVariantAnimation(this);
    m_turn->setDuration(180);
    // The turn is kept in a member, not just painted, so that an interrupted animation can start
    // again from where it stands.
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_chevronTurn = v.toDouble();
        m_chevron->update();
    });
    // Comes last because rebuild() uses m_rows and m_body, which have no default value and are set
    // above.
    followTheme(this, [this] { rebuild(); });
}

// For example 13812345678 is shown with the digits 5678.
QString AccountLinksSection::phoneEnding(const QString &phone)
{
    return trParams(QStringLiteral("auth.social.phoneEnding"),
                    {{QStringLiteral("digits"), phone.size() < 5 ? phone : phone.right(4)}});
}

void AccountLinksSection::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Show events come again each time the page or tab reappears; the flag keeps the guard from
    // being installed more than once.
    if (m_guarded)
        return;
    m_guarded = true;
    // While a change runs the page holding the section cannot be left by Back.
    AuthPages::guardPops(this, [this] { return m_busy; });
}

// Opening loads the user afresh, while rows from an earlier load stay in view until the answer
// arrives. Closing keeps m_user and m_error.
void AccountLinksSection::setExpanded(bool expanded)
{
    if (m_busy || expanded == m_expanded)
        return;
    m_expanded = expanded;
    // Starts from the current turn so a quick second tap reverses without a jump: closing at 0.6
    // runs from 0.6 to 0, still over the full duration.
    m_turn->stop();
    m_turn->setStartValue(m_chevronTurn);
    m_turn->setEndValue(expanded ? 1.0 : 0.0);
    m_turn->start();
    m_body->setVisible(expanded);
    if (expanded)
        (void)refresh();
}

// The rows are rebuilt because the buttons take their enabled state, and the small spinner its
// presence, from m_busy at build time.
void AccountLinksSection::setBusy(bool busy)
{
    m_busy = busy;
    rebuild();
}

// Fetches the user and redraws. A failed fetch does not fail the returned future: it becomes
// m_error, and the last good m_user is kept. Without the service nothing changes at all.
qk::Future<void> AccountLinksSection::refresh()
{
    auto *social = SocialAuthService::to();
    if (!social)
        return qk::Future<void>::ready();
    // The lambda captures nothing and takes its values as parameters. The closure is a temporary
    // that dies with this statement, while parameters are copied into the coroutine's frame and
    // live across the suspension.
    return qk::toFuture(
        [](QPointer<AccountLinksSection> self, SocialAuthService *social) -> QCoro::Task<void> {
            std::exception_ptr failure;
            json user;
            try {
                const qk::Future<json> fetched = social->refreshUser();
                user = co_await fetched;
            } catch (...) {
                failure = std::current_exception();
            }
            // The section may have been destroyed during the fetch, so this test must come before
            // any member is touched.
            if (!self)
                co_return;
            if (failure) {
                self->m_error = socialAuthError(failure);
            } else {
                self->m_user = user;
                self->m_error.reset();
            }
            self->rebuild();
        }(this, social));
}

// Returns a copy, so the result stays valid when a later refresh() replaces m_user. The loop has
// no break, which is why a later match wins.
std::optional<json> AccountLinksSection::identityOf(const QString &provider) const
{
    std::optional<json> found;
    if (m_user && m_user->contains("identities") && (*m_user)["identities"].is_array())
        for (const json &identity : (*m_user)["identities"])
            if (text(identity, "provider") == provider)
                found = identity;
    return found;
}

// Feeds the unlink confirmation. With a confirmed phone and identities google and apple, unlinking
// google yields the phone label and "Apple".
QStringList AccountLinksSection::remainingMethods(const QString &identityId) const
{
    QStringList methods;
    if (!m_user)
        return methods;
    if (phoneConfirmed(*m_user))
        methods << trKey(QStringLiteral("profile.phone"));
    auto *social = SocialAuthService::to();
    if ((*m_user).contains("identities") && (*m_user)["identities"].is_array())
        for (const json &identity : (*m_user)["identities"]) {
            const QString provider = text(identity, "provider");
            // Compares identity ids, not providers, so a second identity of the same provider
            // still counts as remaining. Identities whose provider the service does not support
            // are left out.
            if (text(identity, "identity_id") != identityId && social && social->supportsProvider(provider))
                methods << providerLabel(provider);
        }
    return methods;
}

// Whether this links or unlinks is decided once, from the user loaded last, and the identity copy
// travels into the coroutine. Nothing happens while another change runs, before the first load or
// without the service.
qk::Future<void> AccountLinksSection::change(const QString &provider)
{
    auto *social = SocialAuthService::to();
    if (m_busy || !social || !m_user)
        return qk::Future<void>::ready();
    const std::optional<json> identity = identityOf(provider);
    // Refused before the busy state begins, so no dialog opens and the rows are not rebuilt.
    if (identity && !social->canUnlink(*m_user, text(*identity, "identity_id"))) {
        showAppSnackbar(this, trKey(QStringLiteral("auth.social.keepMethod")));
        return qk::Future<void>::ready();
    }
    // Set before the coroutine so that a second click meets the guard above. From here each path
    // has to reach setBusy(false), or the section stays locked and Back stays blocked.
    setBusy(true);
    return qk::toFuture([](QPointer<AccountLinksSection> self, SocialAuthService *social, QString provider,
                           std::optional<json> identity) -> QCoro::Task<void> {
        // The exception is carried out of the catch block because co_await is not allowed inside a
        // handler, and the conflict dialog below has to be awaited.
        std::exception_ptr failure;
        try {
            if (!identity) {
                // Asked later, during the sign-in: a destroyed section and one that is merely
                // hidden both answer false.
                std::function<bool()> isMounted = [self] { return !self.isNull() && self->isVisible(); };
                SocialAuthService::BrowserWait onWait = [self](qk::Future<void> ended,
                                                               std::function<void()> cancel) {
                    if (self)
                        showBrowserAuthWaitDialog(self, ended, cancel);
                };
                const qk::Future<bool> linked = social->authenticate(provider, isMounted, onWait, true);
                // The bool is not used. A sign-in that ends with false still goes on to the reload
                // below, and the reloaded user decides what the rows show.
                co_await linked;
            } else {
                const QString id = text(*identity, "identity_id");
                const QString message = trParams(
                    QStringLiteral("auth.social.unlinkConfirm"),
                    {{QStringLiteral("methods"), self->remainingMethods(id).join(QStringLiteral(" / "))}});
                ConfirmDialogOptions options;
                options.title = trKey(QStringLiteral("auth.social.unlink"));
                options.destructive = true;
                const qk::Future<bool> asked =
                    showConfirmDialog(self, trKey(QStringLiteral("auth.social.unlink")), message, options);
                const bool yes = co_await asked;
                // The dialog may outlive the section, so a yes counts only while the section
                // exists. On a no the unlink is skipped but the reload still runs.
                if (yes && self) {
                    const qk::Future<ProviderRevocationResult> unlinked = social->unlink(id);
                    const ProviderRevocationResult result = co_await unlinked;
                    // The unlink has already happened by now; only telling the user about it
                    // depends on the section.
                    if (self) {
                        const qk::Future<void> told = showProviderRevocationDialog(self, result, false);
                        co_await told;
                    }
                }
            }
            if (self) {
                // Runs while still busy, so these rows are built with disabled buttons; the final
                // setBusy(false) builds them again enabled. An exception above skips this reload.
                const qk::Future<void> reloaded = self->refresh();
                co_await reloaded;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            // Rethrowing is how the stored exception's type is examined. Only a link attempt can
            // count as a conflict; other failures, including non-AuthException ones, end in the
            // snackbar.
            bool conflict = false;
            try {
                std::rethrow_exception(failure);
            } catch (const AuthException &e) {
                conflict = !identity && e.errorCode() == QStringLiteral("identity_already_exists");
            } catch (...) {
            }
            if (conflict) {
                const qk::Future<void> shown = showLinkConflictDialog(self, providerLabel(provider));
                co_await shown;
            } else {
                showAppSnackbar(self, socialAuthError(failure));
            }
        }
        // Tested again because the section can go away while the conflict dialog is open.
        if (self)
            self->setBusy(false);
    }(this, social, provider, identity));
}

// Shows one of three states below the divider: the error with Retry, a spinner before the first
// load, or the rows. The error is tested first, so after a failed reload it replaces the rows even
// though m_user still holds the earlier data.
void AccountLinksSection::rebuild()
{
    // takeAt hands over the layout item but leaves its widget alone, so both are disposed of. The
    // widget goes through deleteLater because a click on one of these buttons can lead here, and
    // deleting the sender within its own signal would crash.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    const ViewTheme theme = ViewTheme::current();
    auto *divider = new QWidget(m_body);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, theme.tokens.separator);
    divider->setPalette(dp);
    m_rows->addWidget(divider);

    if (m_error) {
        auto *row = new QWidget(m_body);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        auto *label = textLabel(*m_error, 13, QFont::Normal, row);
        label->setObjectName(QStringLiteral("account-links-error"));
        paintLabel(label, theme.tokens.dangerForeground);
        line->addWidget(label, 1);
        auto *retry = rowButton(trKey(QStringLiteral("common.retry")), false, row);
        retry->setObjectName(QStringLiteral("account-links-retry"));
        connect(retry, &QPushButton::clicked, this, [this] { (void)refresh(); });
        line->addWidget(retry);
        m_rows->addWidget(row);
        return;
    }
    if (!m_user) {
        m_rows->addWidget(new AppSpinner(20, 2.2, m_body), 0, Qt::AlignHCenter);
        return;
    }
    // Capturing theme by reference is fine as the lambda is called only within this function.
    auto addRow = [this, &theme](AuthGlyph glyph, const QString &label, const QString &key,
                                 QPushButton *button) {
        auto *row = new QWidget(m_body);
        row->setObjectName(key);
        row->setFixedHeight(48);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        line->addWidget(new GlyphView(glyph, row));
        auto *title = textLabel(label, 14, QFont::Normal, row);
        title->setWordWrap(false);
        paintLabel(title, theme.tokens.textPrimary);
        // The stretch gives the title the spare width, pushing the button to the right edge.
        line->addWidget(title, 1);
        if (button) {
            button->setParent(row);
            line->addWidget(button);
        }
        m_rows->addWidget(row);
    };
    // The list fixes the order and the set of rows; an identity of another provider gets no row,
    // though remainingMethods() may still name it.
    for (const QString &provider :
         {QStringLiteral("wechat"), QStringLiteral("apple"), QStringLiteral("google")}) {
        const bool linked = identityOf(provider).has_value();
        auto *button = rowButton(
            trKey(linked ? QStringLiteral("auth.social.unlink") : QStringLiteral("auth.social.link")), linked,
            m_body);
        button->setObjectName(QStringLiteral("account-links-button-") + provider);
        button->setEnabled(!m_busy);
        // The provider is captured by value, since the list it comes from is gone when the click
        // arrives.
        connect(button, &QPushButton::clicked, this, [this, provider] { (void)change(provider); });
        addRow(glyphOf(provider), providerLabel(provider), QStringLiteral("account-links-row-") + provider,
               button);
    }
    // The phone can be linked here but not unlinked: once a number is present the row has no
    // button, confirmed or not.
    const QString phone = text(*m_user, "phone");
    QPushButton *phoneButton = nullptr;
    if (phone.isEmpty()) {
        phoneButton = rowButton(trKey(QStringLiteral("auth.social.link")), false, m_body);
        phoneButton->setObjectName(QStringLiteral("account-links-button-phone"));
        phoneButton->setEnabled(!m_busy);
        connect(phoneButton, &QPushButton::clicked, this, [this] {
            // The modal may stay open longer than the section lives, so the callback holds a
            // QPointer instead of this.
            QPointer<AccountLinksSection> self(this);
            // Whatever happened there, the section reloads.
            const auto closed = AppNav::pushModal(QStringLiteral("/phone-link"));
            closed.onFinished([self] {
                if (self)
                    (void)self->refresh();
            });
        });
    }
    addRow(AuthGlyph::phone, phone.isEmpty() ? trKey(QStringLiteral("profile.phone")) : phoneEnding(phone),
           QStringLiteral("account-links-row-phone"), phoneButton);
    if (m_busy)
        m_rows->addWidget(new AppSpinner(16, 2, m_body), 0, Qt::AlignHCenter);
}

namespace {

class BrowserSignInLinks final : public AccountLinksProvider
{
public:
    // Without the sign-in service there is no section and the caller gets null. Otherwise each
    // call makes a new section without a parent, so the caller must take it into its layout or
    // delete it.
    QWidget *createSection() override { return SocialAuthService::to() ? new AccountLinksSection : nullptr; }
};

} // namespace

// Only a factory is handed over. The sign-in service is looked up when a section is created, so it
// need not exist yet at this point.
void installAccountLinksSection()
{
    qk::Registry::instance().putIfAbsent<AccountLinksProvider>(
        [] { return std::make_unique<BrowserSignInLinks>(); });
}
