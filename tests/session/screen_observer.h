// The screen a live session shares, as the test sees it from outside the product: painted on, and its
// pointer and keys read back. On Linux an Xvfb screen of the test's own (DISPLAY points at it while the
// object lives); on Windows the desktop the test runs on, painted with topmost windows of one colour.
#pragma once

#include <cstdint>
#include <memory>

namespace vesk::test {

class ScreenObserver {
public:
    ScreenObserver();
    ~ScreenObserver();
    ScreenObserver(const ScreenObserver&) = delete;
    ScreenObserver& operator=(const ScreenObserver&) = delete;

    int width() const;
    int height() const;
    // Paints the rectangle in 0xRRGGBB, over whatever was painted before.
    void fill(int x, int y, int w, int h, std::uint32_t rgb);

    struct Pointer {
        int x, y;
        bool left, middle, right; // buttons held
    };
    Pointer pointer();
    // Whether the key that types this Latin-1 letter is down: on Windows, as the painted window that has
    // the focus heard of it.
    bool keyDown(char letter);
    bool anyKeyDown();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace vesk::test
