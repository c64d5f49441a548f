// Choosing a photo for the avatar: the picture picker, the picked file read within the caps, and the
// crop page pushed over the avatar page. The avatar page owns the picking flag and the toasts; this
// part owns the picker, the file and the crop page.
#pragma once

#include "platform/future.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <optional>
#include <stdexcept>

// Thrown by pickAndCropAvatar when the picker, the file or the crop page failed; the avatar page
// answers it with "profile.avatarPickFailed".
struct AvatarPickFailed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Picks an image with the registered file picker, reads it (AvatarUploadHelper::readPickedFile: size and
// pixel caps, decodable), pushes the crop page with it and resolves with the cropped PNG bytes; nothing when
// the user cancelled the picker or the crop page. A refused or unreadable file, or a failing crop page, is
// AvatarPickFailed. context is the avatar page: the crop page opens over it, and nothing is pushed once it is
// gone.
qk::Future<std::optional<QByteArray>> pickAndCropAvatar(QWidget *context);
