// The panel's views on the engine: the card and dictionary views share a profile that answers the
// panel's and the dictionary's schemes itself and blocks every other request (but https images,
// the entries' thumbnails); the web view browses the open web in a private profile of its own.
#include "web_module/lookup_panel_web.h"
#include "web_module/web_module_parts.h"

#include "services/dict/mdict/mdict_document.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

// A mobile browser's user agent, so that web dictionaries serve their narrow pages.
constexpr char kMobileUserAgent[] =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Mobile/15E148 Safari/604.1";

// The closing slash matters to the prefix check on navigations: without it, a longer host name
// that begins with the same letters would match too.
QString panelPrefix()
{
    return QLatin1String(LookupPanelPages::kScheme) + QStringLiteral("://") +
           QLatin1String(LookupPanelPages::kHost) + u'/';
}

bool isHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https");
}

// The last two labels of the host: pages of one site stay in the web view.
QString siteOf(const QUrl &url)
{
    const QString host = url.host().toLower();
    const qsizetype last = host.lastIndexOf(u'.');
    if (last <= 0)
        return host;
    // For "a.example.com" the last dot is at 9 and the one before at 1, so the result starts at 2:
    // "example.com". A host with one dot or none is returned whole.
    const qsizetype before = host.lastIndexOf(u'.', last - 1);
    return before < 0 ? host : host.mid(before + 1);
}

// A resource that cannot be opened gives an empty array, which callers cannot tell from an empty
// file.
QByteArray readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The job reads the buffer after this returns, so the buffer is made its child and lives exactly
// as long as the job does.
void replyBytes(QWebEngineUrlRequestJob *job, const QByteArray &mimeType, const QByteArray &data)
{
    auto *buffer = new QBuffer(job);
    buffer->setData(data);
    job->reply(mimeType, buffer);
}

// The panel page and what it loads, from the host's resources.
class PanelSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        static const QHash<QString, std::pair<QString, QByteArray>> files{
            {QStringLiteral("/panel.html"), {QStringLiteral(":/host/screen_lookup/panel.html"), "text/html"}},
            {QStringLiteral("/panel.css"), {QStringLiteral(":/host/screen_lookup/panel.css"), "text/css"}},
            {QStringLiteral("/panel.js"),
             {QStringLiteral(":/host/screen_lookup/panel.js"), "text/javascript"}},
            {QStringLiteral("/qwebchannel.js"),
             {QStringLiteral(":/qtwebchannel/qwebchannel.js"), "text/javascript"}},
        };
        // Only the path is looked up, so a query after it is ignored; a path outside the table
        // fails instead of reaching the resource system.
        const QUrl url = job->requestUrl();
        const auto it = files.constFind(url.path());
        if (url.host() != QLatin1String(LookupPanelPages::kHost) || it == files.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        replyBytes(job, it->second, readResource(it->first));
    }
};

// The entry document from memory, its resources through the panel.
class MdictSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    // Keeps a pointer to the caller's events, which must outlive this handler.
    MdictSchemeHandler(LookupPanelWeb::Events *events, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent)
        , m_events(events)
    {}
    // Read when a request arrives, so both must be set before the view is sent to the address.
    QString html, baseUrl;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QString url = job->requestUrl().toString(QUrl::FullyEncoded);
        if (!baseUrl.isEmpty() && (url == baseUrl || url + u'/' == baseUrl)) {
            replyBytes(job, "text/html", html.toUtf8());
            return;
        }
        if (!m_events->mdictResource) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job goes when its page does: the answer may come after that.
        QPointer<QWebEngineUrlRequestJob> held(job);
        m_events->mdictResource(url, [held](std::optional<LookupPanelWeb::Resource> resource) {
            if (!held)
                return;
            if (resource)
                replyBytes(held, resource->mimeType.toUtf8(), resource->data);
            else
                held->fail(QWebEngineUrlRequestJob::UrlNotFound);
        });
    }

private:
    LookupPanelWeb::Events *m_events;
};

class PanelInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == QLatin1String(LookupPanelPages::kScheme) ||
            scheme == QLatin1String(MdictDocument::kScheme) || scheme == u"data" || scheme == u"blob" ||
            scheme == u"about")
            return;
        // The exception needs both conditions: an https script or style sheet is blocked, and so
        // is an image over plain http.
        if (scheme == u"https" && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage)
            return;
        info.block(true);
    }
};

// A page's one channel object: the page calls post with JSON text, the host emits message.
class PageBridge : public QObject
{
    Q_OBJECT
public:
    std::function<void(const QString &)> received;
    Q_INVOKABLE void post(const QString &text)
    {
        if (received)
            received(text);
    }
signals:
    void message(const QString &text);
};

// A page of ours shows no script dialogs (they would take the focus) and makes no page for a new
// window: the web view answers new windows itself (newWindowRequested), the others ignore them.
class QuietPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // Decides on main frame navigations; while it is unset, all are let through. Frames inside the
    // page are never put to it.
    std::function<bool(const QUrl &, NavigationType)> allows;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        return !isMainFrame || !allows || allows(url, type);
    }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override
    {
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
};

// Call it after setPage: the settings belong to the page the view holds at that moment, and a page
// set later would not have them. Turning off focus on navigation keeps a load from pulling the
// keyboard focus into the panel.
void quietSettings(QWebEngineView *view)
{
    view->setContextMenuPolicy(Qt::NoContextMenu);
    QWebEngineSettings *settings = view->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
}

// Owns the three views and their two profiles. The card view is made at once, the dictionary and
// web views when first shown, both stacked in the content widget. The m_loaded members remember
// what each was last sent to, so showing the same thing again does not reload it.
class PanelWebViews : public LookupPanelWeb
{
public:
    PanelWebViews(QWidget *panel, QWidget *content, Events events)
        : m_events(std::move(events))
        , m_content(content)
    {
        // Has no parent, because the destructor must choose the moment it goes. The interceptor
        // and both scheme handlers are its children and go with it.
        m_shared = new QWebEngineProfile();
        m_shared->setUrlRequestInterceptor(new PanelInterceptor(m_shared));
        m_shared->installUrlSchemeHandler(LookupPanelPages::kScheme, new PanelSchemeHandler(m_shared));
        // The address of m_events stays valid: the destructor deletes the profile, and the handler
        // with it, before the members are destroyed.
        m_mdictHandler = new MdictSchemeHandler(&m_events, m_shared);
        m_shared->installUrlSchemeHandler(MdictDocument::kScheme, m_mdictHandler);

        m_card = new QWebEngineView(panel);
        m_card->setObjectName(QStringLiteral("screenLookupCardView"));
        auto *page = new QuietPage(m_shared, m_card);
        const QString prefix = panelPrefix();
        page->allows = [prefix](const QUrl &url, QWebEnginePage::NavigationType) {
            return url.toString().startsWith(prefix);
        };
        m_cardBridge = new PageBridge();
        // As a child of the page, the bridge needs no delete of its own.
        m_cardBridge->setParent(page);
        m_cardBridge->received = [this](const QString &text) {
            if (m_events.cardMessage)
                m_events.cardMessage(text);
        };
        auto *channel = new QWebChannel(page);
        // The page's script finds the object under this name, so the two must agree.
        channel->registerObject(QStringLiteral("panel"), m_cardBridge);
        page->setWebChannel(channel);
        QObject::connect(page, &QWebEnginePage::loadFinished, page, [this](bool ok) {
            if (m_events.cardLoaded)
                m_events.cardLoaded(ok);
        });
        m_card->setPage(page);
        quietSettings(m_card);
        // Loading comes last, when channel, navigation check and load signal are in place, so none
        // of them can miss the first page.
        m_card->setUrl(QUrl(QString::fromLatin1(LookupPanelPages::kPageUrl)));
    }

    ~PanelWebViews() override
    {
        // Pages first: a profile must outlive its pages.
        delete m_card;
        // The guarded pointers turn null if a parent widget has already deleted a view, and
        // deleting null does nothing; that also covers views and a private profile that were never
        // made.
        delete m_mdict;
        delete m_web;
        delete m_shared;
        delete m_private;
    }

    QWidget *cardView() override { return m_card; }

    // Nothing is queued here: the page hears only what is sent after its script has connected to
    // the signal.
    void postToCard(const QString &json) override { emit m_cardBridge->message(json); }

    void setBackground(const QColor &color) override
    {
        // Kept for the views that do not exist yet; they take it when they are made.
        m_background = color;
        for (QWebEngineView *view : {m_card.data(), static_cast<QWebEngineView *>(m_mdict.data()),
                                     static_cast<QWebEngineView *>(m_web.data())})
            if (view)
                view->page()->setBackgroundColor(color);
    }

    void showMdict(const QString &html, const QString &baseUrl, const QString &prefix) override
    {
        ensureMdictView();
        blankWeb();
        // Prefix, document and base address are set before the load below, because the navigation
        // check and the scheme handler read them while it runs.
        m_mdictPrefix = prefix;
        m_mdictHandler->html = html;
        m_mdictHandler->baseUrl = baseUrl;
        // The same entry shown again keeps its page and scroll position. A new document under the
        // same base address still loads, since the text is compared as well.
        if (m_loadedHtml != html || m_loadedBaseUrl != baseUrl) {
            m_loadedHtml = html;
            m_loadedBaseUrl = baseUrl;
            m_mdict->setUrl(QUrl(baseUrl));
        }
        m_mdict->show();
        m_mdict->raise();
    }

    void showWeb(const QString &url) override
    {
        ensureWebView();
        if (m_mdict)
            m_mdict->hide();
        // Compares with the address last asked for, not with where links have led since: asking
        // for it again brings the view back as the user left it.
        if (m_loadedWebUrl != url) {
            m_loadedWebUrl = url;
            // Set before the load, since the navigation check compares each address with it.
            m_allowedSite = siteOf(QUrl(url));
            m_web->setUrl(QUrl(url));
        }
        m_web->show();
        m_web->raise();
    }

    void hideContent() override
    {
        // The entry is only hidden and stays loaded, so it can come back without a reload; the web
        // page is left altogether.
        if (m_mdict)
            m_mdict->hide();
        blankWeb();
    }

private:
    void ensureMdictView()
    {
        if (m_mdict)
            return;
        m_mdict = new ContentView(m_content);
        m_mdict->setObjectName(QStringLiteral("screenLookupDictionaryView"));
        auto *page = new QuietPage(m_shared, m_mdict);
        page->allows = [this](const QUrl &url, QWebEnginePage::NavigationType) {
            const QString address = url.toString(QUrl::FullyEncoded);
            // Just the entry's own address and the blank page may fill the main frame, so a link
            // inside an entry cannot lead the view elsewhere.
            return address == u"about:blank" || address == m_mdictPrefix || address == m_mdictPrefix + u'/';
        };
        auto *bridge = new PageBridge();
        bridge->setParent(page);
        bridge->received = [this](const QString &text) {
            if (m_events.mdictMessage)
                m_events.mdictMessage(text);
        };
        auto *channel = new QWebChannel(page);
        channel->registerObject(QStringLiteral("mdict"), bridge);
        page->setWebChannel(channel);
        QWebEngineScript script;
        script.setName(QStringLiteral("quokka-mdict-bridge"));
        // Runs before the entry's own scripts, and in the main world, where the web channel's
        // transport object is exposed.
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        // The channel library goes first so that its definitions exist when the bridge script
        // runs; the line break keeps a last line without one from running into it.
        script.setSourceCode(
            QString::fromUtf8(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + '\n' +
                              readResource(QStringLiteral(":/host/screen_lookup/mdict_bridge.js"))));
        page->scripts().insert(script);
        // A new page does not know the color set earlier; applying it before the first load avoids
        // a flash of the default.
        page->setBackgroundColor(m_background);
        m_mdict->setPage(page);
        quietSettings(m_mdict);
    }

    void ensureWebView()
    {
        if (m_web)
            return;
        // No storage name: off the record, nothing of it is kept.
        m_private = new QWebEngineProfile();
        m_private->setHttpUserAgent(QString::fromLatin1(kMobileUserAgent));
        m_web = new ContentView(m_content);
        m_web->setObjectName(QStringLiteral("screenLookupWebView"));
        auto *page = new QuietPage(m_private, m_web);
        page->allows = [this](const QUrl &url, QWebEnginePage::NavigationType type) {
            // A link navigation uses up the press that led to it, whatever becomes of it.
            const bool gesture = type == QWebEnginePage::NavigationTypeLinkClicked && m_web->takeGesture();
            if (url.toString() == u"about:blank")
                return true;
            // With "example.com" allowed, a link to en.example.com opens here. An address of
            // another site is refused below in every case; a recent press only decides whether it
            // is also handed on.
            if (isHttp(url) && siteOf(url) == m_allowedSite)
                return true;
            // Scripts navigate as links do: only a real press in the view leaves the panel.
            if (isHttp(url) && gesture && m_events.openExternal)
                m_events.openExternal(url.toString(QUrl::FullyEncoded));
            return false;
        };
        // No page is made for a new window: its address is loaded here or handed to the browser,
        // and only when the user asked for it; pop-ups of a script open nothing.
        QObject::connect(page, &QWebEnginePage::newWindowRequested, m_web,
                         [this](QWebEngineNewWindowRequest &request) {
                             const QUrl url = request.requestedUrl();
                             // The order counts: a request the engine does not call user-initiated
                             // leaves the stored press alone, while a user's request for an
                             // address other than http or https still uses it up.
                             if (!request.isUserInitiated() || !m_web->takeGesture() || !isHttp(url))
                                 return;
                             if (siteOf(url) == m_allowedSite)
                                 m_web->setUrl(url);
                             else if (m_events.openExternal)
                                 m_events.openExternal(url.toString(QUrl::FullyEncoded));
                         });
        page->setBackgroundColor(m_background);
        m_web->setPage(page);
        quietSettings(m_web);
    }

    // Hiding alone would let the page go on running, so it is replaced by a blank one. Clearing
    // the remembered address makes the next showWeb load again, even for the same address, and
    // makes repeated calls here do nothing more.
    void blankWeb()
    {
        if (!m_web)
            return;
        m_web->hide();
        if (!m_loadedWebUrl.isEmpty()) {
            m_loadedWebUrl.clear();
            m_web->setUrl(QUrl(QStringLiteral("about:blank")));
        }
    }

    // A content view fills the content widget whenever that is resized, and remembers the user's
    // last press in it: the engine's own input widget is its child.
    class ContentView : public QWebEngineView
    {
    public:
        // As long as a browser lets a page act on a click.
        static constexpr qint64 kGestureMs = 5000;

        explicit ContentView(QWidget *content)
            : QWebEngineView(content)
        {
            // Fits the view now; the filter on the content widget below handles later resizes.
            setGeometry(content->rect());
            content->installEventFilter(this);
            // Children made inside the base constructor never reach the childEvent override, as
            // this class is not yet in place then, so they are picked up here.
            for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                child->installEventFilter(this);
        }
        // True once for each real press or key in the view, while it is recent.
        bool takeGesture()
        {
            const bool recent = m_gesture.isValid() && m_gesture.elapsed() <= kGestureMs;
            // One press serves one request: after a press, a link 3000 ms later gets true and
            // another at 3100 ms gets false. Exactly 5000 ms still counts.
            m_gesture.invalidate();
            return recent;
        }
        // Serves two kinds of watched objects: the content widget, for its size, and the view's
        // own child widgets, for presses. Events are only observed and go on to the base class.
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched == parentWidget()) {
                if (event->type() == QEvent::Resize)
                    setGeometry(parentWidget()->rect());
            } else if (isGesture(event)) {
                m_gesture.start();
            }
            return QWebEngineView::eventFilter(watched, event);
        }

    protected:
        // The engine can add its input widget later or replace it; without a filter on each new
        // child, presses in it would go unseen and links to other sites would stop opening.
        void childEvent(QChildEvent *event) override
        {
            if (event->added() && event->child()->isWidgetType())
                event->child()->installEventFilter(this);
            QWebEngineView::childEvent(event);
        }

    private:
        static bool isGesture(const QEvent *event)
        {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::TouchBegin:
                return true;
            case QEvent::KeyPress:
                // A key held down counts once, so its repeats cannot keep renewing the gesture.
                return !static_cast<const QKeyEvent *>(event)->isAutoRepeat();
            default:
                return false;
            }
        }

        QElapsedTimer m_gesture;
    };

    Events m_events;
    QPointer<QWidget> m_content;
    QWebEngineProfile *m_shared = nullptr;
    QWebEngineProfile *m_private = nullptr;
    MdictSchemeHandler *m_mdictHandler = nullptr;
    // Belongs to the card's page, not to this object.
    PageBridge *m_cardBridge = nullptr;
    // Guarded because the widgets these views sit in may delete them first.
    QPointer<QWebEngineView> m_card;
    QPointer<ContentView> m_mdict, m_web;
    QColor m_background = Qt::white;
    QString m_mdictPrefix, m_loadedHtml, m_loadedBaseUrl, m_loadedWebUrl, m_allowedSite;
};

} // namespace

// The card view becomes a child of panel, the other two of content. The returned object also
// deletes them itself, so the views go when it does, even if both widgets live on.
std::unique_ptr<LookupPanelWeb> createLookupPanelWeb(QWidget *panel, QWidget *content,
                                                     LookupPanelWeb::Events events)
{
    return std::make_unique<PanelWebViews>(panel, content, std::move(events));
}

#include "lookup_panel_web.moc"
