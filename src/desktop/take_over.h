// One host per mailbox: when a service host (`tollgate run`) holds it, the
// window says so, naming the process, and offers to take over.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "host/paths.h"
#include "platform/ui.h"

namespace tollgate::desktop {

// How long a host holding the mailbox may take to answer and to shut down.
inline constexpr std::chrono::seconds kStopWait{20};

// True when the mailbox is free, or was freed: the person answered Yes, the
// host holding it was asked to stop through its control socket and stopped
// in time. False when the person said No, or the host did not answer or did
// not stop (a box says which, and what to do).
bool takeOverMailbox(const host::Paths& paths, platform::Ui& ui, std::chrono::milliseconds wait = kStopWait);
// The same with Qt's boxes.
bool takeOverMailbox(const host::Paths& paths);

}  // namespace tollgate::desktop
