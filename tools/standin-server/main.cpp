// quokka-standin [--port N] [--data DIR]: serves on 127.0.0.1; the first line on stdout is
// "listening on <port>" (with --port 0 the system picks a free port).
#include "standin_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on; 0 picks a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder served under /files/."),
                                  QStringLiteral("dir"));
    parser.addOption(portOption);
    parser.addOption(dataOption);
    QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Print one line per request."));
    parser.addOption(logOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "invalid port\n");
        return 2;
    }
    StandinServer server(parser.value(dataOption));
    server.setLogRequests(parser.isSet(logOption));
    if (!server.listen(quint16(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("listening on %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
