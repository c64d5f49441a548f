// Shared by the fuzz targets: a Qt application object for the parsers that need an event loop, and
// a failure that libFuzzer reports with the input that caused it.
#pragma once

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void startApplication()
{
    static int argc = 1;
    static char name[] = "quokka-fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
}

// A broken promise of the parser (not a crash): abort so that the input is kept.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace fuzz
