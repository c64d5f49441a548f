// The host side of "quokka/app_links": answers the start link and hands on links from later starts.
#pragma once

#include "platform/method_channel.h"

#include <QString>

class AppLinksPlugin
{
public:
    AppLinksPlugin(qk::BinaryMessenger *messenger, QString initialLink);
    ~AppLinksPlugin();
    void deliver(const QString &link);

    // The link among the command-line arguments: the first one with a URL scheme.
    static QString linkFromArguments(const QStringList &arguments);

private:
    qk::MethodChannel m_channel;
    QString m_initial;
};
