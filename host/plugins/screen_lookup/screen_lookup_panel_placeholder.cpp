// Until the panel's windows and web views exist, the panel shows nothing and says so.
#include "host/plugins/screen_lookup/screen_lookup_panel.h"

struct ScreenLookupPanel::Private
{
    Delegate *delegate = nullptr;
};

ScreenLookupPanel::ScreenLookupPanel(Delegate *delegate)
    : d(std::make_unique<Private>())
{
    // The delegate is kept as a plain pointer, so it must outlive every call that can notify it.
    d->delegate = delegate;
}

ScreenLookupPanel::~ScreenLookupPanel() = default;

void ScreenLookupPanel::prepare() {}

void ScreenLookupPanel::hide(bool notice)
{
    if (notice)
        d->delegate->onPanelDismissed();
}

void ScreenLookupPanel::showLoading(const QString &, QPoint) {}

void ScreenLookupPanel::showToast(const QString &, QPoint)
{
    // With no toast to draw, only the declared first step is left: the delegate still hears
    // onPanelDismissed.
    hide(true);
}

void ScreenLookupPanel::render(const nlohmann::json &) {}

void ScreenLookupPanel::setAppearance(const nlohmann::json &) {}

bool ScreenLookupPanel::containsPoint(QPoint) const
{
    return false;
}

bool ScreenLookupPanel::isWebViewMissing() const
{
    // This answer makes the plug-in's showLookup take its toast branch, so it neither calls
    // showLoading nor sends the word out for a lookup.
    return true;
}

QList<QRect> ScreenLookupPanel::visibleScreenRects() const
{
    return {};
}
