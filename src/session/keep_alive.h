// TCP keep-alive on every session socket, so that a peer that goes silent or vanishes without closing
// (a cable pulled, a machine switched off) is noticed: the socket then fails with the system's time-out,
// which ends the inbox and so the session, with that text in its end reason.
#pragma once

#include <QAbstractSocket>
#include <chrono>
#include <cstdint>

namespace vesk {

struct KeepAliveTiming {
    // Silence on the connection before the first probe, and between probes.
    std::chrono::seconds idle{10};
    std::chrono::seconds interval{5};
    // Unanswered probes that end the connection (where the system lets the count be set).
    int probes = 4;
    // How long sent data may stay unacknowledged before the connection ends: keep-alive alone never fires
    // while the host has updates on their way to a viewer that is gone.
    std::chrono::seconds unacknowledged{30};
};

// About 30 s from the last sign of life to the end of the connection.
inline constexpr KeepAliveTiming kSessionKeepAlive{};

// Switches keep-alive on for a connected socket with the session timing; false when the system refused
// one of the options (the connection then works as before, it only notices a vanished peer later).
bool enableKeepAlive(QAbstractSocket& socket, const KeepAliveTiming& timing = kSessionKeepAlive);

namespace detail {
// The platform's half: the options on the socket descriptor itself.
bool tuneKeepAlive(std::intptr_t descriptor, const KeepAliveTiming& timing);
} // namespace detail

} // namespace vesk
