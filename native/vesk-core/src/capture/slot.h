// The process-wide capture state: the slot that holds the running backend, guarded by the capture
// lock, and the message of the latest failed grab, guarded by a lock of its own. When both are
// needed the capture lock is taken first.
#pragma once

#include "capture/backend.h"

#include <mutex>
#include <string>

namespace vesk::capture {

struct CaptureSlot {
    std::mutex lock;       // not re-entrant: nothing that holds it calls another holder
    BackendHandle backend; // empty while capture is stopped
};

// Lives for the whole process: a running capture is never torn down at exit.
CaptureSlot& capture_slot();

// Replaces a message that nobody has asked for yet.
void store_last_error(std::string message);

// The stored message, leaving "" behind.
std::string take_last_error();

} // namespace vesk::capture
