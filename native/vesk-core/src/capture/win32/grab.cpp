// Copying the whole virtual desktop into the caller's buffer as red, green, blue, 255.
#include "capture/win32/win32_backend.h"

#include <cstring>
#include <optional>

namespace vesk::capture {
namespace {

// The device-independent bitmap's blue, green, red, unused becomes red, green, blue, 255.
void bgr_to_rgba(uint8_t* pixels, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i, pixels += 4) {
        uint32_t v;
        std::memcpy(&v, pixels, 4);
        v = ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu) | 0xff000000u;
        std::memcpy(pixels, &v, 4);
    }
}

} // namespace

Result<GrabOutcome> grab_frame(Backend& b, uint8_t* buffer, size_t length) {
    const DesktopRect rect = virtual_desktop(b);
    if (rect.width <= 0 || rect.height <= 0) return no_desktop(rect);
    const uint64_t needed = uint64_t(rect.width) * uint64_t(rect.height) * 4;
    if (length < needed) return GrabOutcome{false, rect.width, rect.height, needed};

    HDC screen = b.GetDC(nullptr);
    if (!screen) return windows_failure("GetDC", "this session has no screen device context", GetLastError());
    HDC memory = b.CreateCompatibleDC(screen);
    if (!memory) {
        const DWORD code = GetLastError();
        b.ReleaseDC(nullptr, screen);
        return windows_failure("CreateCompatibleDC", "no memory device context for the frame", code);
    }
    HBITMAP bitmap = b.CreateCompatibleBitmap(screen, rect.width, rect.height);
    if (!bitmap) {
        const DWORD code = GetLastError();
        b.DeleteDC(memory);
        b.ReleaseDC(nullptr, screen);
        return windows_failure("CreateCompatibleBitmap", "no bitmap big enough for the desktop", code);
    }

    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = rect.width;
    header.bmiHeader.biHeight = -rect.height; // rows top-down
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;

    // The failure's code is taken before the clean-up calls can overwrite it.
    std::optional<CallError> failed;
    HGDIOBJ previous = b.SelectObject(memory, bitmap);
    if (!b.BitBlt(memory, 0, 0, rect.width, rect.height, screen, rect.x, rect.y, SRCCOPY)) {
        failed = windows_failure("BitBlt", "the desktop could not be copied", GetLastError());
    } else if (b.GetDIBits(screen, bitmap, 0, UINT(rect.height), buffer, &header, DIB_RGB_COLORS) == 0) {
        failed = windows_failure("GetDIBits", "the copied frame could not be read back as 32-bit colour",
                                 GetLastError());
    }
    if (previous) b.SelectObject(memory, previous);
    b.DeleteObject(bitmap);
    b.DeleteDC(memory);

    if (failed) {
        b.ReleaseDC(nullptr, screen);
        return *std::move(failed);
    }
    b.ReleaseDC(nullptr, screen);
    bgr_to_rgba(buffer, uint64_t(rect.width) * uint64_t(rect.height));
    return GrabOutcome{true, rect.width, rect.height, needed};
}

} // namespace vesk::capture
