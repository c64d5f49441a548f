// quokka-standin [--port N] [--auth-port M] [--data DIR]: serves on 127.0.0.1; the first line on
// stdout is "listening on <port>", then "auth listening on <port>" when an authentication port is
// given (0 picks a free port). Both ports serve one state.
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
    QCommandLineOption authPortOption(
        QStringLiteral("auth-port"),
        QStringLiteral("Port of the authentication service; 0 picks a free one."), QStringLiteral("port"));
    parser.addOption(portOption);
    parser.addOption(authPortOption);
    parser.addOption(dataOption);
    QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Print one line per request."));
    parser.addOption(logOption);
    // Prints the help or an error and exits by itself on --help or an unknown option.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // Starts true so that leaving out --auth-port passes the check below.
    bool authOk = true;
    const uint authPort = parser.isSet(authPortOption) ? parser.value(authPortOption).toUInt(&authOk) : 0;
    // The range is checked before the casts to quint16, which would turn 65536 into 0 and so pick
    // a free port.
    if (!ok || port > 65535 || !authOk || authPort > 65535) {
        std::fprintf(stderr, "invalid port\n");
        return 2;
    }
    StandinServer server(parser.value(dataOption));
    server.setLogRequests(parser.isSet(logOption));
    if (!server.listen(quint16(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Asks the server for the port, because with 0 the number is known only after listening.
    std::printf("listening on %u\n", unsigned(server.port()));
    // Tests for the option, not the number, because 0 is a valid request for a free port.
    if (parser.isSet(authPortOption)) {
        if (!server.listenAuth(quint16(authPort))) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", authPort);
            return 1;
        }
        std::printf("auth listening on %u\n", unsigned(server.authPort()));
    }
    // Piped output is buffered and exec() keeps running, so without the flush a parent process
    // waiting for the port lines would not get them.
    std::fflush(stdout);
    return app.exec();
}
