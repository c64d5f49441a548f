// Operations the queue starts without awaiting still report their failure: as a warning.
#pragma once

#include "platform/future.h"
#include "services/logger/app_logger.h"

template<typename T>
void warnOnFailure(const qk::Future<T> &operation, const QString &message)
{
    operation.onFinished([operation, message] {
        if (operation.hasError())
            AppLogger::instance().w(message, AppLogger::describe(operation.error()));
    });
}
