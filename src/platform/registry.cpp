#include "platform/registry.h"

#include <algorithm>

namespace qk {

Registry &Registry::instance()
{
    static Registry registry;
    return registry;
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
    std::vector<Entry> doomed;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (pred(it->second)) {
            doomed.push_back(std::move(it->second));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(doomed.begin(), doomed.end(), [](const Entry &a, const Entry &b) { return a.order > b.order; });
    for (auto &entry : doomed)
        dispose(entry);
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
