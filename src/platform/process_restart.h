// Restarting the program: a new process of the same program with the same arguments, which the
// host recognises as a relaunch and lets take over once this one has ended.
#pragma once

#include <QString>

#include <functional>

namespace qk {

struct RestartResult
{
    bool accepted = false;
    QString code;
    QString message;
};

namespace ProcessRestart {
// The environment variable that tells the new process which process relaunched it.
inline constexpr char kRelaunchVariable[] = "QUOKKA_RELAUNCH_PARENT";

using Request = std::function<RestartResult()>;
// The process-wide request; tests replace it. The default starts the new process and ends this
// one's event loop.
Request &request();
RestartResult restartDefault();
} // namespace ProcessRestart

} // namespace qk
