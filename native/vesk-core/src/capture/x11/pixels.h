// Turning rows of an X image into frame pixels: red, green, blue, 255, rows of exactly width x 4 bytes.
#pragma once

#include "capture/backend.h"
#include "capture/x11/xlib.h"

#include <cstdint>

namespace vesk::capture::x11 {

// Converts the pixels of image, which has the screen's visual, from (from_x, from_y) on into the area
// `to` of out, a frame of frame_width pixels a row.
void convert_area(XImage* image, const Visual* visual, int32_t from_x, int32_t from_y, ScreenRect to,
                  int32_t frame_width, uint8_t* out);

} // namespace vesk::capture::x11
