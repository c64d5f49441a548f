// The entry point of tests that run web pages (QtWebEngine): what the engine needs before the
// QApplication exists, then the QtTest class. Use QUOKKA_WEB_TEST_MAIN(Class) in place of QTEST_MAIN.
#pragma once

#include <QApplication>
#include <QTest>

#include <unistd.h>

inline void prepareWebEngineForTests()
{
    // The engine shares GL contexts with the application, and its sandbox refuses to run as root.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-zygote");
}

#define QUOKKA_WEB_TEST_MAIN(TestObject)                                                                     \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        prepareWebEngineForTests();                                                                          \
        QApplication app(argc, argv);                                                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
