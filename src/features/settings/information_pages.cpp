#include "features/settings/information_pages.h"

#include "app/config/app_config.h"
#include "app/config/app_info_service.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/settings/information_settings.h"
#include "features/settings/settings_controls.h"
#include "platform/registry.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "widgets/settings_rows.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// One label-and-value row of the app information page; with a tap action its value is in the
// primary colour and a chevron follows.
SettingsTile *appInfoRow(SettingsGlyph icon, const QString &labelKey, const QString &value, const char *key,
                         std::function<void()> onTap = {})
{
    const ViewTheme t = ViewTheme::current();
    auto *row = new SettingsTile(icon, trKey(labelKey));
    row->setObjectName(QString::fromLatin1(key));
    // An empty value gets a placeholder text, so the row does not look broken when a setting is
    // missing.
    row->setSubtitle(value.isEmpty() ? trKey(QStringLiteral("settings.appInfo.empty")) : value);
    row->subtitleLabel()->setWordWrap(true);
    // The value cannot be selected, so the label does not take mouse input away from the tile.
    row->subtitleLabel()->setTextInteractionFlags(Qt::NoTextInteraction);
    // An empty std::function tests false, which is how callers ask for a row without an action.
    if (onTap) {
        row->setOnTap(onTap);
        // The tile restyles its own labels from the theme; this value keeps the primary colour.
        row->subtitleLabel()->setStyleSheet(
            QStringLiteral("QLabel { color: %1; }").arg(t.scheme.primary.name(QColor::HexArgb)));
    } else {
        // A widget of no size fills the trailing slot, so a row that does nothing on tap shows no
        // sign of being tappable.
        auto *none = new QWidget;
        none->setFixedSize(0, 0);
        row->setTrailing(none);
    }
    return row;
}

QLabel *caption(const QString &key)
{
    auto *label = settingsLabel(trKey(key), TextStyles::font(TextStyles::Role::labelMedium),
                                ViewTheme::current().onSurfaceVariant());
    label->setContentsMargins(6, 18, 6, 8);
    return label;
}

} // namespace

// ---- AppInfoPage ----

AppInfoPage::AppInfoPage(QWidget *parent)
    : SettingsPage(QStringLiteral("app-info-page"), QStringLiteral("settings.appInfo"), parent)
    , m_track(AppEnv::readStored().track())
{
    // The service is optional: without it the page has nothing to follow and rebuild() leaves out
    // the runtime section. The track was read once in the initializer list, so later rebuilds show
    // the same one.
    if (auto *runtime = qk::Registry::instance().tryFind<AppRuntimeConfigService>())
        m_workers << runtime->config.listen(this, [this] { queueRebuild(); });
    rebuildNow();
}

// Adds a larger unit only when it divides evenly: 7200 gives "7200 s (2 h)", 5400 gives "5400 s
// (90 min)" and 90 gives "90 s".
QString AppInfoPage::formatSeconds(qint64 seconds)
{
    // Zero divides evenly by 3600 and would come out as "0 s (0 h)", so it is handled first,
    // together with negative values.
    if (seconds < 1)
        return QStringLiteral("0 s");
    // Hours must be tested before minutes, because every whole hour is also a whole number of
    // minutes.
    if (seconds % 3600 == 0)
        return QStringLiteral("%1 s (%2 h)").arg(seconds).arg(seconds / 3600);
    if (seconds % 60 == 0)
        return QStringLiteral("%1 s (%2 min)").arg(seconds).arg(seconds / 60);
    return QStringLiteral("%1 s").arg(seconds);
}

void AppInfoPage::rebuild()
{
    // Resolved again on each rebuild, so the addresses below are those in force at that moment.
    const AppConfig config = AppConfig::resolved();
    const AppInfoService &info = AppInfoService::instance();
    auto *runtime = qk::Registry::instance().tryFind<AppRuntimeConfigService>();
    // The slider captcha is the fallback: it is shown for any other provider and also when the
    // runtime service is missing.
    const bool turnstile = runtime && runtime->captchaProvider() == CaptchaProvider::cloudflareTurnstile;
    // The tap handler keeps its own copy of this string, as config is gone by the time of a tap.
    // When it is empty, the row gets an empty handler and shows the placeholder instead of opening
    // a blank page.
    const QString privacy = config.privacyPolicyUrl;
    QList<QWidget *> rows = {
        appInfoRow(SettingsGlyph::info, QStringLiteral("settings.appInfo.appName"), trKey(QStringLiteral("app.name")),
                   "app-info-app-name"),
        appInfoRow(SettingsGlyph::tag, QStringLiteral("settings.appInfo.version"), info.currentVersionLabel(),
                   "app-info-version"),
        appInfoRow(SettingsGlyph::textFormat, QStringLiteral("settings.appInfo.clientAppName"),
                   QStringLiteral("quokka"), "app-info-client-app-name"),
        appInfoRow(SettingsGlyph::archive, QStringLiteral("settings.appInfo.appChannel"), info.channel(),
                   "app-info-channel"),
        appInfoRow(SettingsGlyph::flag, QStringLiteral("settings.appInfo.appTrack"), m_track, "app-info-track"),
        appInfoRow(SettingsGlyph::globe, QStringLiteral("settings.appInfo.apiBaseUrl"), config.apiBaseUrl,
                   "app-info-api-base-url"),
        appInfoRow(SettingsGlyph::shieldLock, QStringLiteral("settings.appInfo.authCloudUrl"), config.authBaseUrl,
                   "app-info-auth-url"),
        appInfoRow(SettingsGlyph::shield, QStringLiteral("settings.appInfo.captchaProvider"),
                   turnstile ? QStringLiteral("turnstile") : QStringLiteral("qk_slider_captcha"), "app-info-captcha"),
        appInfoRow(SettingsGlyph::document, QStringLiteral("settings.appInfo.privacyPolicyUrl"), privacy,
                   "app-info-privacy-policy",
                   privacy.isEmpty() ? std::function<void()>() : [privacy] {
                       (void)AppNav::openWebView(trKey(QStringLiteral("settings.about.privacyPolicy")), privacy);
                   }),
    };
    auto *group = new SettingsGroup(rows);
    group->setObjectName(QStringLiteral("app-info-group"));
    column()->addWidget(group);
    // These two values exist only with the service, so the caption and the group are added
    // together or not at all.
    if (runtime) {
        column()->addWidget(caption(QStringLiteral("settings.runtimeConfig")));
        const AppRuntimeConfig &c = runtime->config.value();
        auto *remote = new SettingsGroup(
            {appInfoRow(SettingsGlyph::cloud, QStringLiteral("settings.runtimeConfig.version"),
                        c.configVersion, "app-info-config-version"),
             appInfoRow(SettingsGlyph::circularArrows, QStringLiteral("settings.runtimeConfig.bootstrapTtl"),
                        formatSeconds(c.ttlSeconds), "app-info-bootstrap-ttl")});
        remote->setObjectName(QStringLiteral("app-info-runtime-group"));
        column()->addWidget(remote);
    }
    // The stretch takes the spare height, which keeps the groups at the top of a tall window.
    column()->addStretch(1);
}

// ---- ContactUsPage ----

ContactUsPage::ContactUsPage(QWidget *parent)
    : SettingsPage(QStringLiteral("contact-us-page"), QStringLiteral("contact.title"), parent)
{
    auto *runtime = qk::Registry::instance().tryFind<AppRuntimeConfigService>();
    // The contact details are copied once, before rebuildNow() needs them. The page listens only
    // to minor mode, so a later runtime config does not change the methods on an open page.
    m_contact = runtime ? runtime->config.value().contact : AppRuntimeContactConfig::defaults();
    if (auto *minor = qk::Registry::instance().require<MinorModeService>())
        m_workers << minor->isEnabled.listen(this, [this] { queueRebuild(); });
    rebuildNow();
}

// Turns a method into something the system can open. No value means the caller has to fall back to
// copying; that covers plain text methods as well as targets that fail the checks.
std::optional<QUrl> ContactUsPage::launchTarget(const AppRuntimeContactMethod &method)
{
    if (method.type == AppRuntimeContactType::url) {
        const QUrl url(method.urlTarget().trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Only web links with a host pass. A bare host name has no scheme and is refused, as are
        // file paths and the schemes of other apps, because the target can come from the runtime
        // config.
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            url.host().isEmpty())
            return std::nullopt;
        return url;
    }
    if (method.type == AppRuntimeContactType::email) {
        // One plain address: no second recipient, header or body can ride along.
        static const QRegularExpression plain(
            QStringLiteral("^[A-Za-z0-9._%+\\-]+@[A-Za-z0-9\\-]+(\\.[A-Za-z0-9\\-]+)+$"));
        // Trimming comes before the match because "$" also accepts a position before a final
        // newline. The pattern needs at least one dot in the domain, and a comma, space or
        // question mark makes it fail.
        const QString address = method.emailTarget().trimmed();
        if (!plain.match(address).hasMatch())
            return std::nullopt;
        return QUrl(QStringLiteral("mailto:") + address);
    }
    return std::nullopt;
}

// The future tells when the attempt is over, not whether it worked: it completes normally after a
// copy, a launch or a failed launch. Failures reach the user through the toast instead.
qk::Future<void> ContactUsPage::handleContact(const AppRuntimeContactMethod &method)
{
    // Plain text has nothing to open, so copying is the intended result and gets the ordinary
    // message.
    if (method.type == AppRuntimeContactType::text) {
        copy(method.copyText());
        return qk::Future<void>::ready();
    }
    // The launch may finish after this call has returned, when the method reference may be stale
    // and the page closed. The text is therefore copied and the page held through a guarded
    // pointer.
    const QString copyText = method.copyText();
    QPointer<ContactUsPage> self(this);
    // Shared by all three ways to fail: no valid target, an exception from the call and a launch
    // that reports failure. If the page is gone, nothing is copied.
    auto notOpened = [self, copyText] {
        if (self)
            self->copy(copyText, trKey(QStringLiteral("contact.openFailedCopied")));
    };
    const std::optional<QUrl> target = launchTarget(method);
    if (!target) {
        notOpened();
        return qk::Future<void>::ready();
    }
    qk::Future<bool> launched;
    // An exception thrown by the call itself never reaches the future, so it is caught here and
    // treated like a failed launch.
    try {
        launched = AppNav::openExternalUrl(*target);
    } catch (...) {
        notOpened();
        return qk::Future<void>::ready();
    }
    qk::Promise<void> done;
    // An error and a false result count the same. The promise is fulfilled after the fallback, so
    // whoever waits on it finds the text already on the clipboard.
    launched.onFinished([launched, notOpened, done] {
        if (launched.hasError() || !launched.result())
            notOpened();
        done.setValue();
    });
    return done.future();
}

void ContactUsPage::copy(const QString &text, const std::optional<QString> &message)
{
    // Empty text must not wipe what the user has on the clipboard, and no toast may claim that
    // something was copied.
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    showSettingsToast(this, QStringLiteral("contact.title"),
                      message.value_or(trKey(QStringLiteral("common.copied"))));
}

void ContactUsPage::rebuild()
{
    QPointer<ContactUsPage> self(this);
    // Builds one tappable row per method. It shows the text that would be copied, which need not
    // equal the target that is opened.
    auto method = [self](SettingsGlyph icon, const QString &key, const char *name,
                         const AppRuntimeContactMethod &m) {
        auto *row = new SettingsTile(icon, trKey(key));
        row->setObjectName(QString::fromLatin1(name));
        row->setTrailing(new SettingsTrailingLabel(m.copyText()));
        // The handler holds its own copy of the method and checks the page pointer, so it relies
        // neither on the caller's reference nor on the page being alive.
        row->setOnTap([self, m] {
            if (self)
                (void)self->handleContact(m);
        });
        return row;
    };
    auto *methods = new SettingsGroup(
        {method(SettingsGlyph::bubble, QStringLiteral("contact.wechat"), "contact-wechat", m_contact.wechat),
         method(SettingsGlyph::book, QStringLiteral("contact.rednote"), "contact-rednote", m_contact.rednote),
         method(SettingsGlyph::envelope, QStringLiteral("contact.email"), "contact-email", m_contact.email)});
    methods->setObjectName(QStringLiteral("contact-methods"));
    column()->addWidget(methods);
    // In minor mode the feedback form is not offered.
    auto *minor = qk::Registry::instance().require<MinorModeService>();
    // Without the service the form is offered. A change of mode while the page is open reaches
    // this test through the rebuild queued by the constructor's listener.
    if (!minor || !minor->isEnabled.value()) {
        column()->addSpacing(16);
        auto *feedback =
            new SettingsTile(SettingsGlyph::bubbleExclamation, trKey(QStringLiteral("feedback.title")));
        feedback->setObjectName(QStringLiteral("contact-feedback"));
        feedback->setOnTap([] { AppNav::pushModal(QStringLiteral("/feedback")); });
        auto *group = new SettingsGroup({feedback});
        group->setObjectName(QStringLiteral("contact-feedback-group"));
        column()->addWidget(group);
    }
    column()->addStretch(1);
}

// ---- CopyrightInfoPage ----

CopyrightInfoPage::CopyrightInfoPage(QWidget *parent)
    : SettingsPage(QStringLiteral("copyright-info-page"), QStringLiteral("copyright.title"), parent)
{
    rebuildNow();
}

// Names, licenses and project links are shown as written, while the description and modification
// entries are translation keys that rebuild() resolves. The values are matched to the fields by
// position.
QList<CopyrightInfoPage::CreditCard> CopyrightInfoPage::credits()
{
    return {
        {QStringLiteral("ECDICT"), QStringLiteral("copyright.ecdict.desc"), QStringLiteral("MIT License"),
         QStringLiteral("copyright.modified.no"), QStringLiteral(QUOKKA_ECDICT_PROJECT_URL)},
        {QString::fromUtf8("词原 Word Meadow"), QStringLiteral("copyright.meadow.desc"),
         QString::fromUtf8("CC BY 4.0 · Word Meadow contributors"),
         QStringLiteral("copyright.modified.meadow"), QStringLiteral(QUOKKA_MEADOW_PROJECT_URL)},
    };
}

void CopyrightInfoPage::rebuild()
{
    const ViewTheme t = ViewTheme::current();
    int index = 0;
    for (const CreditCard &credit : credits()) {
        auto *card = new SettingsCard;
        // Cards are numbered from 0 in the order of credits(), so inserting a credit shifts the
        // object names after it.
        card->setObjectName(QStringLiteral("copyright-card-%1").arg(index++));
        auto *col = new QVBoxLayout(card);
        col->setContentsMargins(18, 16, 18, 16);
        col->setSpacing(6);
        col->addWidget(settingsLabel(credit.name,
                                     TextStyles::font(TextStyles::Role::titleSmall, QFont::Black),
                                     t.scheme.onSurface, card));
        auto *description =
            settingsLabel(trKey(credit.descriptionKey), TextStyles::font(TextStyles::Role::bodySmall),
                          t.onSurfaceVariant(), card);
        description->setWordWrap(true);
        col->addWidget(description);
        auto *grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(4);
        // Each card has its own grid; the shared minimum width lines up the values across cards as
        // long as no label is wider than 72.
        grid->setColumnMinimumWidth(0, 72);
        const QFont small = TextStyles::font(TextStyles::Role::bodySmall);
        // The order matters: the loop below treats index 2 as the source line.
        const QList<QPair<QString, QString>> lines = {
            {trKey(QStringLiteral("copyright.license")), credit.license},
            {trKey(QStringLiteral("copyright.modified")), trKey(credit.modificationKey)},
            {trKey(QStringLiteral("copyright.source")), credit.projectUrl},
        };
        for (int i = 0; i < lines.size(); ++i) {
            grid->addWidget(settingsLabel(lines[i].first, small, t.onSurfaceVariant(), card), i, 0,
                            Qt::AlignTop);
            auto *value = settingsLabel(lines[i].second, small, t.scheme.onSurface, card);
            value->setWordWrap(true);
            // The project link is shown as plain text, so it is made selectable for copying; the
            // other values are not.
            if (i == 2)
                value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            grid->addWidget(value, i, 1);
        }
        // The value column gets all the spare width, which leaves long links and licenses room
        // before they wrap.
        grid->setColumnStretch(1, 1);
        col->addSpacing(4);
        col->addLayout(grid);
        column()->addWidget(card);
        column()->addSpacing(14);
    }
    column()->addStretch(1);
}

// ---- FilingInfoPage ----

FilingInfoPage::FilingInfoPage(QWidget *parent)
    : SettingsPage(QStringLiteral("filing-info-page"), QStringLiteral("settings.about.filingInfo"), parent)
{
    rebuildNow();
}

// Static, so the button's handler needs no page pointer. It opens the registry's site and passes
// no filing number along.
void FilingInfoPage::openFilingWebsite()
{
    (void)AppNav::openWebView(trKey(QStringLiteral("settings.about.filingInfo")),
                              QStringLiteral(QUOKKA_FILING_REGISTRY_URL));
}

void FilingInfoPage::rebuild()
{
    const ViewTheme t = ViewTheme::current();
    column()->addSpacing(28);
    auto *heading =
        settingsLabel(trKey(QStringLiteral("settings.about.filingAppNumber")),
                      TextStyles::font(TextStyles::Role::titleMedium, QFont::DemiBold), t.scheme.onSurface);
    heading->setAlignment(Qt::AlignCenter);
    column()->addWidget(heading);
    column()->addSpacing(6);
    // The number comes from the translations, so each language needs its own entry for it. It is a
    // button because a click leads to the registry.
    auto *number = settingsTextButton(trKey(QStringLiteral("settings.about.icpNumber")), t.scheme.primary);
    number->setObjectName(QStringLiteral("filing-number"));
    connect(number, &QPushButton::clicked, this, [] { openFilingWebsite(); });
    // The alignment keeps the button at its natural width; without it the layout would stretch it,
    // and its clickable area, across the page.
    column()->addWidget(number, 0, Qt::AlignHCenter);
    column()->addStretch(1);
}
