// How long a session's road waits at each of its steps. The defaults are the product's values; tests
// hand in shorter ones, as they do ApiTimeouts for the HTTP calls.
#pragma once

#include <QString>
#include <chrono>

namespace vesk {

// How one side of a session judges the other while the protocol runs, the same on both sides: at each
// look, a peer silent for its longest silence is gone, and this side speaks when the next look would find
// it quiet for its own longest quiet.
struct Liveness {
    // How often this side looks.
    std::chrono::milliseconds look;
    // The longest this side itself stays quiet.
    std::chrono::milliseconds ownLongestQuiet;
    // How long the other side may be silent before it counts as gone.
    std::chrono::milliseconds peerLongestSilence;
};

struct SessionIntervals {
    // Host: each wait for the next direct connection. However many visitors come, the window ends
    // directWindow + firstLine after it opened.
    std::chrono::milliseconds directWindow{20000};
    // Host: a visitor's first line, direct or through the relay; and, once its first bytes began the visit
    // line, the rest of it, which a viewer writes at once.
    std::chrono::milliseconds firstLine{10000};
    std::chrono::milliseconds visitLineRest{2000};
    // Viewer: the host's answer to the session ticket.
    std::chrono::milliseconds greeting{8000};
    // Each line of the relay dialogue (a WAIT line starts a fresh one).
    std::chrono::milliseconds viewerRelayLine{24000};
    std::chrono::milliseconds hostRelayLine{45000};
    // Opening a TCP connection: the viewer's to a candidate or to the relay, the host's to the relay.
    std::chrono::milliseconds viewerConnect{8000};
    std::chrono::milliseconds hostRelayConnect{10000};
    // Viewer: how long it waits for the host's user to accept, and how often it asks meanwhile.
    std::chrono::milliseconds answerWait{90000};
    std::chrono::milliseconds poll{2000};
    // Both: the traffic report while the protocol runs.
    std::chrono::milliseconds beat{5000};
    // While the protocol runs each side watches the other (see Liveness). The host's watch on the viewer:
    // it looks every viewerCheck; it refreshes a pixel once it has sent nothing for viewerQuiet while the
    // viewer waits for an update (so it stays quiet for at most viewerQuiet + viewerCheck); the viewer
    // counts as gone after viewerSilence without a byte from it. A live viewer is never silent for longer
    // than hostQuiet, so a viewer that vanishes ends the share within viewerSilence + viewerCheck of its
    // last message, on any path.
    std::chrono::milliseconds viewerCheck{5000};
    std::chrono::milliseconds viewerQuiet{15000};
    std::chrono::milliseconds viewerSilence{45000};
    // The viewer's watch on the host: it looks every hostCheck; the host counts as gone after hostSilence
    // without a byte from it; and the viewer itself stays quiet for at most hostQuiet, also in the middle
    // of a long update, by sending its encodings again, which the host reads and which change nothing. A
    // live host is never quiet for longer than viewerQuiet + viewerCheck while the viewer waits for an
    // update.
    std::chrono::milliseconds hostCheck{5000};
    std::chrono::milliseconds hostSilence{45000};
    std::chrono::milliseconds hostQuiet{15000};

    // The host's rule, and the viewer's.
    Liveness hostWatch() const { return {viewerCheck, viewerQuiet + viewerCheck, viewerSilence}; }
    Liveness viewerWatch() const { return {hostCheck, hostQuiet, hostSilence}; }
};

// A length as the road's texts give it: "20s" for whole seconds, else "0.25s".
QString secondsText(std::chrono::milliseconds length);

} // namespace vesk
