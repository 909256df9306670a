// Keeps Xlib from ending the process over our own connections. Xlib's default handlers exit on any
// protocol error and on a broken connection; for a display that is watched here an error is only
// counted, for the caller to report, and a broken connection marks the display as lost. Errors on
// displays of anyone else in the process still go to the handlers that were installed before ours.
#pragma once

#include "capture/x11/xlib.h"

#include <atomic>

namespace vesk::capture::x11 {

struct ErrorTrap {
    std::atomic<unsigned> count{0}; // protocol errors seen on the display
    std::atomic<int> last_code{0};  // the X error code of the latest one
    std::atomic<bool> lost{false};  // the connection broke; every later request fails
};

// Routes the display's errors into the trap until unwatch. The trap must outlive the watch.
void watch(Display* display, ErrorTrap* trap);
void unwatch(Display* display, ErrorTrap* trap);

} // namespace vesk::capture::x11
