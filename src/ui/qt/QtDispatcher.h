#pragma once

#include <memory>

#include "base/Dispatcher.h"

namespace ruz {

// A QueueDispatcher drained from the Qt event loop: posting schedules one
// queued invocation on the application object (never a blocking connection),
// so worker threads never wait on anything but the GUI thread's own loop.
// Create it on the GUI thread after the QApplication.
std::shared_ptr<QueueDispatcher> MakeQtDispatcher();

}  // namespace ruz
