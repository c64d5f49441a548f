// The notes' annotation dialog as other features open it (a subtitle row's bookmark, the
// explanation sheet's save). The notes feature registers it as it installs.
#pragma once

#include "platform/future.h"

#include <QString>

#include <optional>

class QWidget;

class NoteDialogs
{
public:
    virtual ~NoteDialogs() = default;
    // The annotation, starting from initial: the trimmed text (maybe empty), or none when the user
    // cancelled.
    virtual qk::Future<std::optional<QString>> askAnnotation(QWidget *context, const QString &initial) = 0;
};
