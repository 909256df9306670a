#include "capture/x11/pixels.h"

#include <bit>
#include <cstddef>
#include <cstring>

// The common layout gets wider vectors where the processor has them, picked once when the library loads.
#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VESK_VECTOR_CLONES
#endif

namespace vesk::capture::x11 {
namespace {

// One colour channel of a pixel value: where its mask sits and how wide it is.
struct Channel {
    unsigned shift = 0;
    unsigned bits = 0;
    uint32_t mask = 0;

    explicit Channel(unsigned long m) : mask(static_cast<uint32_t>(m)) {
        if (mask == 0) return;
        shift = static_cast<unsigned>(std::countr_zero(mask));
        bits = static_cast<unsigned>(std::popcount(mask));
    }
    uint8_t value(unsigned long pixel) const {
        if (bits == 0) return 0;
        const uint32_t v = (static_cast<uint32_t>(pixel) & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

bool native_layout(const XImage* image, const Visual* visual) {
    return image->bits_per_pixel == 32 && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
           visual->blue_mask == 0xff &&
           (image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
}

// Where an area's pixels are read and written: the first pixel of each row in image and in out.
struct Rows {
    const XImage* image;
    int32_t from_x, from_y;
    ScreenRect to;
    int32_t frame_width;
    uint8_t* out;

    const uint8_t* source(int32_t row) const {
        return reinterpret_cast<const uint8_t*>(image->data) +
               static_cast<size_t>(from_y + row) * image->bytes_per_line + static_cast<size_t>(from_x) * 4;
    }
    uint8_t* target(int32_t row) const {
        return out + (static_cast<size_t>(to.y + row) * frame_width + to.x) * 4;
    }
};

// The common case: 32-bit pixels 0x..RRGGBB in host order become the bytes R, G, B, 255. Whole words
// at a time, so that the compiler turns the loop into vector shuffles.
VESK_VECTOR_CLONES void convert_native(const Rows& rows) {
    const size_t row_bytes = static_cast<size_t>(rows.to.width) * 4;
    for (int32_t y = 0; y < rows.to.height; ++y) {
        const uint8_t* src = rows.source(y);
        uint8_t* dst = rows.target(y);
        for (size_t i = 0; i < row_bytes; i += 4) {
            uint32_t v;
            std::memcpy(&v, src + i, 4);
            if constexpr (std::endian::native == std::endian::little) {
                v = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
            } else {
                v = (v << 8) | 0xffu;
            }
            std::memcpy(dst + i, &v, 4);
        }
    }
}

// Any other true-colour layout (16-bit screens, the other byte order), one pixel at a time.
void convert_general(XImage* image, const Visual* visual, const Rows& rows) {
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    for (int32_t y = 0; y < rows.to.height; ++y) {
        uint8_t* dst = rows.target(y);
        for (int32_t x = 0; x < rows.to.width; ++x) {
            const unsigned long pixel = XGetPixel(image, rows.from_x + x, rows.from_y + y);
            dst[x * 4 + 0] = red.value(pixel);
            dst[x * 4 + 1] = green.value(pixel);
            dst[x * 4 + 2] = blue.value(pixel);
            dst[x * 4 + 3] = 255;
        }
    }
}

} // namespace

void convert_area(XImage* image, const Visual* visual, int32_t from_x, int32_t from_y, ScreenRect to,
                  int32_t frame_width, uint8_t* out) {
    const Rows rows{image, from_x, from_y, to, frame_width, out};
    if (native_layout(image, visual)) {
        convert_native(rows);
    } else {
        convert_general(image, visual, rows);
    }
}

} // namespace vesk::capture::x11
