// Opens what a consumed share link asks for: the show page in the discover tab, the episode in the
// player, or the notice that the content was taken down.
#pragma once

// Follows the registered link service for the life of the program; run once by the start-up
// registration.
void installLinkOpenings();
