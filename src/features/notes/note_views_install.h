// Plugs the notes into the views that show them: the annotation dialog other features open
// (NoteDialogs), the vocabulary tab's notes segment and the episode page's notes section.
#pragma once

void installNoteViews();
