#include "features/account/avatar_gallery_pick.h"

AvatarImagePicker &avatarImagePicker()
{
    static AvatarImagePicker picker = [](QWidget *) {
        return qk::Future<std::optional<QString>>::ready(std::nullopt);
    };
    return picker;
}

// Placeholder until the crop page lands: nothing is picked.
qk::Future<std::optional<QByteArray>> pickAndCropAvatar(QWidget *)
{
    return qk::Future<std::optional<QByteArray>>::ready(std::nullopt);
}
