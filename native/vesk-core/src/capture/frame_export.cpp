#include "frame_export.h"

#include "capture/slot.h"

namespace vesk {
namespace {

int64_t report(VeskFrameInfo* info, int32_t status) {
    if (info) *info = VeskFrameInfo{status, 0, 0, 0};
    return status;
}

} // namespace

int64_t capture_frame(uint8_t* buffer, size_t length, VeskFrameInfo* info) {
    if (buffer == nullptr || length == 0) return report(info, VESK_FRAME_BAD_ARGS);

    capture::CaptureSlot& slot = capture::capture_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.backend) return report(info, VESK_FRAME_NOT_STARTED);
    auto grabbed = capture::grab_frame(*slot.backend, buffer, length);
    if (!grabbed) {
        capture::store_last_error(std::move(grabbed).error().message);
        return report(info, VESK_FRAME_FAILED);
    }
    const capture::GrabOutcome& frame = *grabbed;
    // The record's count is 32 bits wide; the return value carries the same count widened.
    const auto count = static_cast<int32_t>(frame.bytes);
    if (!frame.copied) {
        if (info) *info = VeskFrameInfo{VESK_FRAME_TOO_SMALL, frame.width, frame.height, count};
        return VESK_FRAME_TOO_SMALL;
    }
    if (info) *info = VeskFrameInfo{VESK_FRAME_OK, frame.width, frame.height, count};
    return static_cast<int64_t>(frame.bytes);
}

} // namespace vesk
