#include "platform/module_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>

#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace qk {

QString applicationLibraryFolder()
{
    Dl_info info{};
    // Any function of this library names the file it was loaded from.
    if (::dladdr(reinterpret_cast<void *>(&applicationLibraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

void *resolveModuleSymbol(const QString &name, const char *symbol, QString *error)
{
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<QLibrary>> loaded;
    std::lock_guard lock(mutex);
    std::shared_ptr<QLibrary> &library = loaded[name];
    if (!library) {
        library = std::make_shared<QLibrary>(QDir(applicationLibraryFolder()).filePath(name));
        // Symbols stay private to the module: it links the libraries it needs itself.
        library->setLoadHints(QLibrary::PreventUnloadHint);
    }
    if (!library->isLoaded() && !library->load()) {
        if (error)
            *error = QStringLiteral("module %1 cannot be loaded: %2").arg(name, library->errorString());
        return nullptr;
    }
    void *address = reinterpret_cast<void *>(library->resolve(symbol));
    if (!address && error)
        *error = QStringLiteral("module %1 has no %2").arg(name, QLatin1String(symbol));
    return address;
}

} // namespace qk
