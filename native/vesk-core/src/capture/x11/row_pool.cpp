#include "capture/x11/row_pool.h"

#include "capture/x11/pixels.h"

#include <system_error>

namespace vesk::capture::x11 {

RowPool::RowPool(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            _threads.emplace_back([this, slice = i + 1] { run(slice); });
        } catch (const std::system_error&) {
            break; // fewer helpers only means slower grabs
        }
    }
}

RowPool::~RowPool() {
    {
        std::lock_guard guard(_lock);
        _stop = true;
    }
    _wake.notify_all();
    for (std::thread& t : _threads)
        t.join();
}

void RowPool::convert_slice(const Job& job, unsigned slice) const {
    const auto slices = static_cast<int64_t>(_threads.size() + 1);
    const auto first = static_cast<int32_t>(job.height * static_cast<int64_t>(slice) / slices);
    const auto end = static_cast<int32_t>(job.height * static_cast<int64_t>(slice + 1) / slices);
    convert_rows(job.image, job.visual, job.width, first, end, job.out);
}

void RowPool::convert(XImage* image, const Visual* visual, int32_t width, int32_t height, uint8_t* out) {
    const Job job{image, visual, width, height, out};
    if (_threads.empty()) {
        convert_slice(job, 0);
        return;
    }
    {
        std::lock_guard guard(_lock);
        _job = job;
        _pending = static_cast<unsigned>(_threads.size());
        ++_generation;
    }
    _wake.notify_all();
    convert_slice(job, 0);
    std::unique_lock guard(_lock);
    _done.wait(guard, [&] { return _pending == 0; });
}

void RowPool::run(unsigned slice) {
    uint64_t seen = 0;
    std::unique_lock guard(_lock);
    for (;;) {
        _wake.wait(guard, [&] { return _stop || _generation != seen; });
        if (_stop) return;
        seen = _generation;
        const Job job = _job;
        guard.unlock();
        convert_slice(job, slice);
        guard.lock();
        if (--_pending == 0) _done.notify_one();
    }
}

} // namespace vesk::capture::x11
