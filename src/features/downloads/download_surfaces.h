// Puts the download button into the slots the episode rows and the episode page keep for it.
#pragma once

void installDownloadSurfaces();
