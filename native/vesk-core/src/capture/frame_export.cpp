#include "frame_export.h"

namespace vesk {
namespace {

int64_t report(VeskFrameInfo* info, int32_t status) {
    if (info) *info = VeskFrameInfo{status, 0, 0, 0};
    return status;
}

} // namespace

int64_t capture_frame(uint8_t* buffer, size_t length, VeskFrameInfo* info) {
    if (buffer == nullptr || length == 0) return report(info, VESK_FRAME_BAD_ARGS);
    // No capture can be running yet.
    return report(info, VESK_FRAME_NOT_STARTED);
}

} // namespace vesk
