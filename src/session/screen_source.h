// Feeds the host's shared frame buffer from the native screen capture and injects the viewer's input.
// It owns the frame buffer (shared with the protocol host, which borrows it) and a copy of the last frame;
// the bridge and the clock belong to the caller and outlive it. One host session owns one screen source and
// keeps it until its grab loop (run) has completed. Runs on the application's event loop; every native call
// is synchronous, so a grab never overlaps the protocol host's sending.
#pragma once

#include "async/clock.h"
#include "async/one_shot.h"
#include "async/vesk_error.h"
#include "rfb/frame_buffer.h"
#include "rfb/rfb_wire.h"
#include "session/peer_link.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace vesk {

class VeskBridge;

// An operation called in a state that does not allow it.
class StateError : public VeskError {
public:
    using VeskError::VeskError;
};

class ScreenSource {
public:
    // Idle grabs come at least this often, whatever the frame rate.
    static constexpr std::chrono::milliseconds kLongestPause{250};
    // Unchanged grabs in a row that keep the frame interval before the pause starts to grow.
    static constexpr int kSteadyGrabs = 3;
    // Where the screen reports its drawing: a report this recent means a client may be drawing still.
    static constexpr std::chrono::milliseconds kSettleStep{2};

    ScreenSource(VeskBridge& bridge, int fps, Say say, const Clock& clock = systemClock());
    ScreenSource(const ScreenSource&) = delete;
    ScreenSource& operator=(const ScreenSource&) = delete;

    // Starts the capture and makes a frame buffer of the screen's size; gives capture.start's answer.
    // Raises VeskBridgeException, "capture_failed" when the screen reports no size.
    nlohmann::ordered_json start();
    // Raises StateError before start.
    std::shared_ptr<RfbFrameBuffer> frameBuffer() const;
    // One grab: copies the rows that changed and marks their bounding box dirty; that box, or none when
    // nothing changed or the grab failed (said once per distinct failure). Where the screen reports what
    // was drawn, only that area is compared, and nothing is grabbed while nothing was drawn.
    std::optional<RfbRect> pumpOnce();
    // One turn of the grab loop at the clock's time: looks at what the screen reports drawn, grabs when it
    // is time; the wait before the next turn. Without reports it grabs and waits pauseAfter from the grab's
    // start. With them, while the screen is busy it looks every quarter interval (at least kSettleStep),
    // then every kSettleStep while a drawing goes on, and grabs once the reports have paused, or one
    // interval after the drawing began; never two grabs closer than one interval. Past kSteadyGrabs
    // intervals with nothing drawn it looks only when pauseAfter has passed.
    std::chrono::milliseconds turn();
    // Turns, and waits between them, until the source is stopped.
    QCoro::Task<> run();
    // Injects one viewer event while running; a failure is said and the event dropped.
    void handleInput(const RfbInput& input);
    // Lets go of every key and button the viewer still holds, while running (said when it held any).
    void release();
    // Ends the loop, releases what the viewer still holds, stops the capture; only the first call after a
    // start acts.
    void stop();

    // The pause after a grab, counted from its start: the frame interval (1000 / fps, at least 1 ms); past
    // kSteadyGrabs unchanged grabs in a row, doubled for each further one up to 16 times but at most
    // kLongestPause, while the grab marked nothing.
    static std::chrono::milliseconds pauseAfter(int fps, int idleFrames, bool marked);

    int fps() const { return _fps; }
    bool running() const { return _running; }
    int idleFrames() const { return _idleFrames; }
    qint64 inputEvents() const { return _inputEvents; }

private:
    // What the screen reported drawn since the last grab.
    struct Drawn {
        bool reported = false; // false: the screen reports nothing, so whole frames are compared
        std::optional<RfbRect> area;
        bool quiet = false; // no report since the look before
    };
    Drawn lookAtDrawing();
    // pumpOnce after its look.
    std::optional<RfbRect> grab(const Drawn& drawn);
    // turn, where the screen reports its drawing.
    std::chrono::milliseconds followReports(Clock::Instant now, const Drawn& look);
    std::chrono::milliseconds waitUntil(Clock::Instant instant) const;
    std::optional<RfbRect> diff(const std::uint8_t* frame, RfbRect area);
    void fail(const QString& text);
    void say(const QString& text) const;

    VeskBridge& _bridge;
    int _fps;
    Say _say;
    const Clock& _clock;
    std::shared_ptr<RfbFrameBuffer> _frameBuffer;
    std::vector<std::uint8_t> _previous;
    bool _running = false;
    bool _fullFrame = true;
    bool _followsReports = true; // until the core answers that its screen reports nothing
    int _idleFrames = 0;
    std::optional<Clock::Instant> _lastGrab; // its start
    std::optional<Clock::Instant> _lastLook;
    std::optional<Clock::Instant> _drawingSince; // a drawing not grabbed yet began about then
    Clock::Instant _due; // the next grab, or with reports the next look that counts an unchanged interval
    qint64 _inputEvents = 0;
    std::optional<QString> _lastFailure;
    OneShot _stopSignal;
    int _generation = 0; // a loop of an earlier start ends even if the source was started again meanwhile
};

} // namespace vesk
