// What the test cards of both platforms share: their blocks, row by row, in colours far enough apart that
// a scaled picture of the card, its edges blended, still tells each block from its neighbours; and the
// input events a card records.
#pragma once

#include <QColor>
#include <QPoint>

namespace vesk::e2e {

inline constexpr int kCardColumns = 4;
inline constexpr int kCardRows = 3;
inline constexpr QRgb kCardBlocks[kCardRows][kCardColumns] = {
    {0xE02020, 0x20C040, 0x2040E0, 0xE0C020},
    {0xC020C0, 0x20C0C0, 0xF08020, 0x8040F0},
    {0x808080, 0x40E0A0, 0xA0E040, 0xF0F0F0},
};

// One input event the test card received, in the screen's coordinates.
struct CardEvent {
    enum Kind { press, release, keyPress, keyRelease } kind;
    QPoint at;
    unsigned detail = 0; // the button, or the key's keysym
};

} // namespace vesk::e2e
