// Plugs the subtitle views into the pages that host them: the episode page's subtitle pane,
// aligning chip and player-active switch, the control bar's settings button, and the show and
// episode lists' transcript badges.
#pragma once

#include "features/subtitle/transcription_views.h"

void installSubtitleViews();
