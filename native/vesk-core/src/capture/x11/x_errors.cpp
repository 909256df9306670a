#include "capture/x11/x_errors.h"

#include <map>
#include <mutex>

namespace vesk::capture::x11 {
namespace {

// The registry is only looked up under this lock, never held across an Xlib call.
std::mutex& registry_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<Display*, ErrorTrap*>& registry() {
    static auto* watched = new std::map<Display*, ErrorTrap*>;
    return *watched;
}

std::atomic<XErrorHandler> previous_error{nullptr};
std::atomic<XIOErrorHandler> previous_io_error{nullptr};

ErrorTrap* trap_of(Display* display) {
    std::lock_guard lock(registry_lock());
    const auto it = registry().find(display);
    return it == registry().end() ? nullptr : it->second;
}

int on_error(Display* display, XErrorEvent* event) {
    if (ErrorTrap* trap = trap_of(display)) {
        trap->last_code = event->error_code;
        ++trap->count;
        return 0;
    }
    const XErrorHandler previous = previous_error.load();
    return previous ? previous(display, event) : 0;
}

int on_io_error(Display* display) {
    if (ErrorTrap* trap = trap_of(display)) {
        trap->lost = true;
        return 0; // on to the display's exit handler, which returns as well
    }
    const XIOErrorHandler previous = previous_io_error.load();
    return previous ? previous(display) : 0;
}

// Returning leaves the display marked broken: Xlib then fails each further request at once.
void on_io_exit(Display*, void*) {}

void install_handlers() {
    // Once per process: installing again would take a handler that chains back to ours for the one
    // before it, and an error on a display we do not watch would then go round that loop for ever.
    static std::once_flag installed;
    std::call_once(installed, [] {
        previous_error = XSetErrorHandler(on_error);
        previous_io_error = XSetIOErrorHandler(on_io_error);
    });
}

} // namespace

void watch(Display* display, ErrorTrap* trap) {
    {
        std::lock_guard lock(registry_lock());
        registry()[display] = trap;
    }
    install_handlers();
    XSetIOErrorExitHandler(display, on_io_exit, nullptr);
}

void unwatch(Display* display, ErrorTrap* trap) {
    std::lock_guard lock(registry_lock());
    // A closed display's address may already belong to a newer connection with a trap of its own.
    const auto it = registry().find(display);
    if (it != registry().end() && it->second == trap) registry().erase(it);
}

} // namespace vesk::capture::x11
