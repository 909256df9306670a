#include "capture/slot.h"

#include <utility>

namespace vesk::capture {
namespace {

struct LastError {
    std::mutex lock;
    std::string message;
};

LastError& last_error() {
    static auto* error = new LastError;
    return *error;
}

} // namespace

CaptureSlot& capture_slot() {
    static auto* slot = new CaptureSlot;
    return *slot;
}

void store_last_error(std::string message) {
    LastError& e = last_error();
    std::lock_guard guard(e.lock);
    e.message = std::move(message);
}

std::string take_last_error() {
    LastError& e = last_error();
    std::lock_guard guard(e.lock);
    return std::exchange(e.message, std::string());
}

} // namespace vesk::capture
