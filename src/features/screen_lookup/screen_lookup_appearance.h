// What the host's panel, toasts and tray menu need to look like the application and speak its
// language: the theme's colours as 0xAARRGGBB integers and the translated texts.
#pragma once

#include "platform/channel_value.h"
#include "widgets/view_theme.h"

qk::ChannelMap screenLookupAppearance(const ViewTheme &theme);
// A colour as a non-negative 0xAARRGGBB integer (0xFF... does not fit a signed 32-bit value).
int64_t argbValue(const QColor &color);
