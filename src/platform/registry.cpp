#include "platform/registry.h"

#include <QDebug>

#include <cxxabi.h>

#include <cstdlib>

namespace qk {

Registry &Registry::instance()
{
    static Registry registry;
    return registry;
}

void Registry::reportMissing(std::type_index type, const QString &tag) const
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    if (!tag.isEmpty())
        name += u'#' + tag;
    if (m_missing.contains(name))
        return;
    m_missing.append(name);
    qCritical().noquote() << "[Registry] missing registration:" << name;
}

void Registry::dispose(Entry &entry)
{
    if (entry.close)
        entry.close();
    if (entry.destroy)
        entry.destroy();
}

void Registry::removeWhere(const std::function<bool(const Entry &)> &pred)
{
    // Newest first, each unlinked just before it goes: a close hook or destructor may still look up
    // any older entry, which stays registered until its own turn.
    for (;;) {
        auto newest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (pred(it->second) && (newest == m_entries.end() || it->second.order > newest->second.order))
                newest = it;
        if (newest == m_entries.end())
            return;
        Entry entry = std::move(newest->second);
        m_entries.erase(newest);
        dispose(entry);
    }
}

void Registry::discardScope(int scope)
{
    if (scope == kPermanent)
        return;
    removeWhere([scope](const Entry &e) { return e.scope == scope; });
}

void Registry::clear()
{
    // Entries created while tearing down are torn down as well.
    while (!m_entries.empty())
        removeWhere([](const Entry &) { return true; });
}

} // namespace qk
