// The program's own URL schemes in the web engine. A scheme counts only when registered before the
// engine's first profile; the web-engine module registers its schemes as it loads.
#pragma once

// Registers name as a secure, CORS-enabled scheme with host syntax; a second call does nothing.
// Part of the web-engine module: only code linked into it calls this.
void registerHostScheme(const char *name);
