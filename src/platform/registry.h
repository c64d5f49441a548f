// The service registry: one instance per type (and optional tag), found by type. Permanent entries
// live until the process tears the registry down, which destroys them in reverse registration order
// before the application object goes away. Route-scoped entries belong to a route and are closed and
// destroyed with it.
#pragma once

#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeindex>
#include <vector>

namespace qk {

class Registry
{
public:
    // Scope 0 is permanent; any other number names the route that owns the entry.
    static constexpr int kPermanent = 0;

    static Registry &instance();

    // Registers instance as T, replacing an earlier entry of T with the same tag. When the instance
    // has onInit(), it runs now, before the next registration.
    template<typename T, typename U>
    requires std::derived_from<U, T> T *put(std::unique_ptr<U> instance, const QString &tag = {},
                                            int scope = kPermanent)
    {
        // Hooks come from the instance's own type, also when it is registered as an interface.
        U *concrete = instance.get();
        T *raw = concrete;
        remove<T>(tag);
        Entry entry;
        entry.type = std::type_index(typeid(T));
        entry.tag = tag;
        entry.scope = scope;
        entry.ptr = raw;
        entry.order = m_nextOrder++;
        if constexpr (requires(U & u) { u.onClose(); })
            entry.close = [concrete] { concrete->onClose(); };
        auto owned = std::shared_ptr<U>(std::move(instance));
        entry.destroy = [owned]() mutable { owned.reset(); };
        m_entries.emplace(Key{entry.type, tag}, std::move(entry));
        if constexpr (requires(U & u) { u.onInit(); })
            concrete->onInit();
        return raw;
    }

    // Registers the instance made by factory only when T is not registered yet; returns the entry.
    template<typename T, typename Factory>
    T *putIfAbsent(Factory factory, const QString &tag = {}, int scope = kPermanent)
    {
        if (T *existing = tryFind<T>(tag))
            return existing;
        return put<T>(factory(), tag, scope);
    }

    template<typename T>
    bool isRegistered(const QString &tag = {}) const
    {
        return m_entries.count(Key{std::type_index(typeid(T)), tag}) != 0;
    }

    template<typename T>
    T *tryFind(const QString &tag = {}) const
    {
        auto it = m_entries.find(Key{std::type_index(typeid(T)), tag});
        return it == m_entries.end() ? nullptr : static_cast<T *>(it->second.ptr);
    }

    // The registered T, or null for an interface the running program always registers: its absence
    // is a wiring fault, logged once with the interface's name and kept in missingRegistrations().
    // Code that may rightly run without the service (before start-up registers it, or in a build
    // that lacks it) uses tryFind() instead.
    template<typename T>
    T *require(const QString &tag = {}) const
    {
        if (T *t = tryFind<T>(tag))
            return t;
        reportMissing(std::type_index(typeid(T)), tag);
        return nullptr;
    }

    // The interfaces require() looked up while they were not registered, each once, in the order
    // first seen ("Type" or "Type#tag").
    QStringList missingRegistrations() const { return m_missing; }
    void clearMissingRegistrations() { m_missing.clear(); }

    // Where T stands in the registration order (an earlier registration is lower), none while T is
    // not registered.
    template<typename T>
    std::optional<uint64_t> registrationOrder(const QString &tag = {}) const
    {
        auto it = m_entries.find(Key{std::type_index(typeid(T)), tag});
        return it == m_entries.end() ? std::nullopt : std::optional<uint64_t>(it->second.order);
    }

    // The registered T; a missing service is a programming error and throws.
    template<typename T>
    T &find(const QString &tag = {}) const
    {
        if (T *t = tryFind<T>(tag))
            return *t;
        throw std::logic_error(std::string("service not registered: ") + typeid(T).name());
    }

    template<typename T>
    bool remove(const QString &tag = {})
    {
        auto it = m_entries.find(Key{std::type_index(typeid(T)), tag});
        if (it == m_entries.end())
            return false;
        Entry entry = std::move(it->second);
        m_entries.erase(it);
        dispose(entry);
        return true;
    }

    // Closes and destroys every entry the route owns, newest first.
    void discardScope(int scope);
    // Destroys every entry, newest first.
    void clear();
    int size() const { return int(m_entries.size()); }

private:
    struct Key
    {
        std::type_index type;
        QString tag;
        bool operator<(const Key &o) const { return type != o.type ? type < o.type : tag < o.tag; }
    };
    struct Entry
    {
        std::type_index type = std::type_index(typeid(void));
        QString tag;
        int scope = kPermanent;
        void *ptr = nullptr;
        uint64_t order = 0;
        std::function<void()> close;
        std::function<void()> destroy;
    };
    void dispose(Entry &entry);
    void reportMissing(std::type_index type, const QString &tag) const;
    void removeWhere(const std::function<bool(const Entry &)> &pred);

    std::map<Key, Entry> m_entries;
    uint64_t m_nextOrder = 0;
    mutable QStringList m_missing;
};

} // namespace qk
