// A fake engine embedding for the window code's tests: it makes a plain child window as its view,
// answers the DPI it is told, and records what the window code asks of it.
#pragma once

#include "engine/embedding.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace fake {

struct Embedding {
    UINT dpi = 96;
    bool noEngine = false;
    bool noView = false;
    // A message the view controller handles, and its result.
    std::optional<std::pair<UINT, LRESULT>> handles;

    // What happened.
    int controllers = 0;
    int liveControllers = 0;
    int width = 0;
    int height = 0;
    int redraws = 0;
    int fontReloads = 0;
    int resyncs = 0;
    std::vector<UINT> offered;
    HWND view = nullptr;
    std::function<void()> nextFrame;
};

// Reset before each test.
Embedding& embedding();
void reset();

} // namespace fake
