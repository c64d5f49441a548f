// What the web-engine module offers the pages: the MDict views and the screen lookup panel's views.
// The module links the desktop's web engine (some forty libraries and the largest of them all); the
// application loads it on first use through webEngineModule(), so that starting the program never
// does. What the layers below the pages need of the engine is platform/web_engine/web_engine_basics.h.
#pragma once

#include "platform/future.h"
#include "web_module/lookup_panel_web.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class DictionaryController;
class QWidget;
struct MdictEntry;

// A file answered to a page on the MDict scheme.
struct MdictPageResource
{
    QByteArray data;
    QString mimeType;
};

// The owner of a web view showing MDict documents: it answers the page's requests and hears what
// the page posts. The view shares it, so a request the engine finishes late still finds it.
class MdictPageHost
{
public:
    virtual ~MdictPageHost() = default;
    // Answers every GET on the MDict scheme, the document itself included; none fails the
    // request as not found.
    virtual qk::Future<std::optional<MdictPageResource>> serve(const QUrl &url) = 0;
    // A call of the channel object "mdict" with exactly two arguments: the kind and its value.
    virtual void onMessage(const QString &kind, const QVariant &value) = 0;
    // Whether the page may navigate to the address; every other navigation is cancelled.
    virtual bool allowsNavigation(const QUrl &url) = 0;
    // The page's vertical offset is at most one pixel.
    virtual void onAtTopChanged(bool atTop) = 0;
};

struct WebEngineModule
{
    // The engine's version; empty when its helper process is missing.
    QString (*version)() = nullptr;

    // The program's custom schemes ("mdict-resource", the lookup panel's "quokka-panel"), registered with the
    // engine before its first profile. The module does it as it loads; later calls do nothing.
    void (*registerSchemes)() = nullptr;
    // The script every MDict document runs (its one nonce'd script): the channel's client and
    // the interaction script that posts links, sounds, scroll and failed loads to "mdict".
    QString (*mdictInteractionScript)() = nullptr;
    // A web view (a QWebEngineView) for MDict documents, loading documentUrl: a profile of its own
    // (off the record, no HTTP cache) whose MDict scheme is answered by host->serve, every other
    // request blocked (data: images aside), navigation by host->allowsNavigation, new windows,
    // downloads, dropped files and permissions refused, and the channel object "mdict".
    QWidget *(*createMdictWebView)(std::shared_ptr<MdictPageHost> host, const QUrl &documentUrl,
                                   QWidget *parent) = nullptr;
    // The dictionary card's view of one MDict entry: its document in a box of 46 % of the window's
    // height (200 to 460), the missing-resource notice under it.
    QWidget *(*createMdictEntryView)(const MdictEntry &entry, DictionaryController *controller,
                                     std::function<void(bool atTop)> onAtTopChanged,
                                     QWidget *parent) = nullptr;
    // The screen lookup panel's web views.
    LookupPanelWebFactory createLookupPanelWeb = nullptr;
};

// Null when the module cannot be loaded; then error (if given) says why. UI thread only.
const WebEngineModule *webEngineModule(QString *error = nullptr);
