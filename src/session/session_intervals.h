// How long a session's road waits at each of its steps. The defaults are the product's values; tests
// hand in shorter ones, as they do ApiTimeouts for the HTTP calls.
#pragma once

#include <QString>
#include <chrono>

namespace vesk {

struct SessionIntervals {
    // Host: each wait for the next direct connection. However many visitors come, the window ends
    // directWindow + firstLine after it opened.
    std::chrono::milliseconds directWindow{20000};
    // Host: a visitor's first line, direct or through the relay.
    std::chrono::milliseconds firstLine{10000};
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
    // Host, while serving: how often it looks for a sign of life from the viewer (a byte from it); after
    // how long without sending anything, while the viewer waits for an update, it refreshes a small part
    // of the picture, so that the viewer's watch hears from it; and after how long without a byte from the
    // viewer the viewer counts as gone and the share ends. A live viewer is never silent for longer than
    // hostQuiet, so a viewer that vanishes ends the share within viewerSilence + viewerCheck of its last
    // message, on any path.
    std::chrono::milliseconds viewerCheck{5000};
    std::chrono::milliseconds viewerQuiet{15000};
    std::chrono::milliseconds viewerSilence{45000};
    // Viewer, while watching: how often it looks for a sign of life from the host (a byte from it); after
    // how long without a byte from the host the host counts as gone and the watch ends; and the longest it
    // stays silent itself, also in the middle of a long update: at the last look before that much time
    // without sending anything, it sends its encodings again, which the host reads and which change
    // nothing. A live host is never quiet for longer than viewerQuiet + viewerCheck while the viewer waits
    // for an update.
    std::chrono::milliseconds hostCheck{5000};
    std::chrono::milliseconds hostSilence{45000};
    std::chrono::milliseconds hostQuiet{15000};
};

// A length as the road's texts give it: "20s" for whole seconds, else "0.25s".
QString secondsText(std::chrono::milliseconds length);

} // namespace vesk
