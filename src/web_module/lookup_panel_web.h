// The screen lookup panel's web views, made by the web-engine module for the host's panel window:
// the card view with the panel page, the dictionary view with an MDict entry and the web view with
// an outside dictionary's page. The host keeps the panel's state; these views only load, show and
// report. Everything runs on the UI thread.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace LookupPanelPages {

// The panel's own scheme: its pages come from the host's resources (the engine here cannot serve
// https itself); the host name ends in ".invalid", so it never resolves on a network.
inline constexpr char kScheme[] = "quokka-panel";
inline constexpr char kHost[] = "panel.quokka.invalid";
// "quokka-panel://panel.quokka.invalid/panel.html"
inline constexpr char kPageUrl[] = "quokka-panel://panel.quokka.invalid/panel.html";

} // namespace LookupPanelPages

class LookupPanelWeb
{
public:
    struct Resource
    {
        QByteArray data;
        QString mimeType;
    };
    // Called exactly once; may run after the views are gone.
    using ResourceAnswer = std::function<void(std::optional<Resource>)>;

    struct Events
    {
        // The JSON text the card page posted.
        std::function<void(const QString &text)> cardMessage;
        // The card page finished loading, or failed to.
        std::function<void(bool ok)> cardLoaded;
        // The JSON text of a call of the dictionary document's bridge (its arguments as an array).
        std::function<void(const QString &text)> mdictMessage;
        // A resource of the dictionary document other than the document itself.
        std::function<void(const QString &url, ResourceAnswer answer)> mdictResource;
        // An http or https address the user asked to open outside the panel.
        std::function<void(const QString &url)> openExternal;
    };

    virtual ~LookupPanelWeb() = default;

    // The card view fills the panel; the content views fill the content widget.
    virtual QWidget *cardView() = 0;
    virtual void postToCard(const QString &json) = 0;
    // The colour the views show before and between their pages.
    virtual void setBackground(const QColor &color) = 0;
    // Shows the entry document in the dictionary view (loaded again only when html changed);
    // navigation stays on prefix, the dictionary's own address.
    virtual void showMdict(const QString &html, const QString &baseUrl, const QString &prefix) = 0;
    // Shows an http or https page in the web view (loaded again only when the address changed).
    virtual void showWeb(const QString &url) = 0;
    // Hides both content views and blanks the web view; the dictionary view keeps its document.
    virtual void hideContent() = 0;
};

// Makes the views: the card view in panel, the content views (when first needed) in content.
using LookupPanelWebFactory = std::unique_ptr<LookupPanelWeb> (*)(QWidget *panel, QWidget *content,
                                                                  LookupPanelWeb::Events events);
