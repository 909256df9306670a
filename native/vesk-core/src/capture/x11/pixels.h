// Turning rows of an X image into frame pixels: red, green, blue, 255, rows of exactly width x 4 bytes.
#pragma once

#include "capture/x11/xlib.h"

#include <cstdint>

namespace vesk::capture::x11 {

// Converts rows first..end-1 (the leftmost width pixels of each) of image, which has the screen's
// visual, into the same rows of out.
void convert_rows(XImage* image, const Visual* visual, int32_t width, int32_t first, int32_t end,
                  uint8_t* out);

} // namespace vesk::capture::x11
