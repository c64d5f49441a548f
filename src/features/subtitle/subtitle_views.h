// Registers the subtitle views the episode page hosts (the live subtitle pane and the aligning chip)
// and plugs the subtitle settings into the control bar's button.
#pragma once

#include "features/subtitle/transcription_views.h"

void installSubtitleViews();
