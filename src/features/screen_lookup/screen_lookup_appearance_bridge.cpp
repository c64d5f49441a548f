/*
 * Listens to the theme revision and the locale, and answers either signal with a rebuild that
 * passes the appearance map to the screen lookup controller. The map's compact JSON serves for
 * comparison, while the controller receives the map itself. Sending is left to a post-frame
 * callback, which checks the bridge and looks the controller up again because either can be gone
 * by then.
 */
#include "features/screen_lookup/screen_lookup_appearance_bridge.h"

#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/screen_lookup/screen_lookup_appearance.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "platform/scheduler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

QJsonValue toJson(const qk::ChannelValue &v)
{
    if (v.isMap()) {
        QJsonObject o;
        const qk::ChannelMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            o.insert(it.key(), toJson(it.value()));
        return o;
    }
    if (v.isBool())
        return v.toBool();
    // JSON numbers are doubles, exact up to 2^53, so a 32-bit colour such as 4278190080 loses
    // nothing.
    if (v.isInteger())
        return double(v.toInt());
    return v.toString();
}

} // namespace

ScreenLookupAppearanceBridge::ScreenLookupAppearanceBridge(QObject *parent)
    : QObject(parent)
{
    // Qt views are not rebuilt on a theme or language change, so the bridge follows both itself.
    AppThemeHost::instance().revision.listen(this, [this] { rebuild(); });
    AppTranslator::instance().locale.listen(this, [this] { rebuild(); });
    rebuild();
}

void ScreenLookupAppearanceBridge::rebuild()
{
    // Returning before m_last is touched means an undelivered map isn't recorded, and a later
    // rebuild can still send it.
    if (!ScreenLookupController::to())
        return;
    const ViewTheme theme = ViewTheme::current();
    const qk::ChannelMap map = screenLookupAppearance(theme);
    const QString text =
        QString::fromUtf8(QJsonDocument(toJson(map).toObject()).toJson(QJsonDocument::Compact));
    if (text == m_last)
        return;
    m_last = text;
    QPointer<ScreenLookupAppearanceBridge> self(this);
    const bool dark = theme.dark;
    qk::Scheduler::instance().addPostFrameCallback([self, map, dark] {
        if (!self)
            return;
        if (ScreenLookupController *controller = ScreenLookupController::to())
            (void)controller->updateAppearance(map, dark);
    });
}
