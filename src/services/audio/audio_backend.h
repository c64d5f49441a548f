// Whether this machine can play audio at all: libmpv starts and has an MP3 decoder. Checked once per
// process; the playback service asks before it creates the engine.
#pragma once

#include <QString>

#include <exception>

namespace AudioBackend {

bool isAvailable();
// Why playback cannot work here, for the log; empty when it can.
QString unavailableReason();
// Whether a player failure means a missing audio output or decoder rather than a bad file or a
// network fault.
bool isBackendMissingError(std::exception_ptr error);

} // namespace AudioBackend
