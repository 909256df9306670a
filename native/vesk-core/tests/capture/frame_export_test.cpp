// The frame export over a backend of the test's own, whose desktop can be of any size: frames too large
// for the record's 32-bit byte count are refused before anything is copied.
#include "capture/frame_export.h"
#include "capture/slot.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace vesk::capture {

// A desktop of any size whose grab only records what it was offered: it never writes a pixel, so the
// buffer a test hands over may be far smaller than the length it claims.
struct Backend {
    int32_t width = 0;
    int32_t height = 0;
    size_t offered = 0;
    bool copied = false;
};

void free_backend(Backend* backend) {
    delete backend;
}

Result<GrabOutcome> grab_frame(Backend& b, uint8_t*, size_t length) {
    b.offered = length;
    const uint64_t needed = uint64_t(b.width) * uint64_t(b.height) * 4;
    b.copied = length >= needed;
    return GrabOutcome{b.copied, b.width, b.height, needed};
}

} // namespace vesk::capture

namespace vesk::test {
namespace {

class FrameExport : public ::testing::Test {
protected:
    void TearDown() override {
        std::lock_guard guard(capture::capture_slot().lock);
        capture::capture_slot().backend.reset();
        capture::take_last_error();
    }

    capture::Backend& start(int32_t width, int32_t height) {
        auto* backend = new capture::Backend{width, height};
        std::lock_guard guard(capture::capture_slot().lock);
        capture::capture_slot().backend.reset(backend);
        return *backend;
    }
};

TEST_F(FrameExport, FramesOfTwoGibibytesOrMoreAreRefusedWithoutACopy) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t width, height;
        uint64_t length;
        int64_t result;
        VeskFrameInfo info;
    };
    const Case cases[] = {
        // The largest frame the record can count, and one of just under 2 GiB that is too small.
        {536870911, 1, 2147483644, 2147483644, {VESK_FRAME_OK, 536870911, 1, 2147483644}},
        {23170, 23170, 64, VESK_FRAME_TOO_SMALL, {VESK_FRAME_TOO_SMALL, 23170, 23170, 2147395600}},
        // Exactly 2 GiB, with a buffer that would hold it and with one that would not.
        {16384, 32768, uint64_t(1) << 31, VESK_FRAME_FAILED, {VESK_FRAME_FAILED, 0, 0, 0}},
        {16384, 32768, 64, VESK_FRAME_FAILED, {VESK_FRAME_FAILED, 0, 0, 0}},
        // 16 GiB, whose count would wrap to 0.
        {65536, 65536, uint64_t(1) << 40, VESK_FRAME_FAILED, {VESK_FRAME_FAILED, 0, 0, 0}},
    };
    uint8_t buffer[64] = {};
    for (const Case& c : cases) {
        if (c.length > std::numeric_limits<size_t>::max()) continue;
        capture::Backend& backend = start(c.width, c.height);
        VeskFrameInfo info{9, 9, 9, 9};
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(capture_frame(buffer, size_t(c.length), &info), c.result) << what;
        EXPECT_EQ(info.status, c.info.status) << what;
        EXPECT_EQ(info.width, c.info.width) << what;
        EXPECT_EQ(info.height, c.info.height) << what;
        EXPECT_EQ(info.byte_count, c.info.byte_count) << what;
        EXPECT_LE(int64_t(backend.offered), kMax) << what;
        EXPECT_EQ(backend.copied, c.result > 0) << what;

        const uint64_t bytes = uint64_t(c.width) * uint64_t(c.height) * 4;
        EXPECT_EQ(capture::take_last_error(),
                  c.result == VESK_FRAME_FAILED
                      ? "the desktop is " + what + " pixels: a frame of it takes " + std::to_string(bytes) +
                            " bytes, more than the 2147483647 that vesk_capture_frame can report"
                      : "")
            << what;
    }
}

} // namespace
} // namespace vesk::test
