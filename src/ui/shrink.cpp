#include "ui/shrink.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

namespace {

// The vertical pass for one row of the result: the weighted sum of `count` source rows, rounded to
// whole values again. Sums stay within 16 bits: at most 255 × 256 plus the half for rounding.
void sumRows(const std::uint8_t* from, qsizetype stride, const std::uint16_t* weights, int count, int bytes,
             std::uint16_t* out) {
    int i = 0;
#if defined(__SSE2__)
    // The weights in registers, for the usual few rows; beyond those they are loaded as they are used.
    constexpr int kHeld = 4;
    __m128i held[kHeld];
    for (int k = 0; k < std::min(count, kHeld); ++k)
        held[k] = _mm_set1_epi16(short(weights[k]));
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    for (; i + 16 <= bytes; i += 16) {
        __m128i low = half, high = half;
        for (int k = 0; k < count; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k * stride + i));
            const __m128i w = k < kHeld ? held[k] : _mm_set1_epi16(short(weights[k]));
            low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w));
            high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_srli_epi16(low, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_srli_epi16(high, 8));
    }
#endif
    for (; i < bytes; ++i) {
        unsigned sum = 128;
        for (int k = 0; k < count; ++k)
            sum += unsigned(from[k * stride + i]) * weights[k];
        out[i] = std::uint16_t(sum >> 8);
    }
}

// One pixel of the horizontal pass, as 0xffRRGGBB.
quint32 sumPixel(const std::uint16_t* row, const std::uint16_t* weights, int taps) {
    unsigned r = 128, g = 128, b = 128;
    for (int k = 0; k < taps; ++k, row += 4) {
        r += unsigned(row[0]) * weights[k];
        g += unsigned(row[1]) * weights[k];
        b += unsigned(row[2]) * weights[k];
    }
    return 0xFF000000u | (r >> 8) << 16 | (g >> 8) << 8 | (b >> 8);
}

} // namespace

Shrinker::Axis Shrinker::axis(int from, int to, int group) {
    // In units of 1/to of a source pixel, source j spans [j * to, (j + 1) * to) and destination d spans
    // [d * from, (d + 1) * from): the overlaps are whole numbers, and each destination's add up to from.
    Axis a;
    a.first.resize(to);
    a.count.resize(to);
    const qint64 wide = from, narrow = to;
    int most = 1;
    for (int d = 0; d < to; ++d) {
        a.first[d] = int(d * wide / narrow);
        a.count[d] = int(((d + 1) * wide + narrow - 1) / narrow) - a.first[d];
        most = std::max(most, a.count[d]);
    }
    a.taps = (most + group - 1) / group * group;
    a.weights.assign(std::size_t(to) * a.taps, 0);
    for (int d = 0; d < to; ++d) {
        const qint64 start = d * wide, end = start + wide;
        qint64 covered = 0;
        int given = 0;
        for (int k = 0; k < a.count[d]; ++k) {
            const qint64 j = a.first[d] + k;
            covered += std::min(end, (j + 1) * narrow) - std::max(start, j * narrow);
            // Rounded as a running total, so that the shares add up to exactly 256.
            const int upTo = int((covered * 256 + wide / 2) / wide);
            a.weights[std::size_t(d) * a.taps + k] = std::uint16_t(upTo - given);
            given = upTo;
        }
    }
    return a;
}

void Shrinker::prepare(QSize from, QSize to) {
    if (from == _from && to == _to) return;
    _from = from;
    _to = to;
#if defined(__SSE2__)
    constexpr int kGroup = 2; // the taps one register holds in the horizontal loop
#else
    constexpr int kGroup = 1;
#endif
    _across = axis(from.width(), to.width(), kGroup);
    _down = axis(from.height(), to.height(), 1);
    _lanes.clear();
#if defined(__SSE2__)
    _lanes.reserve(_across.weights.size() * 4);
    for (std::uint16_t w : _across.weights)
        _lanes.insert(_lanes.end(), 4, w);
#endif
    _row.assign(std::size_t(from.width() + _across.taps) * 4, 0);
}

void Shrinker::rgbaInto(const std::uint8_t* from, QSize size, qsizetype stride, QImage& to) {
    prepare(size, to.size());
    const int width = _to.width(), taps = _across.taps;
    std::uint16_t* row = _row.data();
    for (int y = 0; y < _to.height(); ++y) {
        sumRows(from + qsizetype(_down.first[y]) * stride, stride,
                &_down.weights[std::size_t(y) * _down.taps], _down.count[y], size.width() * 4, row);
        auto* out = reinterpret_cast<quint32*>(to.scanLine(y));
        int x = 0;
#if defined(__SSE2__)
        // Two pixels at a time, two taps of each to a register: weighed, summed, halved.
        const __m128i half = _mm_set1_epi16(128);
        const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
        for (; x + 1 < width; x += 2) {
            const std::uint16_t* a = row + std::size_t(_across.first[x]) * 4;
            const std::uint16_t* b = row + std::size_t(_across.first[x + 1]) * 4;
            const std::uint16_t* wa = &_lanes[std::size_t(x) * taps * 4];
            const std::uint16_t* wb = wa + taps * 4;
            __m128i sa = _mm_setzero_si128(), sb = _mm_setzero_si128();
            auto load = [](const std::uint16_t* p) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            };
            for (int k = 0; k < taps * 4; k += 8) {
                sa = _mm_add_epi16(sa, _mm_mullo_epi16(load(a + k), load(wa + k)));
                sb = _mm_add_epi16(sb, _mm_mullo_epi16(load(b + k), load(wb + k)));
            }
            __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(sa, sb), _mm_unpackhi_epi64(sa, sb));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
            // Red, green, blue, fourth into the bytes of 0xffRRGGBB: blue, green, red, 255.
            sum = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sum, _MM_SHUFFLE(3, 0, 1, 2)),
                                      _MM_SHUFFLE(3, 0, 1, 2));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                             _mm_or_si128(_mm_packus_epi16(sum, sum), opaque));
        }
#endif
        for (; x < width; ++x)
            out[x] = sumPixel(row + std::size_t(_across.first[x]) * 4,
                              &_across.weights[std::size_t(x) * taps], _across.count[x]);
    }
}

} // namespace vesk
