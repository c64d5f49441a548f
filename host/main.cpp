// The host program: one instance per user and profile, the main window with the application
// library inside, and the event loop until the window closes.
#include "app/main.h"
#include "host/app_window.h"
#include "host/platform/command_line.h"
#include "host/platform/known_folders.h"
#include "host/platform/single_instance.h"
#include "host/platform/window_placement.h"
#include "host/plugins/app_links_plugin.h"
#include "platform/private_files.h"

#include <QApplication>
#include <QLocale>
#include <QSslSocket>
#include <QStandardPaths>
#include <QThreadPool>

#include <clocale>
#include <unistd.h>

int main(int argc, char **argv)
{
    // The usage and the version need no display, profile or lock: answered before any of them.
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (const auto code = CommandLine::answer(CommandLine::parse(rawArguments)))
        return *code;

    // The program's files are its user's alone, whatever umask it was started with.
    qk::PrivateFiles::restrictNewFiles();

    // Without a session bus address, D-Bus clients start a bus of their own ("autolaunch") that
    // outlives the program, and the secret service with it. Only the user's bus in the runtime
    // folder is used; none there means no bus (secrets are then kept in memory).
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QByteArray runtime = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                                       ? QByteArray("/run/user/") + QByteArray::number(::getuid())
                                       : qgetenv("XDG_RUNTIME_DIR");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
    }

    // The web engine's shared GL context is made when its module first loads (webEngineModule()),
    // not here: asked for before the application, it would load the GL driver at every start.
    QApplication::setOrganizationName(QStringLiteral("Wombeck"));
    QApplication::setApplicationName(QStringLiteral("Quokka"));
    QApplication::setApplicationVersion(QStringLiteral(QUOKKA_VERSION_NAME "+%1").arg(QUOKKA_BUILD_NUMBER));
    QApplication::setDesktopFileName(QStringLiteral("tech.wombeck.quokka"));
    QApplication app(argc, argv);
    // Numeric formatting in C libraries (the audio engine among them) must not follow the locale.
    std::setlocale(LC_NUMERIC, "C");
    // Folders an earlier version left open to others are closed before anything reads them.
    for (const QString &folder : qk::PrivateFiles::programFolders()) {
        if (!qk::PrivateFiles::tighten(folder))
            qWarning("[Host] %s stays open to other users: its permissions cannot be changed",
                     qPrintable(folder));
    }

    const QStringList arguments = QApplication::arguments().mid(1);

    // One instance per profile: the data folder the application library will open.
    SingleInstance instance(SingleInstance::defaultRuntimeFolder(),
                            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (!instance.ensure(SingleInstance::isRelaunch())) {
        instance.forward(AppLinksPlugin::linkFromArguments(arguments));
        return 0;
    }

    // The first request (the network probe, during registration) would load the TLS backends and
    // OpenSSL on this thread before the first page; a worker loads them while the window is built.
    // Qt guards that initialisation, so the request then finds it done or waits for it.
    QThreadPool::globalInstance()->start([] { (void)QSslSocket::supportsSsl(); });

    KnownFolders::setWebEngineDataFolder();

    qk::EngineProject project;
    project.dataFolder = QApplication::applicationDirPath() + QStringLiteral("/data");
    project.arguments = arguments;
    project.entryPoint = [] { return app::main(); };

    auto window = std::make_unique<AppWindow>(project);
    if (!window->create(AppWindow::titleForUiLanguage(QLocale::system())))
        return 1;
    QObject::connect(&instance, &SingleInstance::showRequested, window.get(), &AppWindow::showMainWindow);
    QObject::connect(&instance, &SingleInstance::linkReceived, window.get(), [&window](const QString &link) {
        qInfo("[Host] link handed over by a second start: %s", qPrintable(link));
        window->deliverLink(link);
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, window.get(),
                     [&window](QSessionManager &) { WindowPlacement::save(window.get()); });

    const int code = app.exec();
    window.reset();
    return code == 0 ? 0 : code;
}
