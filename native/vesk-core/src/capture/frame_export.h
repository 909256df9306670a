#pragma once

#include "vesk_core.h"

namespace vesk {

// The body of vesk_capture_frame.
int64_t capture_frame(uint8_t* buffer, size_t length, VeskFrameInfo* info);

} // namespace vesk
