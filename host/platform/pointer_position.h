// Where the pointer is, in device pixels of the X screen: Qt's own positions are logical and
// scaled, while the lookup thread captures and queries the screen in device pixels.
#pragma once

#include <QPoint>

#include <optional>

// None without an X display, or when the pointer is on another screen.
std::optional<QPoint> pointerPositionInDevicePixels();
