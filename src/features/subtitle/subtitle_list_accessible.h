// The sentence list as assistive technology sees it: besides its scroll bar and viewport, one
// "Play from @time" button per row in view, reached through AT-SPI like any Qt button.
#pragma once

// Installs the accessibility factory for SubtitleList (once).
void installSubtitleListAccessibility();
