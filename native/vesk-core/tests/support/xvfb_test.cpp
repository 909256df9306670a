// The tests' own X server goes away with a test program that crashes instead of running on for ever.
#include "xvfb.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Whether the process, once our child, has ended within the deadline; reaps it if so.
bool ended(pid_t pid, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Xvfb, ACrashedTestTakesItsServerWithIt) {
    // Orphans of the program that crashes come to this process, which can then see them end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // The test program: starts its server, says which process it is, and dies without cleaning up.
        ::close(fds[0]);
        auto* server = new vesk::test::Xvfb(32, 32);
        const pid_t pid = server->pid();
        if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
        ::raise(SIGKILL);
    }
    ::close(fds[1]);
    pid_t server = -1;
    const bool told = ::read(fds[0], &server, sizeof server) == sizeof server;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(told) << "the program never started its server";

    const bool gone = ended(server, std::chrono::seconds(10));
    if (!gone) {
        ::kill(server, SIGKILL);
        ended(server, std::chrono::seconds(10));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(gone) << "Xvfb outlived the program that started it";
}

} // namespace
