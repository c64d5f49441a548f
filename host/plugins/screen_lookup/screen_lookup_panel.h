// The floating lookup panel beside the pointer, and the one-line toast shown there instead. The
// panel is filled by embedded web views (the card page, an MDict entry, a web page); it reports
// back to its delegate, the screen lookup plug-in. Everything runs on the UI thread.
#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ScreenLookupPanel
{
public:
    struct Resource
    {
        QByteArray data;
        QString mimeType;
    };

    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        // A message of the panel page; an empty method is never sent.
        virtual void onPanelSend(const QString &method, const nlohmann::json &arguments) = 0;
        virtual void onPanelDismissed() = 0;
        virtual void onPanelShown(bool visible) = 0;
        // Calls done exactly once, with the resource or with nothing when it is missing.
        virtual void onPanelLoadResource(const QString &url,
                                         std::function<void(std::optional<Resource>)> done) = 0;
        // Only http and https addresses are passed.
        virtual void openExternal(const QString &url) = 0;
    };

    explicit ScreenLookupPanel(Delegate *delegate);
    ~ScreenLookupPanel();

    ScreenLookupPanel(const ScreenLookupPanel &) = delete;
    ScreenLookupPanel &operator=(const ScreenLookupPanel &) = delete;

    // Makes the windows and starts the card page, so the first lookup shows at once.
    void prepare();
    // Hides the panel and the toast; with notice the delegate hears onPanelDismissed.
    void hide(bool notice);
    // Points are the pointer's screen position in device pixels, as X reports it; the windows are
    // sized and placed in logical pixels.
    void showLoading(const QString &word, QPoint point);
    // Hides the panel with notice first; an empty text shows nothing.
    void showToast(const QString &text, QPoint point);
    void render(const nlohmann::json &viewModel);
    void setAppearance(const nlohmann::json &appearance);
    // The point in device pixels; true while the panel is shown and the point lies inside it.
    bool containsPoint(QPoint point) const;
    bool isWebViewMissing() const;
    // The screen rectangles (device pixels) of the visible panel and toast, which a screen capture
    // paints over: X11 cannot leave windows out of a capture.
    QList<QRect> visibleScreenRects() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
