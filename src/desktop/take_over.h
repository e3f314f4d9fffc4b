// One host per mailbox: when a service host (`tollgate run`) holds it, the
// window says so, naming the process, and offers to take over.
#pragma once

#include <chrono>
#include <functional>

#include "cli/paths.h"
#include "platform/ui.h"

namespace tollgate::desktop {

// How long a host asked to stop may take for its shut-down.
inline constexpr std::chrono::seconds kStopWait{20};

// True when the mailbox is free, or was freed: the person answered Yes and
// the host holding it stopped in time. False when the person said No, or
// the host did not stop (a box says so). `stopHost` asks the process to stop.
bool takeOverMailbox(const cli::Paths& paths, platform::Ui& ui, const std::function<void(long pid)>& stopHost,
                     std::chrono::milliseconds wait = kStopWait);
// The same with Qt's boxes and the host's own way of asking to stop.
bool takeOverMailbox(const cli::Paths& paths);

}  // namespace tollgate::desktop
