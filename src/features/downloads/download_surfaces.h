// Registers the download button that episode rows and the episode page show.
#pragma once

void installDownloadSurfaces();
