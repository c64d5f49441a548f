// Puts the player's surfaces into the slots the pages keep for them.
#pragma once

void installPlayerSurfaces();
