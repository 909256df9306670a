#include "rfb/frame_buffer.h"
#include "support/async_test.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocation hooks (its runtime has them; GCC ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#define VESK_HEAP_HOOKS 1
#endif

using namespace vesk;
using vesk::test::runTurns;

namespace {

#ifdef VESK_HEAP_HOOKS
// The highest count of bytes in large blocks (a mebibyte or more) held at once while armed, counted
// from the moment of arming: 0 when nothing large was ever held beyond what was there before.
namespace heap {
constexpr std::size_t kLarge = 1 << 20;
std::atomic<bool> armed{false};
std::atomic<qint64> live{0};
std::atomic<qint64> peak{0};

void onMalloc(const volatile void*, std::size_t size) {
    if (!armed || size < kLarge) return;
    const qint64 now = live += qint64(size);
    for (qint64 high = peak; now > high && !peak.compare_exchange_weak(high, now);) {
    }
}
void onFree(const volatile void* p) {
    if (!armed || !p) return;
    if (const std::size_t size = __sanitizer_get_allocated_size(p); size >= kLarge) live -= qint64(size);
}
void arm() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    ASSERT_TRUE(installed);
    live = 0;
    peak = 0;
    armed = true;
}
qint64 disarm() {
    armed = false;
    return peak;
}
} // namespace heap
#endif

void paint(RfbFrameBuffer& fb, int x, int y, quint32 rgb) {
    std::uint8_t* p = fb.pixels().data() + (std::size_t(y) * fb.width() + x) * 4;
    p[0] = std::uint8_t(rgb >> 16);
    p[1] = std::uint8_t(rgb >> 8);
    p[2] = std::uint8_t(rgb);
    p[3] = 255;
}

QCoro::Task<> waitFor(OneShot signal, bool* done) {
    co_await signal;
    *done = true;
}

TEST(RfbFrameBuffer, EmptyMarksChangeNothing) {
    RfbFrameBuffer fb(200, 100);
    OneShot waiter = fb.onDamage();
    fb.markDirty({0, 0, 0, 10});
    fb.markDirty({300, 0, 10, 10});
    EXPECT_FALSE(fb.damage());
    EXPECT_FALSE(waiter.fired());
    EXPECT_EQ(fb.version(), 0);
}

TEST(RfbFrameBuffer, DamageIsOneBoundingBoxTakenOnce) {
    RfbFrameBuffer fb(200, 100);
    EXPECT_FALSE(fb.takeDamage());
    EXPECT_EQ(fb.version(), 0);
    fb.markDirty({10, 10, 5, 5});
    fb.markDirty({100, 20, 10, 10});
    EXPECT_EQ(fb.version(), 0) << "marking alone never moves the version";
    const auto taken = fb.takeDamage();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->rect, RfbRect(10, 10, 100, 20));
    EXPECT_EQ(fb.version(), 1);
    EXPECT_FALSE(fb.takeDamage());
    fb.markDirty({190, 90, 50, 50});
    EXPECT_EQ(fb.damage(), RfbRect(190, 90, 10, 10)) << "each mark is clamped";
}

TEST(RfbFrameBuffer, DamageWakesEveryWaiterOnTheNextTurn) {
    RfbFrameBuffer fb(10, 10);
    bool first = false, second = false;
    auto a = waitFor(fb.onDamage(), &first);
    auto b = waitFor(fb.onDamage(), &second);
    fb.markDirty({1, 1, 1, 1});
    EXPECT_FALSE(first) << "waiters resume on the next turn";
    runTurns(2);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);

    bool pending = false;
    auto c = waitFor(fb.onDamage(), &pending); // damage is still pending
    runTurns(2);
    EXPECT_TRUE(pending);
}

TEST(RfbFrameBuffer, ResizeStartsAFreshPicture) {
    RfbFrameBuffer fb(4, 4);
    paint(fb, 1, 1, 0xFFFFFF);
    fb.resize(4, 4);
    EXPECT_EQ(fb.version(), 0);
    EXPECT_FALSE(fb.damage());

    fb.markDirty({3, 3, 1, 1});
    fb.resize(2, 3);
    EXPECT_EQ(fb.version(), 1);
    EXPECT_EQ(fb.pixels().size(), 24u);
    for (auto byte : fb.pixels())
        EXPECT_EQ(byte, 0);
    // The old damage stays united with the new picture; the host clamps it when it encodes.
    EXPECT_EQ(fb.damage(), RfbRect(0, 0, 4, 4));
}

// A host can send a DesktopSize that swaps width and height of the largest picture: the old picture goes
// before the new one is made, so the viewer never holds two.
TEST(RfbFrameBuffer, ResizeLetsGoOfTheOldPictureFirst) {
#ifndef VESK_HEAP_HOOKS
    GTEST_SKIP() << "counting the heap needs the address sanitizer's hooks";
#else
    RfbFrameBuffer fb(2048, 1024);
    heap::arm();
    fb.resize(1024, 2048);
    EXPECT_LE(heap::disarm(), 0) << "the new picture was made while the old one was still held";
    EXPECT_EQ(fb.pixels().size(), 1024u * 2048 * 4);
#endif
}

TEST(RfbFrameBuffer, CopyWithinHandlesOverlap) {
    RfbFrameBuffer fb(10, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x)
            paint(fb, x, y, quint32(y * 16 + x));
    RfbFrameBuffer expected(10, 20);
    std::memcpy(expected.pixels().data(), fb.pixels().data(), fb.pixels().size());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            paint(expected, x, y + 5, fb.rgbAt(x, y));

    fb.copyWithin({0, 0, 10, 10}, 0, 5);
    EXPECT_EQ(std::memcmp(fb.pixels().data(), expected.pixels().data(), fb.pixels().size()), 0);
    EXPECT_EQ(fb.version(), 1);
    EXPECT_EQ(fb.damage(), RfbRect(0, 5, 10, 10));

    fb.copyWithin({0, 0, 10, 10}, 0, 0);
    EXPECT_EQ(fb.version(), 1) << "a copy onto itself does nothing";
    fb.copyWithin({0, 5, 10, 10}, 0, 0); // upwards, top-down
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(fb.rgbAt(3, y), quint32(y * 16 + 3));
    fb.copyWithin({0, 0, 10, 10}, 5, 15); // clamped at the edges, never outside
    EXPECT_EQ(fb.rgbAt(9, 19), quint32(4 * 16 + 4));
}

TEST(RfbFrameBuffer, StartsBlackAndFillsDarkGrey) {
    RfbFrameBuffer fb(4, 2);
    ASSERT_EQ(fb.pixels().size(), 32u);
    for (auto byte : fb.pixels())
        EXPECT_EQ(byte, 0);
    fb.fillRgb();
    for (std::size_t i = 0; i < 32; i += 4) {
        EXPECT_EQ(fb.pixels()[i], 16);
        EXPECT_EQ(fb.pixels()[i + 1], 16);
        EXPECT_EQ(fb.pixels()[i + 2], 16);
        EXPECT_EQ(fb.pixels()[i + 3], 255);
    }
    EXPECT_EQ(fb.version(), 1);
    EXPECT_EQ(fb.rgbAt(3, 1), 0x101010u);
    EXPECT_EQ(fb.damage(), RfbRect(0, 0, 4, 2));
}

} // namespace
