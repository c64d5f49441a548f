// Heavy work off the UI thread: the function runs on a pool thread, shares nothing with the UI
// thread but what it is given by value, and its plain result is delivered back on the UI thread.
#pragma once

#include "platform/future.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>

namespace qk {

template<typename Fn>
auto runInWorker(Fn fn) -> Future<std::invoke_result_t<Fn>>
{
    using R = std::invoke_result_t<Fn>;
    Promise<R> promise;
    QObject *target = QCoreApplication::instance();
    (void)QtConcurrent::run([fn = std::move(fn), promise, target]() mutable {
        std::exception_ptr error;
        std::optional<detail::StoredType<R>> value;
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                value.emplace();
            } else {
                value.emplace(fn());
            }
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            target,
            [promise, error, value = std::move(value)]() mutable {
                if (error)
                    promise.setException(error);
                else if constexpr (std::is_void_v<R>)
                    promise.setValue();
                else
                    promise.setValue(std::move(*value));
            },
            Qt::QueuedConnection);
    });
    return promise.future();
}

} // namespace qk
