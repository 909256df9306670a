#include "ui/shrink.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vesk {
namespace {

// The mean of the source under each pixel of the result, worked out in full.
double areaMean(const std::vector<std::uint8_t>& from, QSize size, QSize to, int x, int y, int channel) {
    const double rx = double(size.width()) / to.width(), ry = double(size.height()) / to.height();
    double sum = 0;
    for (int j = int(y * ry); j < std::min(size.height(), int(std::ceil((y + 1) * ry))); ++j)
        for (int i = int(x * rx); i < std::min(size.width(), int(std::ceil((x + 1) * rx))); ++i) {
            const double wx = std::min((x + 1) * rx, i + 1.0) - std::max(x * rx, double(i));
            const double wy = std::min((y + 1) * ry, j + 1.0) - std::max(y * ry, double(j));
            sum += wx * wy * from[(std::size_t(j) * size.width() + i) * 4 + channel];
        }
    return sum / (rx * ry);
}

TEST(Shrinker, EachPixelIsTheMeanOfTheSourceUnderItAndOpaque) {
    struct Case {
        QSize from, to;
    };
    const Case cases[] = {
        {{37, 23}, {21, 11}}, // rows that end between two blocks, an odd width
        {{480, 270}, {269, 151}},
        {{100, 50}, {13, 7}}, // many sources to a pixel
        {{64, 64}, {64, 32}}, // the same width
        {{5, 5}, {1, 1}},
    };
    Shrinker shrinker;
    QRandomGenerator random(21);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> from(std::size_t(c.from.width()) * c.from.height() * 4);
        for (auto& byte : from)
            byte = std::uint8_t(random.bounded(256));
        QImage to(c.to, QImage::Format_RGB32);
        shrinker.rgbaInto(from.data(), c.from, qsizetype(c.from.width()) * 4, to);
        double worst = 0;
        for (int y = 0; y < c.to.height(); ++y)
            for (int x = 0; x < c.to.width(); ++x) {
                const QRgb got = to.pixel(x, y);
                ASSERT_EQ(qAlpha(got), 255);
                const int channels[] = {qRed(got), qGreen(got), qBlue(got)};
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs(channels[ch] - areaMean(from, c.from, c.to, x, y, ch)));
            }
        // Within what the shares in 256ths and a rounding after each direction allow.
        EXPECT_LT(worst, 2.0) << c.from.width() << "x" << c.from.height() << " to " << c.to.width() << "x"
                              << c.to.height();
    }
}

} // namespace
} // namespace vesk
