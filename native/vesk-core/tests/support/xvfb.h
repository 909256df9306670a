// An X server of a test program's own: Xvfb on a display number it picks itself, stopped with the
// object, and sent SIGTERM when the thread that started it ends, so that a test that crashes leaves no
// server behind. Linux only; start it from a thread that lives as long as the object.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vesk::test {

class Xvfb {
public:
    // A screen of width x height at the given depth; further arguments go to Xvfb as they are.
    // Throws when the server does not come up within a few seconds.
    Xvfb(int width, int height, int depth = 24, const std::vector<std::string>& extra = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":<n>", the name to give XOpenDisplay or DISPLAY.
    const std::string& display() const { return _display; }
    pid_t pid() const { return _pid; }

    // Ends the server now (and waits for it), for tests of a display that goes away.
    void stop();

private:
    pid_t _pid = -1;
    std::string _display;
};

} // namespace vesk::test
