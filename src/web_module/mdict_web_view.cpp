// The web view of MDict documents: the scheme, its handler, the interceptor that blocks every other
// request, the page that refuses navigation, windows, downloads, drops and permissions, and the
// channel object the interaction script posts to. Shared by the dictionary card and the host's
// lookup panel.
#include "platform/web_engine/web_schemes.h"
#include "web_module/web_module_parts.h"

#include "services/dict/mdict/mdict_document.h"

#include <QBuffer>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

// Builds a web view that can load only what an MdictPageHost serves. A request passes the
// interceptor, which lets through the MDict host and inline images, then the scheme handler, which
// asks the host and replies when its future finishes. The page asks the same host about
// navigation, while script messages and scroll changes reach it through the bridge and the view.
// These parts share ownership of the host, so it outlives a request still in progress. Schemes are
// registered before the first profile is made, and the page must be deleted before its profile.
bool onMdictHost(const QUrl &url)
{
    return url.scheme() == QLatin1String(MdictDocument::kScheme) &&
           url.host().compare(QLatin1String(MdictDocument::kHost), Qt::CaseInsensitive) == 0;
}

// Everything but the MDict host (and images inlined as data:) is blocked before it leaves.
class MdictInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        // Returning without touching info lets the request go on to the scheme handler.
        if (onMdictHost(url))
            return;
        // Only images may be inlined; a data: script, font or frame is blocked like an outside
        // address.
        if (url.scheme() == u"data" && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage)
            return;
        info.block(true);
    }
};

// Answers the MDict scheme from the owner; a job the page dropped meanwhile is left.
class MdictSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    MdictSchemeHandler(std::shared_ptr<MdictPageHost> host, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent)
        , m_host(std::move(host))
    {}
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        // The host only serves reads, so a POST is denied before the host is asked.
        if (job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        if (!m_host || !onMdictHost(job->requestUrl())) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        qk::Future<std::optional<MdictPageResource>> served;
        // Catches only what serve() throws while being called; a failure that comes later arrives
        // through hasError() below.
        try {
            served = m_host->serve(job->requestUrl());
        } catch (const std::exception &) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The engine deletes a job when the page drops the request, possibly before the host
        // answers, so the callback must check before replying.
        QPointer<QWebEngineUrlRequestJob> guarded(job);
        served.onFinished([served, guarded] {
            if (!guarded)
                return;
            // An error and an empty answer look the same to the page: not found.
            if (served.hasError() || !served.result()) {
                guarded->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            // The reference stays valid because the callback holds its own copy of the future.
            const MdictPageResource &resource = *served.result();
            // The job reads the buffer after this callback returns, so the buffer is made a child
            // of the job and is deleted along with it.
            auto *body = new QBuffer(guarded);
            body->setData(resource.data);
            guarded->reply(resource.mimeType.toUtf8(), body);
        });
    }

private:
    std::shared_ptr<MdictPageHost> m_host;
};

// The one object on the page's channel: post(kind, value).
class MdictBridge : public QObject
{
    Q_OBJECT
public:
    MdictBridge(std::shared_ptr<MdictPageHost> host, QObject *parent)
        : QObject(parent)
        , m_host(std::move(host))
    {}
    Q_INVOKABLE void post(const QVariant &kind, const QVariant &value)
    {
        // Page script can pass anything: a kind that is not a string, such as the number 5, is
        // dropped rather than converted. The value goes on unchecked, so the host has to test its
        // type.
        if (m_host && kind.typeId() == QMetaType::QString)
            m_host->onMessage(kind.toString(), value);
    }

private:
    std::shared_ptr<MdictPageHost> m_host;
};

class MdictPage : public QWebEnginePage
{
public:
    MdictPage(QWebEngineProfile *profile, std::shared_ptr<MdictPageHost> host, QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_host(std::move(host))
    {
        // Each permission is refused at once without asking the user; a request left unanswered
        // would stay pending in the page.
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        // The navigation type and the main-frame flag are ignored, so frames inside the page are
        // held to the same rule as the page itself. Without a host nothing may be opened.
        return m_host && m_host->allowsNavigation(url);
    }
    // With no page returned, the engine has nowhere to open the new window and drops the request.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    std::shared_ptr<MdictPageHost> m_host;
};

class MdictWebView : public QWebEngineView
{
public:
    MdictWebView(const std::shared_ptr<MdictPageHost> &host, const QUrl &documentUrl, QWidget *parent)
        : QWebEngineView(parent)
    {
        setObjectName(QStringLiteral("mdict-web-view"));
        setAcceptDrops(false);
        setContextMenuPolicy(Qt::NoContextMenu);
        // An off-the-record profile of the view's own, with no HTTP cache: nothing the page loads
        // is kept, and the scheme answers only this view's dictionary.
        m_profile = new QWebEngineProfile();
        m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_profile->setSpellCheckEnabled(false);
        // The interceptor and the scheme handler are children of the profile and live exactly as
        // long as it does.
        m_profile->setUrlRequestInterceptor(new MdictInterceptor(m_profile));
        m_profile->installUrlSchemeHandler(MdictDocument::kScheme, new MdictSchemeHandler(host, m_profile));
        // Downloads are reported by the profile, not the page, so they are cancelled here.
        connect(m_profile, &QWebEngineProfile::downloadRequested, m_profile,
                [](QWebEngineDownloadRequest *download) { download->cancel(); });
        m_page = new MdictPage(m_profile, host, this);
        QWebEngineSettings *s = m_page->settings();
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        // Keeps a newly loaded entry from taking the keyboard focus away from the widget the user
        // is in.
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        // A failed load leaves the page blank instead of showing the engine's own error page.
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        // Lets the widget behind show through until the document paints, instead of a white flash
        // on a dark theme.
        m_page->setBackgroundColor(Qt::transparent);
        auto *channel = new QWebChannel(m_page);
        // The id is the name under which page script finds the bridge, so it must match the one
        // the script uses. The channel owns the bridge, and the page owns the channel.
        channel->registerObject(QStringLiteral("mdict"), new MdictBridge(host, channel));
        m_page->setWebChannel(channel);
        if (host)
            connect(m_page, &QWebEnginePage::scrollPositionChanged, this,
                    [host](const QPointF &p) { host->onAtTopChanged(p.y() <= 1); });
        // The page must be set before load(), which acts on the view's current page; otherwise the
        // view would make a default page without this profile and its interceptor.
        setPage(m_page);
        load(documentUrl);
    }
    ~MdictWebView() override
    {
        // The page goes before its profile, which the engine requires.
        delete m_page;
        // Not a child of the view, so it has to be released here; deleteLater() puts that off
        // until control returns to the event loop, after the page is gone.
        m_profile->deleteLater();
    }

protected:
    // Files dropped on the page are refused: its render widget is a child that would take them.
    void childEvent(QChildEvent *event) override
    {
        // The engine can add its render widget after construction, so the filter is attached as
        // each child widget arrives.
        if (event->added() && event->child()->isWidgetType())
            event->child()->installEventFilter(this);
        QWebEngineView::childEvent(event);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore();
            // Consumes the event, so the render widget never sees the drag.
            return true;
        default:
            return QWebEngineView::eventFilter(watched, event);
        }
    }
    void dragEnterEvent(QDragEnterEvent *event) override { event->ignore(); }
    void dropEvent(QDropEvent *event) override { event->ignore(); }

private:
    QWebEngineProfile *m_profile = nullptr;
    MdictPage *m_page = nullptr;
};

QString readResource(const QString &path)
{
    QFile file(path);
    // A missing resource gives an empty string and no error, so the script built from it simply
    // lacks that part.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

namespace MdictWeb {

void registerSchemes()
{
    // The comma expression registers both schemes when the static is first initialised; later
    // calls do nothing, so any entry point may call this.
    static const bool registered =
        (registerHostScheme(LookupPanelPages::kScheme), registerHostScheme(MdictDocument::kScheme), true);
    Q_UNUSED(registered);
}

QString interactionScript()
{
    // Read once and reused by each document. The channel library goes first so that QWebChannel is
    // defined when the interaction script runs, and the newline keeps a last line without an
    // ending from running into the next file.
    static const QString script = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                                  QLatin1Char('\n') +
                                  readResource(QStringLiteral(":/app/mdict/interaction.js"));
    return script;
}

QWidget *createWebView(std::shared_ptr<MdictPageHost> host, const QUrl &documentUrl, QWidget *parent)
{
    // Must come before the view is made, since its constructor creates a profile and installs the
    // handler for the scheme.
    registerSchemes();
    // Loading starts in the constructor, so the host must be ready to serve the document before
    // this call.
    return new MdictWebView(host, documentUrl, parent);
}

} // namespace MdictWeb

#include "mdict_web_view.moc"
