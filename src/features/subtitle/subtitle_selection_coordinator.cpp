/*
 * Tracks the one line that holds a selection and clears it through clearLine when another takes
 * over.
 */
#include "features/subtitle/subtitle_selection_coordinator.h"

void SubtitleSelectionCoordinator::activate(const Line &line)
{
    if (m_active && !(*m_active == line) && clearLine)
        clearLine(*m_active);
    m_active = line;
}

void SubtitleSelectionCoordinator::release(const Line &line)
{
    if (m_active == line)
        m_active.reset();
}

bool SubtitleSelectionCoordinator::consumeTap()
{
    if (!m_active)
        return false;
    const Line line = *m_active;
    // Emptied before the callback, so a release made inside clearLine changes nothing.
    m_active.reset();
    if (clearLine)
        clearLine(line);
    return true;
}
