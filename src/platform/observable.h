// Observable values. An observable notifies whenever it is assigned a value that differs from the
// one it holds, and also on its very first assignment, even of an equal value. Values compare with
// ==; shared pointers therefore compare by identity, which is what session-like types need.
// Listeners are called synchronously in the order they were attached and detach by themselves when
// their owning QObject is destroyed. A value assigned by a listener is announced once the current
// notification has reached every listener.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <concepts>
#include <functional>
#include <memory>
#include <vector>

namespace qk {

class RxNotifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

template<typename T>
concept EqualityComparable = requires(const T &a, const T &b)
{
    {
        a == b
        } -> std::convertible_to<bool>;
};

class Worker
{
public:
    Worker() = default;
    explicit Worker(QMetaObject::Connection c)
        : m_connection(std::move(c))
    {}
    void cancel() { QObject::disconnect(m_connection); }
    bool isActive() const { return bool(m_connection); }

private:
    QMetaObject::Connection m_connection;
};

template<typename T>
class Rx
{
public:
    Rx()
        : m_value{}
    {}
    explicit Rx(T initial)
        : m_value(std::move(initial))
    {}
    Rx(const Rx &) = delete;
    Rx &operator=(const Rx &) = delete;

    const T &value() const { return m_value; }
    const T &operator()() const { return m_value; }

    void set(T v)
    {
        bool differs = true;
        if constexpr (EqualityComparable<T>)
            differs = !(m_value == v);
        m_value = std::move(v);
        if (differs || !m_assigned) {
            m_assigned = true;
            notify();
        }
    }
    Rx &operator=(T v)
    {
        set(std::move(v));
        return *this;
    }

    // Notifies with the value held now, whether or not it changed.
    void refresh() { notify(); }

    // Calls fn with the new value on every later notification.
    Worker listen(QObject *owner, std::function<void(const T &)> fn)
    {
        return Worker(QObject::connect(
            m_notifier.get(), &RxNotifier::changed, owner, [this, fn = std::move(fn)] { fn(*m_current); },
            Qt::DirectConnection));
    }
    Worker listen(QObject *owner, std::function<void()> fn)
    {
        return Worker(QObject::connect(m_notifier.get(), &RxNotifier::changed, owner, std::move(fn),
                                       Qt::DirectConnection));
    }

    RxNotifier *notifier() const { return m_notifier.get(); }

private:
    // Every listener sees each notification's own value, in order: a listener that assigns the
    // observable again queues the next notification until the current one reached everybody.
    void notify()
    {
        m_pending.push_back(m_value);
        if (m_notifying)
            return;
        m_notifying = true;
        struct Done
        {
            Rx *rx;
            ~Done()
            {
                rx->m_pending.clear();
                rx->m_current = nullptr;
                rx->m_notifying = false;
            }
        } done{this};
        for (size_t i = 0; i < m_pending.size(); ++i) {
            const T value = m_pending[i];
            m_current = &value;
            Q_EMIT m_notifier->changed();
        }
    }

    T m_value;
    bool m_assigned = false;
    bool m_notifying = false;
    std::vector<T> m_pending;
    const T *m_current = nullptr;
    std::unique_ptr<RxNotifier> m_notifier = std::make_unique<RxNotifier>();
};

// A reactive worker: runs action on each later notification of rx (never for the value it holds
// now), synchronously and in start order; cancel through the returned handle.
template<typename T, typename Fn>
Worker ever(Rx<T> &rx, QObject *owner, Fn action)
{
    if constexpr (std::is_invocable_v<Fn, const T &>)
        return rx.listen(owner, std::function<void(const T &)>(std::move(action)));
    else
        return rx.listen(owner, std::function<void()>(std::move(action)));
}

} // namespace qk
