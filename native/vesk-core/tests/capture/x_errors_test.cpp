// The core's X error handlers beside those of other libraries in the same process: errors on displays
// the core watches are counted in their trap, all others reach the handlers that were there before,
// also when another library chains a handler of its own in between two watches.
#include "xvfb.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

// After the test framework: Xlib's macros (None, Bool) would rename parts of it.
#include "capture/x11/x_errors.h"

namespace {

using vesk::capture::x11::ErrorTrap;
using vesk::test::Xvfb;

// The program's own handlers, installed before the core's first watch.
struct Seen {
    int protocol = 0;
    int io = 0;
};
Seen& program() {
    static Seen seen;
    return seen;
}
int program_error(Display*, XErrorEvent*) {
    ++program().protocol;
    return 0;
}
int program_io_error(Display*) {
    ++program().io;
    return 0;
}

// Another library's handlers, which pass every error on to the handler they replaced. One that comes
// back to them while they are still running has gone round a loop; they stop it there.
struct Chained {
    XErrorHandler next = nullptr;
    XIOErrorHandler next_io = nullptr;
    int calls = 0;
    int depth = 0;
    bool looped = false;
};
Chained& chained() {
    static Chained c;
    return c;
}
int chained_error(Display* display, XErrorEvent* event) {
    Chained& c = chained();
    ++c.calls;
    if (c.depth > 0) {
        c.looped = true;
        return 0;
    }
    ++c.depth;
    const int result = c.next ? c.next(display, event) : 0;
    --c.depth;
    return result;
}
int chained_io_error(Display* display) {
    Chained& c = chained();
    ++c.calls;
    if (c.depth > 0) {
        c.looped = true;
        return 0;
    }
    ++c.depth;
    const int result = c.next_io ? c.next_io(display) : 0;
    --c.depth;
    return result;
}

// A request that the server refuses with BadPixmap.
void provoke_error(Display* display) {
    XFreePixmap(display, 1);
    XSync(display, False);
}

Display* connect_to(const Xvfb& server) {
    Display* display = XOpenDisplay(server.display().c_str());
    if (!display) throw std::runtime_error("cannot open " + server.display());
    return display;
}

TEST(XErrors, AHandlerChainedBetweenTwoWatchesIsPassedOnceAndBack) {
    Xvfb server(64, 48);
    XSetErrorHandler(program_error);
    XSetIOErrorHandler(program_io_error);

    ErrorTrap first_trap, second_trap;
    Display* first = connect_to(server);
    vesk::capture::x11::watch(first, &first_trap);
    chained().next = XSetErrorHandler(chained_error);
    chained().next_io = XSetIOErrorHandler(chained_io_error);
    Display* second = connect_to(server);
    vesk::capture::x11::watch(second, &second_trap);

    // A display nobody watches: its error goes through the other library's handler and ours to the
    // program's own, once.
    Display* other = connect_to(server);
    provoke_error(other);
    EXPECT_EQ(chained().calls, 1);
    EXPECT_FALSE(chained().looped);
    EXPECT_EQ(program().protocol, 1);

    // Watched displays still count their own errors, whoever stands in front of the core's handler.
    provoke_error(first);
    provoke_error(second);
    EXPECT_EQ(first_trap.count, 1u);
    EXPECT_EQ(second_trap.count, 1u);
    EXPECT_EQ(program().protocol, 1);
    EXPECT_FALSE(chained().looped);

    // A broken connection takes the same road.
    chained().calls = 0;
    auto doomed_server = std::make_unique<Xvfb>(32, 32);
    Display* doomed = connect_to(*doomed_server);
    XSetIOErrorExitHandler(
        doomed, [](Display*, void*) {}, nullptr);
    doomed_server->stop();
    XSync(doomed, False);
    EXPECT_EQ(chained().calls, 1);
    EXPECT_FALSE(chained().looped);
    EXPECT_EQ(program().io, 1);
    EXPECT_FALSE(first_trap.lost);

    XSetErrorHandler(chained().next);
    XSetIOErrorHandler(chained().next_io);
    XCloseDisplay(doomed);
    XCloseDisplay(other);
    for (auto [display, trap] : {std::pair{first, &first_trap}, std::pair{second, &second_trap}}) {
        XCloseDisplay(display);
        vesk::capture::x11::unwatch(display, trap);
    }
}

} // namespace
