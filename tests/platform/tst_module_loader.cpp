// The large libraries load on first use, not at start: the audio engine on the first player, the
// web engine (and the GL driver its shared context needs) on the first captcha page. Checked in
// this very process's mappings.
#include "platform/module_loader.h"
#include "services/audio/audio_backend.h"
#include "services/captcha/turnstile_utils.h"
#include "support/standin_server.h"

#include <QApplication>
#include <QFile>
#include <QOpenGLContext>
#include <QTest>

namespace {

bool mapped(const QByteArray &library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(library);
}

} // namespace

class TstModuleLoader : public QObject
{
    Q_OBJECT

private slots:
    void startLoadsNoLargeLibrary_data()
    {
        QTest::addColumn<QByteArray>("library");
        QTest::newRow("web engine") << QByteArray("libQt6WebEngineCore");
        QTest::newRow("audio engine") << QByteArray("libmpv");
        QTest::newRow("FFmpeg") << QByteArray("libavcodec");
        QTest::newRow("OCR") << QByteArray("libtesseract");
    }
    void startLoadsNoLargeLibrary()
    {
        QFETCH(QByteArray, library);
        QVERIFY2(!mapped(library), library.constData());
    }

    // Made by the application before it exists, the web engine's shared GL context would load
    // the GL driver in every start; the program makes it with the web module instead.
    void sharedGlContextWaitsForTheWebModule()
    {
        QVERIFY(!QOpenGLContext::globalShareContext());
        QVERIFY(!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    }

    void missingModuleSaysWhy()
    {
        QString error;
        QVERIFY(!qk::resolveModuleSymbol(QStringLiteral("quokka_no_such_module"), "entry", &error));
        QVERIFY2(error.contains(u"quokka_no_such_module"), qPrintable(error));
        QVERIFY(!qk::resolveModuleSymbol(QStringLiteral("quokka_web"), "noSuchEntry", &error));
        QVERIFY2(error.contains(u"noSuchEntry"), qPrintable(error));
    }

    void audioEngineLoadsWithTheFirstPlayer()
    {
        QVERIFY(!mapped("libmpv"));
        QVERIFY2(AudioBackend::isAvailable(), qPrintable(AudioBackend::unavailableReason()));
        QVERIFY(mapped("libmpv"));
    }

    void captchaPageRunsThroughTheWebModule_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("token");
        QTest::newRow("pass") << QStringLiteral("pass") << true;
        QTest::newRow("fail") << QStringLiteral("fail") << false;
    }
    void captchaPageRunsThroughTheWebModule()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, token);
        StandinServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        server.setState({{"turnstile", outcome.toStdString()}});
        TurnstileSettings settings;
        settings.siteKey = QStringLiteral("stand-in-key");
        settings.baseUrl = QUrl(server.baseUrl() + QStringLiteral("/"));
        settings.scriptUrl = QUrl(server.baseUrl() + QStringLiteral("/turnstile/v0/api.js"));
        const auto available = TurnstileUtils::isWebViewRuntimeAvailable();
        QVERIFY(waitReady(available));
        QVERIFY(available.result());
        const auto result = TurnstileUtils::getCaptchaToken(settings);
        QVERIFY(waitReady(result));
        QCOMPARE(result.result().has_value(), token);
        if (token)
            QVERIFY(result.result()->startsWith(u"turnstile-"));
        QVERIFY(mapped("libQt6WebEngineCore"));
        QVERIFY(QOpenGLContext::globalShareContext());
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    }
};

int main(int argc, char **argv)
{
    // As the program does: the web engine is initialised from a module, after the application,
    // which asks for no shared GL context.
    QApplication app(argc, argv);
    TstModuleLoader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_module_loader.moc"
