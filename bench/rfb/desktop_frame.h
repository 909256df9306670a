// Pictures for the benchmarks.
#pragma once

#include "rfb/frame_buffer.h"

namespace vesk::bench {

// Paints a desktop: flat wallpaper and task bar, two windows with title bars and text-like two-colour
// lines, and a photo-like region of smooth colour with noise.
void paintDesktop(RfbFrameBuffer& fb);

// Paints every pixel a different-looking colour (what a video or photo shows).
void paintNoise(RfbFrameBuffer& fb, quint32 seed);

} // namespace vesk::bench
