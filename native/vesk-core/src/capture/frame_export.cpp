#include "frame_export.h"

#include "capture/slot.h"

#include <algorithm>
#include <limits>
#include <string>

namespace vesk {
namespace {

// The record counts bytes in 32 signed bits, so a frame of 2 GiB or more cannot be described in it.
constexpr uint64_t kLargestFrame = std::numeric_limits<int32_t>::max();

int64_t report(VeskFrameInfo* info, int32_t status) {
    if (info) *info = VeskFrameInfo{status, 0, 0, 0};
    return status;
}

std::string too_large(const capture::GrabOutcome& frame) {
    return "the desktop is " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
           " pixels: a frame of it takes " + std::to_string(frame.bytes) + " bytes, more than the " +
           std::to_string(kLargestFrame) + " that vesk_capture_frame can report";
}

} // namespace

int64_t capture_frame(uint8_t* buffer, size_t length, VeskFrameInfo* info) {
    if (buffer == nullptr || length == 0) return report(info, VESK_FRAME_BAD_ARGS);

    capture::CaptureSlot& slot = capture::capture_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.backend) return report(info, VESK_FRAME_NOT_STARTED);
    // A buffer of more than the largest frame is offered as just that big, so that a larger frame is
    // found too small before any pixel is copied, and refused below.
    const size_t offered = static_cast<size_t>(std::min<uint64_t>(length, kLargestFrame));
    auto grabbed = capture::grab_frame(*slot.backend, buffer, offered);
    if (!grabbed) {
        capture::store_last_error(std::move(grabbed).error().message);
        return report(info, VESK_FRAME_FAILED);
    }
    const capture::GrabOutcome& frame = *grabbed;
    if (frame.bytes > kLargestFrame) {
        capture::store_last_error(too_large(frame));
        return report(info, VESK_FRAME_FAILED);
    }
    const auto count = static_cast<int32_t>(frame.bytes);
    if (!frame.copied) {
        if (info) *info = VeskFrameInfo{VESK_FRAME_TOO_SMALL, frame.width, frame.height, count};
        return VESK_FRAME_TOO_SMALL;
    }
    if (info) *info = VeskFrameInfo{VESK_FRAME_OK, frame.width, frame.height, count};
    return count;
}

} // namespace vesk
