// Plugs the notes into the views that show them: the subtitle rows' bookmark, the vocabulary tab's
// notes segment and the episode page's notes section.
#pragma once

void installNoteViews();
