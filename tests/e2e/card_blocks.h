// The test card's blocks, row by row: colours far enough apart that a scaled picture of the card, its
// edges blended, still tells each block from its neighbours.
#pragma once

#include <QColor>

namespace vesk::e2e {

inline constexpr int kCardColumns = 4;
inline constexpr int kCardRows = 3;
inline constexpr QRgb kCardBlocks[kCardRows][kCardColumns] = {
    {0xE02020, 0x20C040, 0x2040E0, 0xE0C020},
    {0xC020C0, 0x20C0C0, 0xF08020, 0x8040F0},
    {0x808080, 0x40E0A0, 0xA0E040, 0xF0F0F0},
};

} // namespace vesk::e2e
