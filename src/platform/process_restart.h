// Restarting the program: a new process of the same program with the same arguments, which the
// host recognises as a relaunch and lets take over once this one has ended.
#pragma once

#include <QString>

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
} // namespace ProcessRestart

class ProcessRestarter
{
public:
    virtual ~ProcessRestarter() = default;
    virtual RestartResult restart() = 0;
};

// Starts the new process detached and ends this one's event loop.
class DetachedProcessRestarter final : public ProcessRestarter
{
public:
    RestartResult restart() override;
};

} // namespace qk
