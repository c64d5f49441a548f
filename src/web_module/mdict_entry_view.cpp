// The dictionary card's view of one MDict entry: the sanitised document in a web view of its own,
// every request of the page answered from the dictionary store, and the interaction script's
// messages turned into lookups, sounds and web links.
#include "web_module/web_module_parts.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "dict_reader/mdict_resource_refs.h"
#include "features/player/dictionary_controller.h"
#include "platform/registry.h"
#include "services/captcha/turnstile_utils.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/mdict/mdict_document.h"
#include "services/dict/mdict/mdict_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows one dictionary entry in a box and turns what its page asks for into service calls.
// rebuild() makes the document text and, when the settings behind it changed, a fresh web view
// with an EntryPageHost, through which the page's requests and messages come back to the widget.
// The host holds the widget weakly, so an answer or message that comes late finds nothing to
// touch. The document must be built before the web view is made, because the view starts loading
// at once. Failed resources and sounds meet in markMissing(), which turns the notice on.
class MdictEntryView;

// Outside links stay closed while minor mode is on.
bool minorModeOn()
{
    auto *minor = qk::Registry::instance().require<MinorModeService>();
    return minor && minor->isEnabled.value();
}

// The entry view as its page's host; the page may finish a request after the view went.
class EntryPageHost final : public MdictPageHost
{
public:
    EntryPageHost(MdictEntryView *view, QString dictionaryId);
    qk::Future<std::optional<MdictPageResource>> serve(const QUrl &url) override;
    void onMessage(const QString &kind, const QVariant &value) override;
    bool allowsNavigation(const QUrl &url) override;
    void onAtTopChanged(bool atTop) override;

private:
    QPointer<MdictEntryView> m_view;
    // Kept apart from the view so that navigation can still be judged after the view is gone.
    QString m_dictionaryId;
};

// The box height follows the window rather than the page, so a long entry scrolls inside its own
// web view.
class MdictEntryView : public QWidget
{
public:
    static constexpr int kMinHeight = 200;
    static constexpr int kMaxHeight = 460;

    MdictEntryView(const MdictEntry &entry, DictionaryController *controller,
                   std::function<void(bool)> onAtTopChanged, QWidget *parent)
        : QWidget(parent)
        , m_entry(entry)
        , m_controller(controller)
        , m_onAtTop(std::move(onAtTopChanged))
        , m_service(qk::Registry::instance().tryFind<MdictService>())
        , m_settings(qk::Registry::instance().tryFind<DictionarySettingsService>())
    {
        setObjectName(QStringLiteral("mdict-entry-view"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        m_box = new QWidget(this);
        m_box->setObjectName(QStringLiteral("mdict-entry-box"));
        auto *boxLayout = new QVBoxLayout(m_box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_box);
        m_notice = new QLabel(trKey(QStringLiteral("mdict.resourceMissing")), this);
        m_notice->setObjectName(QStringLiteral("mdict-resource-missing"));
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setWordWrap(true);
        m_notice->hide();
        column->addWidget(m_notice);
        // Needs m_notice, so it comes after the label is made.
        restyle();
        followTheme(this, [this] {
            restyle();
            rebuild();
        });
        // Both services come from tryFind and may be null; without them the view shows the entry's
        // own bundle data and the American accent, and does not follow changes.
        if (m_service)
            m_service->bundles.listen(this, [this] { rebuild(); });
        if (m_settings)
            m_settings->accent.listen(this, [this] { rebuild(); });
        fitHeight();
        rebuild();
    }

    ~MdictEntryView() override
    {
        // Set before the audio is stopped: a playback callback that runs during destruction can
        // still find the QPointer alive, and onScreen() then makes markMissing() return instead of
        // rebuilding.
        m_disposed = true;
        if (m_service)
            (void)m_service->stopAudio();
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) {
            // The top-level window can change whenever the widget is moved to another parent, so
            // the filter moves along with it. When this widget is itself the window, no filter is
            // installed and fitHeight() uses its fallback.
            if (QWidget *w = window(); w != m_watched) {
                if (m_watched)
                    m_watched->removeEventFilter(this);
                m_watched = w;
                if (w && w != this)
                    w->installEventFilter(this);
            }
            fitHeight();
        }
        return QWidget::event(e);
    }
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        // The window's resizes do not reach this widget as events of its own, hence the filter;
        // the event is passed on, not consumed.
        if (watched == m_watched && e->type() == QEvent::Resize)
            fitHeight();
        return QWidget::eventFilter(watched, e);
    }

private:
    void restyle()
    {
        const ViewTheme t = ViewTheme::current();
        QPalette pal = m_notice->palette();
        pal.setColor(QPalette::WindowText, t.tokens.textSecondary);
        m_notice->setPalette(pal);
        QFont f = font();
        // Scaled from this widget's font, not the label's, so repeated theme changes do not shrink
        // it further: 10 pt gives 8.6 pt each time.
        f.setPointSizeF(f.pointSizeF() * 0.86);
        m_notice->setFont(f);
    }

    void fitHeight()
    {
        const QWidget *w = window();
        // Without an outer window a height of 800 is assumed, which gives a box of 368.
        const int windowHeight = w && w != this ? w->height() : 800;
        // Takes 46% of the window height, held between 200 and 460: a window of 600 gives 276, one
        // of 400 gives 184 and so 200, one of 1200 gives 552 and so 460.
        m_box->setFixedHeight(std::clamp(int(windowHeight * 0.46), kMinHeight, kMaxHeight));
    }

    // Gates both page messages and the missing notice, so a hidden view ignores them.
    bool onScreen() const { return !m_disposed && isVisible(); }

    // Prefers the service's current bundle with the same id, so a changed definition language
    // takes effect; falls back to the copy inside the entry when the service is absent or no
    // longer lists the dictionary.
    MdictBundle bundle() const
    {
        if (m_service)
            for (const MdictBundle &b : m_service->bundles.value())
                if (b.id == m_entry.bundle.id)
                    return b;
        return m_entry.bundle;
    }

    // Rebuilds the document; the web view is replaced only when what it shows changed.
    void rebuild()
    {
        if (m_disposed)
            return;
        // Updated before the early returns below, because markMissing() relies on this call to
        // show the notice even when the web view stays.
        m_notice->setVisible(m_resourceMissing);
        if (!runtimeAvailable()) {
            // The message is made once; later rebuilds find m_content set and leave it.
            if (!m_content) {
                auto *text = new QLabel(trKey(QStringLiteral("mdict.webView2Missing")));
                text->setObjectName(QStringLiteral("mdict-engine-missing"));
                text->setTextFormat(Qt::PlainText);
                text->setWordWrap(true);
                text->setAlignment(Qt::AlignCenter);
                m_box->layout()->addWidget(text);
                m_content = text;
            }
            return;
        }
        const MdictBundle dictionary = bundle();
        const QString accent =
            Accent::name(m_settings ? m_settings->accent.value() : PronunciationAccent::american);
        const bool dark = ViewTheme::current().dark;
        // Refreshed on each rebuild, even when the web view is kept, and before createWebView(),
        // whose first request for "/" is answered from m_document.
        m_document = MdictDocument::build(m_entry, accent, dark, dictionary.definitionLanguage,
                                          MdictWeb::interactionScript());
        // Holds the inputs that call for a new page, joined as
        // directory:headword:language:accent:dark. The missing flag is not among them, so a failed
        // image shows the notice without reloading the entry.
        const QString key = QStringList{m_entry.bundle.directory, m_entry.headword,
                                        definitionLanguageName(dictionary.definitionLanguage), accent,
                                        dark ? QStringLiteral("true") : QStringLiteral("false")}
                                .join(u':');
        // m_content is a QPointer, so if the widget was deleted elsewhere it reads null and a new
        // one is made despite an equal key.
        if (m_content && key == m_key)
            return;
        m_key = key;
        // Deletes at once and clears the QPointer. A rebuild that reaches this line must not come
        // from a callback of the old page; markMissing() does run from those, but changes none of
        // the key's parts.
        delete m_content;
        m_content = MdictWeb::createWebView(std::make_shared<EntryPageHost>(this, m_entry.bundle.id),
                                            QUrl(MdictDocument::documentUrl(m_entry.bundle.id)), m_box);
        m_box->layout()->addWidget(m_content);
    }

    static bool runtimeAvailable()
    {
        // Asked once per run: an engine installed meanwhile counts from the next start.
        static const bool available = [] {
            const qk::Future<bool> probe = TurnstileUtils::isWebViewRuntimeAvailable();
            // A probe that has not finished by this first call counts as unavailable, and the
            // static keeps that answer for the whole run.
            return probe.isReady() && !probe.hasError() && probe.result();
        }();
        return available;
    }

public:
    qk::Future<std::optional<MdictPageResource>> serve(const QUrl &url)
    {
        using Answer = std::optional<MdictPageResource>;
        // An address that does not map to this dictionary is refused without the notice, since no
        // resource of the entry failed.
        const std::optional<QString> path =
            MdictDocument::resourcePath(url.toString(QUrl::FullyEncoded), m_entry.bundle.id);
        if (!path)
            return qk::Future<Answer>::ready(std::nullopt);
        // The root path is the document itself, answered from memory without asking the service.
        if (*path == u"/")
            return qk::Future<Answer>::ready(
                MdictPageResource{m_document.toUtf8(), QStringLiteral("text/html; charset=utf-8")});
        if (!m_service) {
            markMissing();
            return qk::Future<Answer>::ready(std::nullopt);
        }
        qk::Promise<Answer> out;
        const qk::Future<std::optional<MdictResource>> asked = m_service->pageResource(bundle(), *path);
        // The lookup may finish after the view is deleted; the promise is still fulfilled then, so
        // the waiting request ends, and only the notice is skipped.
        QPointer<MdictEntryView> self(this);
        asked.onFinished([asked, out, self] {
            if (asked.hasError() || !asked.result()) {
                if (self)
                    self->markMissing();
                out.setValue(std::nullopt);
                return;
            }
            out.setValue(MdictPageResource{asked.result()->data, asked.result()->mimeType});
        });
        return out.future();
    }

    void reportAtTop(bool atTop)
    {
        // The callback is optional; an empty one means nobody follows the scroll position.
        if (m_onAtTop)
            m_onAtTop(atTop);
    }

private:
    void markMissing()
    {
        // The flag is set once and stays set, so a page with ten broken images rebuilds once, not
        // ten times.
        if (!onScreen() || m_resourceMissing)
            return;
        m_resourceMissing = true;
        rebuild();
    }

public:
    void onMessage(const QString &kind, const QVariant &value)
    {
        // Messages come from page script, so each kind below checks the type of its value before
        // use; unknown kinds fall through without effect.
        if (!onScreen())
            return;
        if (kind == u"top") {
            // A value that is not a bool is reported as not at the top.
            reportAtTop(value.typeId() == QMetaType::Bool && value.toBool());
        } else if (kind == u"missing") {
            markMissing();
        } else if (kind == u"lookup") {
            // Text of 500 UTF-16 units is still looked up, 501 is dropped.
            if (value.typeId() != QMetaType::QString || value.toString().size() > 500 || !m_controller)
                return;
            // lookupTarget() may find no word in the text; then nothing is looked up.
            if (const std::optional<QString> word = MdictDocument::lookupTarget(value.toString()))
                m_controller->lookupWord(*word);
        } else if (kind == u"audio") {
            if (value.typeId() != QMetaType::QString || !value.toString().startsWith(u"sound://") ||
                !m_controller)
                return;
            const qk::Future<bool> played = m_controller->playMdictAudio(value.toString());
            QPointer<MdictEntryView> self(this);
            // Playback ends later, so the view is reached through a QPointer; an error and a false
            // result both count as a missing resource.
            played.onFinished([played, self] {
                if (self && (played.hasError() || !played.result()))
                    self->markMissing();
            });
        } else if (kind == u"external") {
            if (value.typeId() != QMetaType::QString)
                return;
            // Strict parsing makes a malformed address invalid instead of repairing it. Only http
            // and https with a host pass, so a mailto link or an address without a host is
            // dropped; minor mode is asked last, once the address has passed.
            const QUrl url(value.toString(), QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() ||
                minorModeOn())
                return;
            (void)AppNav::openWebView(m_entry.headword, value.toString());
        }
    }

private:
    MdictEntry m_entry;
    // Not owned and may be deleted before this view, so each use checks it first.
    QPointer<DictionaryController> m_controller;
    std::function<void(bool)> m_onAtTop;
    MdictService *m_service;
    DictionarySettingsService *m_settings;
    QWidget *m_box;
    QLabel *m_notice;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_watched;
    QString m_key;
    QString m_document;
    bool m_resourceMissing = false;
    bool m_disposed = false;
};

EntryPageHost::EntryPageHost(MdictEntryView *view, QString dictionaryId)
    : m_view(view)
    , m_dictionaryId(std::move(dictionaryId))
{}

qk::Future<std::optional<MdictPageResource>> EntryPageHost::serve(const QUrl &url)
{
    // The engine may still ask while the view is being torn down; an empty answer makes the scheme
    // handler fail the request as not found.
    if (!m_view)
        return qk::Future<std::optional<MdictPageResource>>::ready(std::nullopt);
    return m_view->serve(url);
}

void EntryPageHost::onMessage(const QString &kind, const QVariant &value)
{
    if (m_view)
        m_view->onMessage(kind, value);
}

bool EntryPageHost::allowsNavigation(const QUrl &url)
{
    return MdictDocument::allowsNavigation(url.toString(QUrl::FullyEncoded), m_dictionaryId);
}

void EntryPageHost::onAtTopChanged(bool atTop)
{
    if (m_view)
        m_view->reportAtTop(atTop);
}

} // namespace

namespace MdictWeb {

// The parent, if given, owns the returned widget; loading has already begun when this returns,
// provided the engine is available.
QWidget *createEntryView(const MdictEntry &entry, DictionaryController *controller,
                         std::function<void(bool)> onAtTopChanged, QWidget *parent)
{
    return new MdictEntryView(entry, controller, std::move(onAtTopChanged), parent);
}

} // namespace MdictWeb
