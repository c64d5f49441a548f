// The wide layout's left pane width: chosen by dragging, remembered in the key-value store, and
// limited so the right pane keeps at least 560 of the window.
#pragma once

#include "platform/key_value_store.h"

namespace WideLeftPane {
inline const QString kKey = QStringLiteral("podcast_wide_left_pane_width.v1");
constexpr double kMin = 320, kMax = 560, kDefault = 400, kHandleWidth = 14;

double read(const qk::KeyValueStore *store);
void write(qk::KeyValueStore *store, double width);
double effective(double width, double windowWidth);
} // namespace WideLeftPane
