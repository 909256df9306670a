// The XShm image request in two halves, so that the caller can work while the server copies: the
// request goes out at once and its reply is taken later. Between the two no other request may be
// made on the display, which holds under the capture lock.
#pragma once

#include "capture/x11/xlib.h"

#include <cstddef>
#include <cstdint>

namespace vesk::capture::x11 {

// Asks the server to copy the width x height area at (x, y) of the drawable into the attached segment,
// from offset on, in rows of the area's width (padded as the server pads ZPixmap rows). opcode is the
// extension's major opcode on this display.
void send_shm_get_image(Display* display, int opcode, Drawable drawable, const XShmSegmentInfo& segment,
                        int32_t x, int32_t y, int32_t width, int32_t height, size_t offset);

// Waits for the answer to the request sent last; false when the server refused it.
bool receive_shm_get_image(Display* display);

} // namespace vesk::capture::x11
