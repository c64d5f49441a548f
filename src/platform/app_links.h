// Links handed to the program: the one it was started with and those a second start hands on.
// The host serves the channel "quokka/app_links": "getInitialLink" (app to host) answers the start
// link or null; "onLink" (host to app) delivers each later link.
#pragma once

#include "platform/method_channel.h"
#include "platform/observable.h"

#include <QObject>

namespace qk {

class AppLinks : public QObject
{
    Q_OBJECT
public:
    static inline const QString kChannel = QStringLiteral("quokka/app_links");

    explicit AppLinks(BinaryMessenger *messenger, QObject *parent = nullptr);

    Future<ChannelReply> initialLink() const { return m_channel.invokeMethod(QStringLiteral("getInitialLink")); }
    // The newest link handed on while running; notifies for every link, also a repeated one.
    Rx<QString> &latestLink() { return m_latest; }

private:
    MethodChannel m_channel;
    Rx<QString> m_latest;
};

} // namespace qk
