// A few threads that convert the rows of a grabbed image together with the grabbing thread, so that a
// large frame is reordered in a fraction of the time one thread needs. Owned by one backend and used
// under the capture lock; its threads never call Xlib.
#pragma once

#include "capture/x11/xlib.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::capture::x11 {

class RowPool {
public:
    // A pool with up to `helpers` threads of its own; with none started it converts on the caller alone.
    explicit RowPool(unsigned helpers);
    ~RowPool();
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    // Converts rows 0..height-1 of image into out and returns when every row is done.
    void convert(XImage* image, const Visual* visual, int32_t width, int32_t height, uint8_t* out);

private:
    struct Job {
        XImage* image = nullptr;
        const Visual* visual = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        uint8_t* out = nullptr;
    };
    void run(unsigned slice);
    void convert_slice(const Job& job, unsigned slice) const;

    std::mutex _lock;
    std::condition_variable _wake; // for the helpers: a new job, or stop
    std::condition_variable _done; // for the caller: a helper finished its slice
    Job _job;
    uint64_t _generation = 0; // counts jobs, so that each helper takes each job once
    unsigned _pending = 0;    // helpers still at work on the current job
    bool _stop = false;
    std::vector<std::thread> _threads;
};

} // namespace vesk::capture::x11
