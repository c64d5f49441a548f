/*
 * Builds the sign-in page and drives its browser, phone-code and password sign-ins. The footer and
 * the request methods share m_form, so consent given in one place counts in the others. Phone
 * requests run as coroutines in a fixed order: check the input, get consent, get a captcha ticket,
 * call the controller, then close the entry before the page. A browser sign-in holds m_busy from
 * tap to end, which turns away the other entry points and the guest exit. After each wait the
 * coroutines test the page pointer, since the page may be gone by then.
 */
#include "features/auth/login_page.h"

#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/auth/auth_controls.h"
#include "features/auth/auth_page_support.h"
#include "features/auth/browser_auth_wait_dialog.h"
#include "features/auth/request_captcha_ticket.h"
#include "platform/registry.h"
#include "services/auth/auth_controller.h"
#include "services/auth/deleted_account_guard.h"
#include "services/auth/social_auth_service.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_route.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Two choices of a prompt, side by side at equal widths while both labels fit, else stacked at the
// full width with the first given (the one that goes on) on top.
class PromptChoices : public QWidget
{
public:
    static constexpr int kSpacing = 12;

    PromptChoices(QPushButton *onward, QPushButton *back, QWidget *parent)
        : QWidget(parent)
        , m_onward(onward)
        , m_back(back)
    {
        // Moves both buttons under this widget, which then owns them; place() sets their geometry
        // in its coordinates.
        m_onward->setParent(this);
        m_back->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Tests whether half the width, less the gap, holds the wider button. With a widest of 150, a
    // width of 312 gives (312 - 12) / 2 = 150 and fits; 311 gives 149 after integer division, so
    // the buttons stack.
    bool sideBySide(int w) const { return (w - kSpacing) / 2 >= widest(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        const int h = rowHeight();
        // Has to use the same test as place(). With rows of 50 the result is 50 side by side and 2
        // * 50 + 12 = 112 stacked.
        return sideBySide(w) ? h : 2 * h + kSpacing;
    }
    QSize sizeHint() const override { return {2 * widest() + kSpacing, rowHeight()}; }
    // Only one button wide, so a layout may squeeze the pair below its size hint; with the full
    // row as the minimum, the stacked form would not be reached.
    QSize minimumSizeHint() const override { return {widest(), rowHeight()}; }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    bool event(QEvent *e) override
    {
        // A label or font change may move the point where the two stop fitting.
        if (e->type() == QEvent::LayoutRequest) {
            updateGeometry();
            // Placed again by hand: when the new hint leaves this widget's size as it was, no
            // resize event comes to do it.
            place();
        }
        return QWidget::event(e);
    }

private:
    void place()
    {
        const int h = rowHeight();
        if (sideBySide(width())) {
            // An odd pixel goes to the gap: at a width of 313 each half is 150 and the onward
            // button starts at 163, leaving 13 between them and both outer edges flush.
            const int half = (width() - kSpacing) / 2;
            m_back->setGeometry(0, 0, half, h);
            m_onward->setGeometry(width() - half, 0, half, h);
        } else {
            m_onward->setGeometry(0, 0, width(), h);
            m_back->setGeometry(0, h + kSpacing, width(), h);
        }
    }
    // A button's wanted size within the bounds it was given (the buttons are of a fixed height).
    static QSize wanted(const QWidget *w)
    {
        // The bare size hint ignores a fixed height. A button fixed at 50 has 50 as minimum and
        // maximum, so a hint of 30 is raised to 50 and a hint of 60 is cut to 50.
        return w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
    }
    int widest() const { return std::max(wanted(m_onward).width(), wanted(m_back).width()); }
    int rowHeight() const { return std::max(wanted(m_onward).height(), wanted(m_back).height()); }
    QPushButton *m_onward;
    QPushButton *m_back;
};

using AuthPages::paintLabel;
using AuthPages::textLabel;

constexpr int kLogoSize = 52;
constexpr int kColumnWidth = 400;

// Looks the controller up at each use and dereferences it, so the controller must exist before an
// action of this page runs.
AuthController &auth()
{
    return *AuthController::to();
}

// The round logo; counts taps for the hidden captcha switch.
class LoginLogo : public QWidget
{
public:
    explicit LoginLogo(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("login-logo"));
        setFixedSize(kLogoSize, kLogoSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 14, 14);
        p.setClipPath(clip);
        // Static, so the SVG is loaded at the first paint and shared by later paints and other
        // logos.
        static QSvgRenderer renderer(QStringLiteral(":/app/icons/logo.svg"));
        renderer.render(&p, QRectF(rect()));
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// The guest link: text with a chevron.
class GuestLink : public QWidget
{
public:
    GuestLink(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("guest-footer-link"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
        followTheme(this);
    }
    QSize sizeHint() const override
    {
        QFont f = font();
        f.setPixelSize(14);
        // The 24 covers the 18 that paintEvent needs beside the text, 2 of gap and 16 of chevron,
        // and leaves 6 spare. The font size has to match the painted one, or the text may outgrow
        // the hint.
        return {int(QFontMetricsF(f).horizontalAdvance(trKey(QStringLiteral("auth.guest.enter")))) + 24, 32};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme theme = ViewTheme::current();
        QPainter p(this);
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(theme.tokens.textSecondary);
        const QString text = trKey(QStringLiteral("auth.guest.enter"));
        const double w = QFontMetricsF(f).horizontalAdvance(text);
        // Centres the text and chevron as one group. For a text of 80 in the hinted width of 104,
        // x is (104 - 80 - 18) / 2 = 3 and the chevron spans 85 to 101.
        const double x = (width() - w - 18) / 2;
        p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        Glyphs::paint(p, AuthGlyph::chevron, QRectF(x + w + 2, (height() - 16) / 2.0, 16, 16),
                      theme.tokens.textSecondary);
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// WeChat leads for Chinese when the territory is China or the script is simplified, so zh_Hans_SG
// counts too; zh_Hant_TW and other languages start with Google. The list only sets the order:
// buildProviderButtons drops what the service does not support.
QStringList LoginPage::providerOrder(const QLocale &uiLocale)
{
    const bool mainland =
        uiLocale.language() == QLocale::Chinese &&
        (uiLocale.territory() == QLocale::China || uiLocale.script() == QLocale::SimplifiedHanScript);
    return mainland
               ? QStringList{QStringLiteral("wechat"), QStringLiteral("apple"), QStringLiteral("google")}
               : QStringList{QStringLiteral("google"), QStringLiteral("apple"), QStringLiteral("wechat")};
}

LoginPage::LoginPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LoginPage"));
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    // Made without a parent because setWidget hands it to the scroll area, which then owns it.
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    scroll->setWidget(body);
    auto *page = new QVBoxLayout(body);
    page->setContentsMargins(16, 12, 16, 20);
    m_pageLayout = page;

    auto *top = new QHBoxLayout;
    auto *close = new AuthIconButton(AuthGlyph::close, trKey(QStringLiteral("auth.guest.enter")),
                                     [this] { exitAsGuest(); });
    close->setObjectName(QStringLiteral("login-close"));
    top->addWidget(close);
    top->addStretch(1);
    page->addLayout(top);
    // This stretch and the one after the column share the spare height, which centres the column
    // in a tall window and keeps the guest link and region line at the bottom. In a short window
    // they shrink to nothing and the page scrolls.
    page->addStretch(1);

    auto *columnHost = new QWidget(body);
    columnHost->setMaximumWidth(kColumnWidth);
    auto *column = new QVBoxLayout(columnHost);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(12);
    m_logo = new LoginLogo([this] { handleLogoTap(); }, columnHost);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    auto *title = textLabel(trKey(QStringLiteral("auth.login.title")), 24, QFont::DemiBold, columnHost);
    title->setObjectName(QStringLiteral("login-title"));
    title->setAlignment(Qt::AlignHCenter);
    auto *subtitle = textLabel(trKey(QStringLiteral("auth.login.subtitle")), 14, QFont::Normal, columnHost);
    subtitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(subtitle);
    column->addSpacing(16);
    buildProviderButtons(column);
    // The phone and password buttons open the same entry in two modes. They are not in
    // m_providerButtons, so setBusy leaves them enabled and openPhoneLogin itself turns the tap
    // away.
    auto *phone = new LoginOptionButton(
        AuthGlyph::phone, trKey(QStringLiteral("auth.phone.loginButton")), [this] { openPhoneLogin(false); },
        columnHost);
    phone->setObjectName(QStringLiteral("login-option-phone"));
    column->addWidget(phone);
    auto *password = new LoginOptionButton(
        AuthGlyph::padlock, trKey(QStringLiteral("auth.password.loginButton")),
        [this] { openPhoneLogin(true); }, columnHost);
    password->setObjectName(QStringLiteral("login-option-password"));
    column->addWidget(password);
    if (auto *social = SocialAuthService::to()) {
        m_socialSpinner = new AppSpinner(20, 2.2, columnHost);
        // Takes the present value first, so a page built while a social sign-in already runs shows
        // the spinner; the listener follows later changes.
        m_socialSpinner->setVisible(social->busy.value());
        social->busy.listen(this, [this](const bool &busy) { m_socialSpinner->setVisible(busy); });
        column->addWidget(m_socialSpinner, 0, Qt::AlignHCenter);
    }
    column->addSpacing(4);
    // The footer holds a reference to the form's flag, so a tap on it changes the very value the
    // request methods read. The form has to outlive the footer.
    column->addWidget(new AgreementFooter(
        m_form.agreementAccepted, [this] { openPrivacyPolicy(); }, Qt::AlignHCenter, columnHost));
    page->addWidget(columnHost, 0, Qt::AlignHCenter);
    page->addStretch(1);

    auto *guest = new GuestLink([this] { exitAsGuest(); }, body);
    page->addWidget(guest, 0, Qt::AlignHCenter);
    auto *region = textLabel(trKey(QStringLiteral("auth.region.supported")), 12, QFont::Normal, body);
    region->setAlignment(Qt::AlignHCenter);
    page->addWidget(region);

    followTheme(this, [this, title, subtitle, region] {
        const ViewTheme theme = ViewTheme::current();
        QPalette pal = palette();
        pal.setColor(QPalette::Window, theme.tokens.pageBackground);
        setPalette(pal);
        paintLabel(title, theme.tokens.textPrimary);
        paintLabel(subtitle, theme.tokens.textSecondary);
        paintLabel(region, theme.tokens.textTertiary);
    });
    // The page filters its own events, so eventFilter sees a key before the page's handlers do,
    // including one that a focused child left unhandled and Qt passed up.
    installEventFilter(this);
}

LoginPage::~LoginPage()
{
    // Nothing of the page runs once its destruction began: the waiters of its sheet look at this
    // first, and the sheet, the window's and not the page's, goes now instead of from the page's
    // destroyed signal, when this is no LoginPage any more.
    *m_alive = false;
    // An entry pushed as a page belongs to its navigator and is left alone here; only a sheet
    // still open is dismissed.
    if (m_phoneEntryOpen && !m_entryAsPage && m_entry) {
        if (auto *route = OverlayRoute::of(m_entry))
            route->dismiss();
    }
}

// Adds one button for each supported provider, in locale order; without the social service the
// column simply gets none.
void LoginPage::buildProviderButtons(QVBoxLayout *column)
{
    auto *social = SocialAuthService::to();
    if (!social)
        return;
    // The language chosen in the app wins over the system's, so the order matches the labels on
    // screen.
    QLocale ui =
        AppTranslator::instance().hasLocale() ? AppTranslator::instance().locale.value() : QLocale::system();
    for (const QString &provider : providerOrder(ui)) {
        if (!social->supportsProvider(provider))
            continue;
        // WeChat is the fallback branch, so a further provider in providerOrder would wear its
        // glyph until it gets a case here.
        const AuthGlyph glyph = provider == u"google"  ? AuthGlyph::google
                                : provider == u"apple" ? AuthGlyph::apple
                                                       : AuthGlyph::wechat;
        // The provider id also builds the label key and the object name: "google" gives
        // auth.google.loginButton and login-option-google. The button gets its parent from the
        // column's layout when it is added.
        auto *button =
            new LoginOptionButton(glyph, trKey(QStringLiteral("auth.%1.loginButton").arg(provider)),
                                  [this, provider] { (void)loginWith(provider); });
        button->setObjectName(QStringLiteral("login-option-") + provider);
        column->addWidget(button);
        m_providerButtons.append(button);
    }
}

void LoginPage::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The footer stays above the shell's floating bars when the page opens inside a tab.
    QMargins margins = m_pageLayout->contentsMargins();
    margins.setBottom(pageBottomInset(this, 20));
    m_pageLayout->setContentsMargins(margins);
    // The guard goes on at the first show because routeOf climbs the parent chain, which does not
    // exist yet in the constructor. The flag keeps later shows from stacking further guards on the
    // route.
    if (m_guarded)
        return;
    m_guarded = true;
    // While a browser sign-in runs, Back cannot close the page.
    AuthPages::guardPops(this, [this] { return m_busy; });
}

void LoginPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ViewTheme::current().tokens.pageBackground);
}

bool LoginPage::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true swallows Escape during a browser sign-in, so no handler further on can take
    // it as a wish to leave.
    if (watched == this && event->type() == QEvent::KeyPress && m_busy &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
        return true;
    return QWidget::eventFilter(watched, event);
}

// Sets the flag that the pop guard, the key filter and the tap handlers read at the moment they
// run; only the provider buttons need to be told of a change.
void LoginPage::setBusy(bool busy)
{
    m_busy = busy;
    for (auto *button : m_providerButtons)
        button->setEnabled(!busy);
}

// Opens the phone entry as a pushed page in a wide layout and as a sheet otherwise. m_entryAsPage
// records which, because closing and destruction treat the two differently.
void LoginPage::openPhoneLogin(bool passwordMode)
{
    if (m_busy)
        return;
    // An error left from an earlier attempt would otherwise still stand when the entry opens.
    auth().errorMessage.set(std::nullopt);
    m_phoneEntryOpen = true;
    QPointer<LoginPage> self(this);
    if (AdaptiveLayoutContext::isWideLayout(this)) {
        m_entryAsPage = true;
        qk::Route *mine = AuthPages::routeOf(this);
        qk::Navigator *nav = mine ? mine->navigator() : nullptr;
        if (!nav)
            return;
        auto route = std::make_unique<qk::Route>(
            qk::RouteSettings{QStringLiteral("/login/phone"), {}},
            [self, passwordMode](qk::Route &) -> QWidget * {
                auto *form = new PhoneLoginFormPage(*self, passwordMode);
                // The route's page is the width wrapper, but m_entry points to the sheet inside
                // the form, so later code handles both layouts through the same pointer.
                self->m_entry = form->sheet();
                return new AdaptiveContentWidth(form);
            },
            qk::RouteTransition::SlideFromRight);
        const auto closed = nav->push(std::move(route));
        // The copied flag is read before the pointer: while the page's destructor runs, a QPointer
        // can still hold the page, and only the flag tells that it is going.
        closed.onFinished([self, alive = m_alive] {
            if (*alive && self)
                self->m_phoneEntryOpen = false;
        });
        return;
    }
    m_entryAsPage = false;
    const auto closed = showAdaptiveSheet(
        this, ViewTheme::current().tokens.surface,
        [self, passwordMode](OverlayRoute &) -> QWidget * {
            auto *sheet = new PhoneLoginSheet(*self, passwordMode, true);
            self->m_entry = sheet;
            return sheet;
        },
        AdaptiveSheetOptions{true, true});
    // The entry can also be closed by the user, without closePhoneLoginSheet, so the open flag is
    // cleared here as well, under the same two tests as for the pushed page.
    closed.onFinished([self, alive = m_alive] {
        if (*alive && self)
            self->m_phoneEntryOpen = false;
    });
}

// Does nothing when no entry is open, and clears the flag at the end, so a second call returns at
// the first test.
void LoginPage::closePhoneLoginSheet()
{
    if (!m_phoneEntryOpen || !m_entry)
        return;
    if (m_entryAsPage) {
        // This pops only while the entry's route is on top, so callers close the entry before they
        // push another page.
        AuthPages::close(m_entry, QVariant());
    } else if (auto *route = OverlayRoute::of(m_entry)) {
        route->dismiss();
    }
    m_phoneEntryOpen = false;
}

// Asks for consent in a popover and gives a future that is true only for the button that agrees.
// It leaves the form alone; the callers store the answer.
qk::Future<bool> LoginPage::confirmAgreement()
{
    QPointer<LoginPage> self(this);
    const auto shown = showAdaptivePopover(
        this,
        [self](OverlayRoute &route) -> QWidget * {
            const ViewTheme theme = ViewTheme::current();
            // Both buttons go through this guarded pointer, so a click that arrives when the route
            // is already gone does nothing.
            QPointer<OverlayRoute> r(&route);
            auto *card = new QWidget;
            card->setObjectName(QStringLiteral("agreement-confirm"));
            auto *column = new QVBoxLayout(card);
            column->setContentsMargins(24, 10, 24, 20);
            column->setSpacing(14);
            auto *handle = new QWidget(card);
            handle->setFixedSize(36, 4);
            handle->setAutoFillBackground(true);
            QPalette hp = handle->palette();
            hp.setColor(QPalette::Window, theme.tokens.separator);
            handle->setPalette(hp);
            column->addWidget(handle, 0, Qt::AlignHCenter);
            auto *title =
                textLabel(trKey(QStringLiteral("auth.agreement.dialogTitle")), 18, QFont::DemiBold, card);
            paintLabel(title, theme.tokens.textPrimary);
            column->addWidget(title);
            auto *line = new QLabel(card);
            line->setTextFormat(Qt::RichText);
            line->setWordWrap(true);
            // The translated parts are escaped because the label reads rich text: a "&" or "<" in
            // a translation shows as typed, and the link is the only markup. Its "policy" target
            // is just a marker, since the click is handled below.
            line->setText(
                QStringLiteral("%1<a href=\"policy\" style=\"color:%2;text-decoration:none\">%3</a>")
                    .arg(trKey(QStringLiteral("auth.agreement.prefix")).toHtmlEscaped(),
                         theme.tokens.accent.name(),
                         trKey(QStringLiteral("auth.agreement.docs")).toHtmlEscaped()));
            paintLabel(line, theme.tokens.textSecondary);
            QObject::connect(line, &QLabel::linkActivated, card, [self] {
                if (self)
                    self->openPrivacyPolicy();
            });
            column->addWidget(line);
            auto *no = new QPushButton(trKey(QStringLiteral("auth.agreement.disagree")), card);
            no->setObjectName(QStringLiteral("agreement-disagree"));
            auto *yes = new QPushButton(trKey(QStringLiteral("auth.agreement.confirmContinue")), card);
            yes->setObjectName(QStringLiteral("agreement-confirm-continue"));
            for (auto *b : {no, yes}) {
                // The fixed height of 50 goes with the 25 px radius in the styles, half of it,
                // which gives round ends; PromptChoices takes its row height from it too.
                b->setFixedHeight(50);
                b->setCursor(Qt::PointingHandCursor);
            }
            no->setStyleSheet(
                QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 25px; color: %2; "
                               "background: transparent; font-size: 15px; padding: 0 20px; }")
                    .arg(theme.tokens.separator.name(), theme.tokens.textPrimary.name()));
            yes->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 25px; color: %1; "
                                              "background: %2; font-size: 15px; font-weight: 600; "
                                              "padding: 0 20px; }")
                                   .arg(theme.tokens.surface.name(), theme.tokens.accent.name()));
            QObject::connect(no, &QPushButton::clicked, card, [r] {
                if (r)
                    r->pop(false);
            });
            QObject::connect(yes, &QPushButton::clicked, card, [r] {
                if (r)
                    r->pop(true);
            });
            // The agreeing button is passed as the onward one, so it stands on the right in a row
            // and on top in a stack.
            column->addWidget(new PromptChoices(yes, no, card));
            return card;
        },
        400);
    qk::Promise<bool> out;
    shown.onFinished([shown, out] {
        const QVariant v = shown.hasError() ? QVariant() : shown.result();
        // Anything but a true bool counts as a refusal: pop(true) gives true, while pop(false), a
        // dismissal without a value and an error, turned into an empty QVariant above, all give
        // false.
        out.setValue(v.typeId() == QMetaType::Bool && v.toBool());
    });
    return out.future();
}

void LoginPage::openPrivacyPolicy()
{
    // The field being edited gives up the focus before the web view opens over it.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    (void)AppNav::openWebView(trKey(QStringLiteral("auth.agreement.title")), localizedPrivacyPolicyUrl());
}

qk::Future<std::optional<QString>> LoginPage::requestCaptchaTicket()
{
    // The captcha opens from the phone entry while that is visible, and from the page otherwise,
    // as when the entry has been closed.
    QWidget *context = m_entry && m_entry->isVisible() ? static_cast<QWidget *>(m_entry) : this;
    // The leading :: is needed: inside the class the plain name means this method, which hides the
    // free function.
    return ::requestCaptchaTicket(context, captchaPresentationFor(this));
}

// Sends a code to the phone number and opens the code page. Each refusal ends the coroutine early
// with the entry still open, so the user can correct the input and try again.
qk::Future<void> LoginPage::requestOtp()
{
    // The page pointer is a parameter and not a capture: a coroutine keeps copies of its
    // parameters in its frame, while captures would die with this temporary lambda at the first
    // suspension.
    return qk::toFuture([](QPointer<LoginPage> self) -> QCoro::Task<void> {
        // Read once, before the waits, so the number that was checked is the one that gets the
        // code, even if the field changes meanwhile.
        const QString phone = self->m_form.phone.value();
        if (!auth().isValidPhoneNumber(phone)) {
            auth().errorMessage.set(trKey(QStringLiteral("auth.phone.invalid")));
            co_return;
        }
        if (!self->m_form.agreementAccepted.value()) {
            const bool accepted = co_await self->confirmAgreement();
            if (!self || !accepted)
                co_return;
            // Stored in the form, so the footer shows it and a later attempt skips the question.
            self->m_form.agreementAccepted.set(true);
        }
        const std::optional<QString> token = co_await self->requestCaptchaTicket();
        if (!self)
            co_return;
        if (!token) {
            auth().errorMessage.set(trKey(QStringLiteral("auth.error.captcha")));
            co_return;
        }
        const bool sent = co_await auth().sendOtp(*token, phone);
        if (!sent || !self)
            co_return;
        // The entry has to go before the code page is pushed; as a pushed page it would no longer
        // be the top route afterwards, and its close would be refused.
        self->closePhoneLoginSheet();
        const QVariantMap args{{QStringLiteral("phoneNumber"), auth().formatPhoneNumber(phone)}};
        const std::optional<QVariant> result =
            co_await AppNav::pushModal(QStringLiteral("/otp-verification"), args);
        // The code page's route is still being disposed of here; the sign-in page closes next turn.
        if (self && result && result->typeId() == QMetaType::Bool && result->toBool())
            QTimer::singleShot(0, self, [self] { AuthPages::close(self, true); });
    }(this));
}

// Signs in with phone and password, following the same order as requestOtp, and adds a check that
// the account is usable before anything closes.
qk::Future<void> LoginPage::requestPasswordLogin()
{
    return qk::toFuture([](QPointer<LoginPage> self) -> QCoro::Task<void> {
        const QString phone = self->m_form.phone.value();
        const QString password = self->m_form.password.value();
        if (!auth().isValidPhoneNumber(phone)) {
            auth().errorMessage.set(trKey(QStringLiteral("auth.phone.invalid")));
            co_return;
        }
        // Trimming serves this test only: a password of three spaces is refused as empty, while "
        // ab " goes out with its spaces.
        if (password.trimmed().isEmpty()) {
            auth().errorMessage.set(trKey(QStringLiteral("auth.password.empty")));
            co_return;
        }
        if (!self->m_form.agreementAccepted.value()) {
            const bool accepted = co_await self->confirmAgreement();
            if (!self || !accepted)
                co_return;
            self->m_form.agreementAccepted.set(true);
        }
        const std::optional<QString> token = co_await self->requestCaptchaTicket();
        if (!self)
            co_return;
        if (!token) {
            auth().errorMessage.set(trKey(QStringLiteral("auth.error.captcha")));
            co_return;
        }
        const bool signedIn = co_await auth().signInWithPhonePassword(*token, password, phone);
        if (!signedIn || !self)
            co_return;
        const qk::Future<bool> checked = DeletedAccountGuard::ensureUsableAfterLogin();
        const bool usable = co_await checked;
        // When the account is not usable the entry stays open and the password stays in the form.
        if (!usable || !self)
            co_return;
        // The password is wiped from the form and from the visible field, since each keeps its own
        // copy, and before the entry closes, while the field can still be reached.
        self->m_form.password.set(QString());
        if (self->m_entry && self->m_entry->passwordField())
            self->m_entry->passwordField()->clear();
        // From the inside out: while a pushed entry lies on top, the page's route is not the top
        // one and AuthPages::close would return false.
        self->closePhoneLoginSheet();
        AuthPages::close(self, true);
    }(this));
}

// Runs one provider's browser sign-in, from consent to closing the page. Without the social
// service, or while another sign-in runs, it returns a finished future and changes nothing.
qk::Future<void> LoginPage::loginWith(const QString &provider)
{
    auto *social = SocialAuthService::to();
    if (!social || m_busy)
        return qk::Future<void>::ready();
    // Set before the coroutine starts, so a second tap during the consent question already finds
    // the page busy.
    setBusy(true);
    return qk::toFuture([](QPointer<LoginPage> self, QString provider) -> QCoro::Task<void> {
        // Kept until after the try, so that a failure, a refused consent and an unusable account
        // share the ending below, which frees the page.
        std::exception_ptr failure;
        try {
            bool go = self->m_form.agreementAccepted.value();
            if (!go) {
                go = co_await self->confirmAgreement();
                if (self && go)
                    self->m_form.agreementAccepted.set(true);
            }
            if (self && go) {
                // Shared with the callback, which may fill it during the sign-in. It stays empty
                // when no profile is reported, and the account check below receives it either way.
                auto profile = std::make_shared<std::optional<ReactivationProfile>>();
                // Named, never temporaries of the co_await: GCC 12 destroys a lambda made inside a
                // co_await expression twice, and with it the captured guards.
                std::function<bool()> isMounted = [self] { return !self.isNull() && self->isVisible(); };
                SocialAuthService::BrowserWait onWait = [self](qk::Future<void> ended,
                                                               std::function<void()> cancel) {
                    if (self)
                        showBrowserAuthWaitDialog(self, ended, cancel);
                };
                std::function<void(const ReactivationProfile &)> onProfile =
                    [profile](const ReactivationProfile &p) { *profile = p; };
                const qk::Future<bool> flow =
                    SocialAuthService::to()->authenticate(provider, isMounted, onWait, false, onProfile);
                const bool ok = co_await flow;
                if (self && ok) {
                    const qk::Future<bool> checked = DeletedAccountGuard::ensureUsableAfterLogin(*profile);
                    const bool usable = co_await checked;
                    if (self && usable) {
                        // The pop guard answers from m_busy, so the flag has to drop before the
                        // page is closed; the early return then skips the common ending.
                        self->setBusy(false);
                        AuthPages::close(self, true);
                        co_return;
                    }
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // With the page gone there is nowhere to show the message, so the failure is dropped.
        if (failure && self)
            showAppSnackbar(self, socialAuthError(failure));
        if (self)
            self->setBusy(false);
    }(this, provider));
}

void LoginPage::handleLogoTap()
{
    auto *config = qk::Registry::instance().tryFind<AppRuntimeConfigService>();
    if (!config)
        return;
    // Taps one to four only count; the fifth goes on and the count returns to 0, so the next
    // switch takes five more. The count has no time limit, so slow taps add up as well.
    if (++m_logoTaps < 5)
        return;
    m_logoTaps = 0;
    const CaptchaProvider now = config->toggleCaptchaProviderOverride();
    SnackbarOptions options;
    options.durationMs = 2000;
    showAppSnackbar(this,
                    trParams(QStringLiteral("captcha.switched"),
                             {{QStringLiteral("provider"), CaptchaProviders::wireValue(now)}}),
                    options);
}

// Leaves without signing in, for both the close button and the guest link, and is ignored while a
// browser sign-in runs.
void LoginPage::exitAsGuest()
{
    if (m_busy)
        return;
    auth().errorMessage.set(std::nullopt);
    // The false result tells whoever opened the page that no sign-in took place. When the page has
    // no route, is not on top or cannot be popped, the root navigator starts over at the home
    // route instead.
    if (AuthPages::close(this, false))
        return;
    if (auto *root = qk::Navigator::root())
        root->replaceAllNamed(QStringLiteral("/"));
}
