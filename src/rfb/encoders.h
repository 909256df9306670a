// The payloads of the two rectangle encodings the host sends. Both read the frame buffer in place, clamp
// the rectangle to it first and append the pixels in the viewer's format.
#pragma once

#include "rfb/rfb_wire.h"

namespace vesk {

class RfbFrameBuffer;
class RfbWriter;
struct PixelFormat;
struct RfbRectangle;

// A rectangle of an update: its header, then its payload by its encoding (Raw, Hextile, or none for
// DesktopSize, whose rectangle is the new size). The rectangle is written as given, so the caller clamps
// it first for header and payload to agree.
void writeRectangle(RfbWriter& writer, const RfbFrameBuffer& frameBuffer, const RfbRectangle& rectangle,
                    const PixelFormat& format);

void writeRaw(RfbWriter& writer, const RfbFrameBuffer& frameBuffer, RfbRect rect, const PixelFormat& format);

// 16 x 16 tiles, each complete in itself: solid, background plus one foreground colour whose runs are
// merged vertically, or raw.
void writeHextile(RfbWriter& writer, const RfbFrameBuffer& frameBuffer, RfbRect rect,
                  const PixelFormat& format);

} // namespace vesk
