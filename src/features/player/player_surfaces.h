// Puts the player's surfaces into the slots the pages keep for them.
#pragma once

#include <QString>

void installPlayerSurfaces();

// The playback service's messages (a start that failed, a missing audio backend): a toast with the
// episode's title as its title, replacing any toast on screen.
void showPlaybackToast(const QString &key, const QString &title, int durationMs);
