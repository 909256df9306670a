// The process's umask set for the life of an object (say the group umask 002 of systems that give every
// user a group of their own), for the core's tests and the application's alike.
#pragma once

#if !defined(_WIN32)
#include <sys/stat.h>

namespace vesk::test {

// Sets the umask and puts back the one before.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : _saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(_saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t _saved;
};

} // namespace vesk::test
#endif
