/*
 * Receives links over a method channel and keeps the newest in m_latest.
 */
#include "platform/app_links.h"

namespace qk {

AppLinks::AppLinks(BinaryMessenger *messenger, QObject *parent) : QObject(parent), m_channel(kChannel, messenger)
{
    m_channel.setMethodCallHandler([this](const MethodCall &call, const MethodReplier &reply) {
        if (call.method == QLatin1String("onLink") && call.arguments.isString()) {
            const QString link = call.arguments.toString();
            // A repeat of the current link goes through refresh() instead of set().
            if (m_latest.value() == link)
                m_latest.refresh();
            else
                m_latest.set(link);
            reply.success();
            return;
        }
        // An onLink call whose argument is no string also ends here, leaving m_latest unchanged.
        reply.notImplemented();
    });
}

} // namespace qk
