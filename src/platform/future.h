// A shared, awaitable result: many callers may co_await one Future or attach continuations to it,
// unlike QFuture::then in Qt 6.4, which keeps only one continuation.
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace qk {

namespace detail {
// void has nothing to store, so std::monostate stands in and the optional can still tell finished
// from pending.
template<typename T>
using StoredType = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Shared by a promise, its copies and the futures made from it. A Promise moves it from pending to
// done once, setting either value or error; continuations holds those who asked before that.
template<typename T>
struct FutureState
{
    std::optional<StoredType<T>> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> continuations;
    bool done() const { return value.has_value() || error != nullptr; }

    void finish()
    {
        // The list is moved out first, so nothing a continuation does can change the vector being
        // walked. Continuations run in the order they were attached, on the stack of whoever
        // finished the promise.
        auto pending = std::move(continuations);
        continuations.clear();
        for (auto &fn : pending)
            fn();
    }
};
} // namespace detail

template<typename T>
class Promise;

template<typename T = void>
class Future
{
public:
    // Starts pending with a state that no Promise shares; ready() and failed() fill it in
    // directly.
    Future()
        : m_state(std::make_shared<detail::FutureState<T>>())
    {}

    bool isReady() const { return m_state->done(); }
    bool hasError() const { return m_state->error != nullptr; }
    std::exception_ptr error() const { return m_state->error; }

    // The value of a finished future; rethrows its error.
    decltype(auto) result() const
    {
        // Call this only once isReady() is true, since a pending future has no value to
        // dereference. The result refers into the shared state and stays valid while some Future
        // or Promise holds it.
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return static_cast<const T &>(*m_state->value);
    }

    // Runs fn once the future finishes (at once when it has). Any number of continuations may wait.
    void onFinished(std::function<void()> fn) const
    {
        if (m_state->done())
            fn();
        else
            m_state->continuations.push_back(std::move(fn));
    }

    // A ready future.
    template<typename U = T>
    requires(!std::is_void_v<U>) static Future ready(U value)
    {
        Future f;
        f.m_state->value.emplace(std::move(value));
        return f;
    }
    static Future ready() requires std::is_void_v<T>
    {
        Future f;
        f.m_state->value.emplace();
        return f;
    }
    static Future failed(std::exception_ptr e)
    {
        Future f;
        f.m_state->error = std::move(e);
        return f;
    }

    auto operator co_await() const
    {
        struct Awaiter
        {
            // The awaiter keeps its own reference, so awaiting a temporary future stays valid
            // across the suspension.
            std::shared_ptr<detail::FutureState<T>> state;
            bool await_ready() const noexcept { return state->done(); }
            void await_suspend(std::coroutine_handle<> h) const
            {
                // The coroutine resumes inside finish(), so the code after its co_await runs, up
                // to its next suspension, before setValue() returns.
                state->continuations.push_back([h] { h.resume(); });
            }
            auto await_resume() const
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                // Several coroutines may await the same state, so each takes a copy and none moves
                // the value out; T must be copyable.
                if constexpr (!std::is_void_v<T>)
                    return T(*state->value);
            }
        };
        return Awaiter{m_state};
    }

private:
    friend class Promise<T>;
    explicit Future(std::shared_ptr<detail::FutureState<T>> s)
        : m_state(std::move(s))
    {}
    std::shared_ptr<detail::FutureState<T>> m_state;
};

// The writing end. Copies finish the same state, and the setters are const so that a promise
// captured by a plain lambda can still be finished.
template<typename T = void>
class Promise
{
public:
    Promise()
        : m_state(std::make_shared<detail::FutureState<T>>())
    {}

    Future<T> future() const { return Future<T>(m_state); }
    bool isFinished() const { return m_state->done(); }

    // Finishing twice keeps the first outcome.
    template<typename U = T>
    requires(!std::is_void_v<U>) void setValue(U value) const
    {
        if (m_state->done())
            return;
        m_state->value.emplace(std::move(value));
        m_state->finish();
    }
    void setValue() const requires std::is_void_v<T>
    {
        if (m_state->done())
            return;
        m_state->value.emplace();
        m_state->finish();
    }
    void setException(std::exception_ptr e) const
    {
        if (m_state->done())
            return;
        m_state->error = std::move(e);
        m_state->finish();
    }

private:
    std::shared_ptr<detail::FutureState<T>> m_state;
};

// Starts a task and hands back a shared future of its outcome.
template<typename T>
Future<T> toFuture(QCoro::Task<T> task)
{
    Promise<T> promise;
    // The task and the promise are parameters, not captures: parameters live in the coroutine's
    // frame, while the lambda object is gone at the end of this statement.
    [](QCoro::Task<T> t, Promise<T> p) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                p.setValue();
            } else {
                p.setValue(co_await t);
            }
        } catch (...) {
            p.setException(std::current_exception());
        }
    }(std::move(task), promise);
    return promise.future();
}

} // namespace qk
