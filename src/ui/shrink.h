// Scaling a picture down by area averaging: each pixel of the result is the mean of the part of the
// source that it covers, so that a stroke one pixel wide keeps its weight at any scale instead of
// breaking up. The weights of the last pair of sizes and one row of sums are kept between calls. Used on
// one thread at a time.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

namespace vesk {

class Shrinker {
public:
    // Writes `to` whole from `size` pixels of 4 bytes (red, green, blue, a fourth byte that is ignored)
    // at `from`, rows `stride` bytes apart: `to` is an RGB32 picture, opaque, no wider and no higher than
    // `size` and not empty.
    void rgbaInto(const std::uint8_t* from, QSize size, qsizetype stride, QImage& to);

private:
    // Along one direction: destination d takes count[d] source pixels from first[d], the share of
    // source first[d] + k being weights[d * taps + k] 256ths; the shares of each d add up to 256, and
    // those past count[d] (up to `taps`, a multiple of `group`) are 0.
    struct Axis {
        int taps = 0;
        std::vector<int> first;
        std::vector<int> count;
        std::vector<std::uint16_t> weights;
    };
    static Axis axis(int from, int to, int group);
    void prepare(QSize from, QSize to);

    QSize _from, _to;
    Axis _across, _down;
    // The across weights, each repeated for the four bytes of a pixel.
    std::vector<std::uint16_t> _lanes;
    // One row of vertical sums, four per pixel, with room for a group of taps past its end.
    std::vector<std::uint16_t> _row;
};

} // namespace vesk
