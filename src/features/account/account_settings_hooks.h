// Fills the settings pages' seams that the account and minor-mode services answer: the linked
// accounts section and the minor-mode flag, which rebuilds open pages when it changes.
#pragma once

void installAccountSettingsHooks();
