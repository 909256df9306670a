// Copying the screen of an X display into the caller's buffer as red, green, blue, 255. XShm lets the
// server write the screen straight into a segment we share, which is kept for the next grab; where the
// server cannot attach it (a remote display) XGetImage carries the pixels over the connection instead.
// A caller that looks at the damage reports before it grabs gets only what was drawn since, fetched
// and converted into the buffer that already holds the rest.
#include "capture/x11/pixels.h"
#include "capture/x11/shm_request.h"
#include "capture/x11/x11_backend.h"

#include <algorithm>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace vesk::capture {
namespace {

// A shared image of exactly this size, attached on the server; false when XShm cannot be used.
bool ensure_shm_image(Backend& b, int32_t width, int32_t height) {
    XImage* current = b.shm_image.image;
    if (current && current->width == width && current->height == height) return true;
    x11::free_shm_image(b);

    x11::ShmImage& s = b.shm_image;
    s.image = XShmCreateImage(b.display, b.visual, static_cast<unsigned>(b.depth), ZPixmap, nullptr,
                              &s.segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (s.image == nullptr) return false;
    const size_t size = static_cast<size_t>(s.image->bytes_per_line) * s.image->height;
    // Owner-only: the segment holds a copy of the screen.
    s.segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (s.segment.shmid < 0) {
        x11::free_shm_image(b);
        return false;
    }
    void* address = shmat(s.segment.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(s.segment.shmid, IPC_RMID, nullptr);
        x11::free_shm_image(b);
        return false;
    }
    s.segment.shmaddr = s.image->data = static_cast<char*>(address);
    s.segment.readOnly = False;
    const unsigned errors_before = b.trap.count;
    const bool attached = XShmAttach(b.display, &s.segment);
    XSync(b.display, False);
    // The segment goes away by itself once both sides have detached, even if this process dies.
    shmctl(s.segment.shmid, IPC_RMID, nullptr);
    s.attached = attached && b.trap.count == errors_before && !b.trap.lost;
    if (!s.attached) x11::free_shm_image(b);
    return s.attached;
}

// A grab asks for the screen in bands: while the server copies one band, the one before is reordered.
constexpr int32_t kBands = 4;
constexpr int32_t kMinBandRows = 64;

// Copies the screen into out through the shared image; false when XShm failed on the way (the rows
// before the failing band may then be in out already).
bool grab_shm(Backend& b, int32_t width, int32_t height, uint8_t* out) {
    if (!b.shm) return false;
    if (!ensure_shm_image(b, width, height)) {
        b.shm = false;
        return false;
    }
    const int32_t band = std::max(kMinBandRows, (height + kBands - 1) / kBands);
    const unsigned errors_before = b.trap.count;
    const XImage& image = *b.shm_image.image;
    const auto request = [&](int32_t y, int32_t rows) {
        x11::send_shm_get_image(b.display, b.shm_opcode, b.root, b.shm_image.segment, 0, y, image.width, rows,
                                static_cast<size_t>(y) * image.bytes_per_line);
    };
    request(0, std::min(band, height));
    for (int32_t y = 0; y < height; y += band) {
        const int32_t end = std::min(y + band, height);
        // The next request goes out only after this one succeeded, so a failure leaves none pending.
        if (!x11::receive_shm_get_image(b.display) || b.trap.count != errors_before || b.trap.lost)
            return false;
        if (end < height) request(end, std::min(band, height - end));
        x11::convert_area(b.shm_image.image, b.visual, 0, y, ScreenRect{0, y, width, end - y}, width, out);
    }
    return true;
}

// The area alone, in one request, so that the server copies it between two requests of the clients
// that draw and never in the middle of one; written into the same area of out. False when XShm failed.
bool grab_area_shm(Backend& b, ScreenRect area, int32_t frame_width, int32_t frame_height, uint8_t* out) {
    if (!b.shm) return false;
    if (!ensure_shm_image(b, frame_width, frame_height)) {
        b.shm = false;
        return false;
    }
    // The area's rows lie packed at the start of the segment, as an image of the area's own size.
    XImage packed = *b.shm_image.image;
    packed.width = area.width;
    packed.height = area.height;
    packed.bytes_per_line = (area.width * packed.bits_per_pixel + packed.bitmap_pad - 1) / packed.bitmap_pad *
                            (packed.bitmap_pad / 8);
    const unsigned errors_before = b.trap.count;
    x11::send_shm_get_image(b.display, b.shm_opcode, b.root, b.shm_image.segment, area.x, area.y, area.width,
                            area.height, 0);
    if (!x11::receive_shm_get_image(b.display) || b.trap.count != errors_before || b.trap.lost) return false;
    x11::convert_area(&packed, b.visual, 0, 0, area, frame_width, out);
    return true;
}

} // namespace

namespace x11 {

void free_shm_image(Backend& b) {
    ShmImage& s = b.shm_image;
    if (s.image == nullptr) return;
    if (s.attached) XShmDetach(b.display, &s.segment);
    if (s.segment.shmaddr) shmdt(s.segment.shmaddr);
    s.image->data = nullptr; // the segment was never Xlib's to free
    XDestroyImage(s.image);
    s = ShmImage{};
}

} // namespace x11

namespace {

uint64_t frame_bytes(const x11::ScreenSize& size) {
    return static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height) * 4;
}

// The area of the screen over the connection, into the same area of buffer.
Status grab_over_connection(Backend& b, const x11::ScreenSize& size, ScreenRect area, uint8_t* buffer) {
    const unsigned errors_before = b.trap.count;
    XImage* image = XGetImage(b.display, b.root, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        if (Status alive = x11::check_connection(b); !alive) return std::move(alive).error();
        const int code = b.trap.count != errors_before ? b.trap.last_code.load() : 0;
        return CallError{"capture_failed", "XGetImage: the screen of X display " + b.name +
                                               " could not be read (X error " + std::to_string(code) + ")"};
    }
    x11::convert_area(image, b.visual, 0, 0, area, size.width, buffer);
    XDestroyImage(image);
    return success();
}

ScreenRect whole(const x11::ScreenSize& size) {
    return ScreenRect{0, 0, size.width, size.height};
}

// What was drawn since the grab before, inside the screen; none when nothing was.
std::optional<ScreenRect> drawn_inside(const std::optional<ScreenRect>& area, const x11::ScreenSize& size) {
    if (!area) return std::nullopt;
    const int32_t left = std::max(area->x, 0), top = std::max(area->y, 0);
    const int32_t right = std::min(area->x + area->width, size.width);
    const int32_t bottom = std::min(area->y + area->height, size.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return ScreenRect{left, top, right - left, bottom - top};
}

// After a look, a grab into the buffer of the grab before at the same size fetches only what was drawn.
// false when it could not (the caller then fetches the whole screen).
bool grab_drawn(Backend& b, const x11::ScreenSize& size, uint8_t* buffer, size_t length) {
    const x11::DamageReports& d = b.damage;
    if (!d.followed || d.buffer != buffer || d.length != length || d.size.width != size.width ||
        d.size.height != size.height)
        return false;
    const std::optional<ScreenRect> area = drawn_inside(d.looked, size);
    if (!area) return true;
    if (grab_area_shm(b, *area, size.width, size.height, buffer)) return true;
    return static_cast<bool>(grab_over_connection(b, size, *area, buffer));
}

// The grab is done: what the look told is fetched, and this buffer holds the screen.
GrabOutcome copied(Backend& b, const x11::ScreenSize& size, uint8_t* buffer, size_t length) {
    x11::DamageReports& d = b.damage;
    d.looked.reset();
    d.followed = false;
    d.buffer = buffer;
    d.length = length;
    d.size = size;
    return GrabOutcome{true, size.width, size.height, frame_bytes(size)};
}

} // namespace

Result<GrabOutcome> grab_frame(Backend& b, uint8_t* buffer, size_t length) {
    auto size = x11::screen_size(b);
    if (!size) return std::move(size).error();
    if (length < frame_bytes(*size)) return GrabOutcome{false, size->width, size->height, frame_bytes(*size)};
    if (grab_drawn(b, *size, buffer, length)) return copied(b, *size, buffer, length);
    if (grab_shm(b, size->width, size->height, buffer)) return copied(b, *size, buffer, length);
    // The shared image may only have failed because the screen changed size a moment ago.
    size = x11::read_screen_size(b);
    if (!size) return std::move(size).error();
    if (length < frame_bytes(*size)) return GrabOutcome{false, size->width, size->height, frame_bytes(*size)};
    if (Status fetched = grab_over_connection(b, *size, whole(*size), buffer); !fetched)
        return std::move(fetched).error();
    return copied(b, *size, buffer, length);
}

} // namespace vesk::capture
