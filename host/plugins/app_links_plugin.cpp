#include "host/plugins/app_links_plugin.h"

#include <QUrl>

AppLinksPlugin::AppLinksPlugin(qk::BinaryMessenger *messenger, QString initialLink)
    : m_channel(QStringLiteral("quokka/app_links"), messenger)
    , m_initial(std::move(initialLink))
{
    m_channel.setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
        if (call.method == QLatin1String("getInitialLink"))
            reply.success(m_initial.isEmpty() ? qk::ChannelValue() : qk::ChannelValue(m_initial));
        else
            reply.notImplemented();
    });
}

AppLinksPlugin::~AppLinksPlugin()
{
    m_channel.setMethodCallHandler(nullptr);
}

void AppLinksPlugin::deliver(const QString &link)
{
    (void)m_channel.invokeMethod(QStringLiteral("onLink"), link);
}

QString AppLinksPlugin::linkFromArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1 && argument.contains(u':'))
            return argument;
    }
    return {};
}
