// Turning rows of an X image into frame pixels: red, green, blue, 255, rows of exactly width x 4 bytes.
#pragma once

#include "capture/x11/xlib.h"

#include <cstdint>

namespace vesk::capture::x11 {

// Converts the top-left width x height pixels of image, which has the screen's visual, into out.
void convert_image(XImage* image, const Visual* visual, int32_t width, int32_t height, uint8_t* out);

} // namespace vesk::capture::x11
