// The XShm image request in two halves, so that the caller can work while the server copies: the
// request goes out at once and its reply is taken later. Between the two no other request may be
// made on the display, which holds under the capture lock.
#pragma once

#include "capture/x11/xlib.h"

#include <cstdint>

namespace vesk::capture::x11 {

// Asks the server to copy rows y..y+rows-1 of the drawable into the same rows of image, an image in
// the attached segment. opcode is the extension's major opcode on this display.
void send_shm_get_image(Display* display, int opcode, Drawable drawable, const XImage& image,
                        const XShmSegmentInfo& segment, int32_t y, int32_t rows);

// Waits for the answer to the request sent last; false when the server refused it.
bool receive_shm_get_image(Display* display);

} // namespace vesk::capture::x11
