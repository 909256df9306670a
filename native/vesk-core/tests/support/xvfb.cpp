#include "xvfb.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {
namespace {

// Reads the display number that Xvfb writes, one line, within the deadline.
std::string read_display_number(int fd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw std::runtime_error("Xvfb did not report its display in time");
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[32];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("Xvfb ended before it reported its display");
        line.append(chunk, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

} // namespace

Xvfb::Xvfb(int width, int height, int depth, const std::vector<std::string>& extra) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x" +
                                         std::to_string(depth),
                                     // No reset when the last client leaves: a test connecting just
                                     // then would find no server.
                                     "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Started by hand rather than spawned, so that the child can ask for SIGTERM when this thread ends:
    // a test that crashes then takes its server with it.
    const pid_t parent = ::getpid();
    _pid = ::fork();
    if (_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127); // the parent is gone already
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(fds[0]);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    const int forked = errno;
    ::close(fds[1]);
    if (_pid < 0) {
        ::close(fds[0]);
        _pid = -1;
        throw std::runtime_error(std::string("Xvfb could not be started: ") + std::strerror(forked));
    }
    try {
        const std::string number = read_display_number(fds[0]);
        _display = ':';
        _display += number;
    } catch (...) {
        ::close(fds[0]);
        stop();
        throw;
    }
    ::close(fds[0]);
}

Xvfb::~Xvfb() {
    stop();
}

void Xvfb::stop() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
}

} // namespace vesk::test
