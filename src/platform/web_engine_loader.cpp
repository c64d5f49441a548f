#include "platform/web_engine/web_engine_loader.h"

#include "platform/module_loader.h"
#include "platform/web_engine/web_engine_basics.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QThread>

// Exported by QtGui for the web engine; no public header declares it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

// The web engine shares its GL contexts with the application's global share context. Asked for
// before the application exists (Qt::AA_ShareOpenGLContexts), Qt would create it in every start,
// loading and initialising the GL driver (with a software renderer, all of LLVM) before the first
// window paints. It is made here instead, as Qt makes it, before the engine's libraries load: no
// other GL context exists before the engine's first, so nothing is lost by waiting. GUI thread only,
// where every web view lives.
void prepareSharedGlContext()
{
    if (!qApp || QThread::currentThread() != qApp->thread() || QOpenGLContext::globalShareContext())
        return;
    // For the views' own contexts, which share with this one when it is set; this late, Qt logs
    // once that it belongs before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto *context = new QOpenGLContext; // kept for the life of the process, as Qt keeps its own
    context->create();
    qt_gl_set_global_share_context(context);
}

} // namespace

void *resolveWebEngineSymbol(const char *symbol, QString *error)
{
    prepareSharedGlContext();
    return qk::resolveModuleSymbol(QStringLiteral("quokka_web"), symbol, error);
}

const WebEngineBasics *webEngineBasics(QString *error)
{
    using Entry = const WebEngineBasics *(*)();
    const auto entry = reinterpret_cast<Entry>(resolveWebEngineSymbol("quokkaWebEngineBasics", error));
    return entry ? entry() : nullptr;
}
