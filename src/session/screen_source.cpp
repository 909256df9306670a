#include "session/screen_source.h"

#include "native/vesk_bridge.h"

#include "json/fields.h"
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

std::uint32_t wordAt(const std::uint8_t* row, int x) {
    std::uint32_t word;
    std::memcpy(&word, row + std::size_t(x) * 4, 4);
    return word;
}

} // namespace

ScreenSource::ScreenSource(VeskBridge& bridge, int fps, Say say, const Clock& clock)
    : _bridge(bridge), _fps(fps), _say(std::move(say)), _clock(clock) {}

Json ScreenSource::start() {
    Json info = _bridge.captureStart();
    const qint64 width = fields::whole(info, "width").value_or(0);
    const qint64 height = fields::whole(info, "height").value_or(0);
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw VeskBridgeException(QStringLiteral("capture_failed"),
                                  QStringLiteral("the screen reported %1x%2").arg(width).arg(height));
    _frameBuffer = std::make_shared<RfbFrameBuffer>(int(width), int(height));
    _previous.assign(std::size_t(width) * std::size_t(height) * 4, 0);
    _fullFrame = true;
    _followsReports = true;
    _idleFrames = 0;
    _lastGrab.reset();
    _lastLook.reset();
    _drawingSince.reset();
    _due = {};
    _running = true;
    _stopSignal = OneShot();
    ++_generation;
    const bool noInput = fields::isFalse(info, "can_inject");
    say(QStringLiteral("sharing %1x%2 through the ").arg(width).arg(height) +
        fields::asText(info, "backend").value_or(QString()) + QStringLiteral(" backend") +
        (noInput ? QStringLiteral(", but this seat will not accept injected input") : QString()));
    return info;
}

std::shared_ptr<RfbFrameBuffer> ScreenSource::frameBuffer() const {
    if (!_frameBuffer)
        throw StateError(QStringLiteral("ScreenSource.start has not run, so there is no screen to serve"));
    return _frameBuffer;
}

std::optional<RfbRect> ScreenSource::pumpOnce() {
    if (!_frameBuffer || _previous.empty()) return std::nullopt;
    return grab(!_fullFrame && _followsReports ? lookAtDrawing() : Drawn{});
}

std::optional<RfbRect> ScreenSource::grab(const Drawn& look) {
    if (look.reported && !look.area) {
        ++_idleFrames;
        return std::nullopt;
    }
    const std::optional<RfbRect> drawn = look.reported ? look.area : std::nullopt;
    VeskFrame frame;
    try {
        frame = _bridge.captureFrame();
    } catch (const VeskBridgeException& e) {
        fail(QStringLiteral("grab: ") + e.detail());
        return std::nullopt;
    }
    if (frame.status != VeskFrameStatus::Ok) {
        QString lastError;
        try {
            lastError = _bridge.captureLastError();
        } catch (const VeskBridgeException&) {
        }
        fail(QStringLiteral("grab: ") + VeskFrameStatus::name(frame.status) + QStringLiteral(": ") +
             lastError);
        return std::nullopt;
    }
    if (frame.width < 1 || frame.height < 1) {
        fail(QStringLiteral("grab: the screen reported %1x%2").arg(frame.width).arg(frame.height));
        return std::nullopt;
    }
    if (frame.width != _frameBuffer->width() || frame.height != _frameBuffer->height()) {
        _frameBuffer->resize(frame.width, frame.height);
        // The old copy goes first, so that a resize never holds two.
        std::vector<std::uint8_t>().swap(_previous);
        _previous.assign(std::size_t(frame.width) * std::size_t(frame.height) * 4, 0);
        _fullFrame = true;
    }
    if (qint64(frame.bytes) != qint64(_previous.size()) || !frame.pixels) {
        fail(QStringLiteral("grab: %1 bytes for a %2 byte screen").arg(frame.bytes).arg(_previous.size()));
        return std::nullopt;
    }
    const RfbRect whole{0, 0, _frameBuffer->width(), _frameBuffer->height()};
    if (_fullFrame) {
        _fullFrame = false;
        std::memcpy(_frameBuffer->pixels().data(), frame.pixels, _previous.size());
        std::memcpy(_previous.data(), frame.pixels, _previous.size());
        _frameBuffer->markDirty(whole);
        _idleFrames = 0;
        return whole;
    }
    const std::optional<RfbRect> changed =
        diff(frame.pixels, drawn ? drawn->clampTo(whole.w, whole.h) : whole);
    if (!changed) {
        ++_idleFrames;
        return std::nullopt;
    }
    _idleFrames = 0;
    _frameBuffer->markDirty(*changed);
    return changed;
}

ScreenSource::Drawn ScreenSource::lookAtDrawing() {
    Json look;
    try {
        look = _bridge.captureDamage();
    } catch (const VeskBridgeException&) {
        // A core without reports, or one that failed to read them: whole frames are compared.
        _followsReports = false;
        return {};
    }
    if (!fields::isTrue(look, "reports")) {
        _followsReports = false;
        return {};
    }
    Drawn drawn{true, std::nullopt, fields::isTrue(look, "quiet")};
    if (fields::isTrue(look, "changed")) {
        drawn.area = RfbRect{
            int(fields::whole(look, "x").value_or(0)), int(fields::whole(look, "y").value_or(0)),
            int(fields::whole(look, "width").value_or(0)), int(fields::whole(look, "height").value_or(0))};
    }
    return drawn;
}

// Rows are compared first, which is the quick path for the many that did not change; only a row that did
// is searched word by word for its first and last changed pixel. Only the area that can have changed is
// compared and copied: the whole frame, or what the screen reported drawn.
std::optional<RfbRect> ScreenSource::diff(const std::uint8_t* frame, RfbRect area) {
    if (area.isEmpty()) return std::nullopt;
    const std::size_t stride = std::size_t(_frameBuffer->width()) * 4;
    const std::size_t offset = std::size_t(area.x) * 4;
    const std::size_t span = std::size_t(area.w) * 4;
    std::uint8_t* shown = _frameBuffer->pixels().data();
    int left = area.x + area.w, right = -1, top = -1, bottom = -1;
    for (int y = area.y; y < area.y + area.h; ++y) {
        const std::uint8_t* now = frame + y * stride + offset;
        std::uint8_t* before = _previous.data() + y * stride + offset;
        if (std::memcmp(now, before, span) == 0) continue;
        int first = 0;
        while (wordAt(now, first) == wordAt(before, first))
            ++first;
        int last = area.w - 1;
        while (wordAt(now, last) == wordAt(before, last))
            --last;
        std::memcpy(shown + y * stride + offset, now, span);
        std::memcpy(before, now, span);
        left = std::min(left, area.x + first);
        right = std::max(right, area.x + last);
        if (top < 0) top = y;
        bottom = y;
    }
    if (top < 0) return std::nullopt;
    return RfbRect{left, top, right - left + 1, bottom - top + 1};
}

void ScreenSource::fail(const QString& text) {
    if (_lastFailure == text) return;
    _lastFailure = text;
    say(text);
}

void ScreenSource::say(const QString& text) const {
    if (_say) _say(text);
}

std::chrono::milliseconds ScreenSource::pauseAfter(int fps, int idleFrames, bool marked) {
    const std::chrono::milliseconds interval(std::max(1, 1000 / std::max(1, fps)));
    // A screen that changes at a third of the rate or faster leaves up to two unchanged grabs between its
    // changes; slowing down then would lose every other change.
    const int slowing = idleFrames - kSteadyGrabs;
    if (marked || slowing <= 0) return interval;
    return std::min(interval * (1 << std::min(slowing, 4)), kLongestPause);
}

std::chrono::milliseconds ScreenSource::turn() {
    if (!_running) return std::chrono::milliseconds(0);
    const auto now = _clock.now();
    if (_followsReports && !_fullFrame) {
        const Drawn look = lookAtDrawing();
        if (look.reported) return followReports(now, look);
    }
    // The pause runs from the start of the grab, so that the grabs keep the rate asked for rather than
    // that rate slowed by the time each grab takes.
    const bool marked = grab(Drawn{}).has_value();
    _lastGrab = now;
    _due = now + pauseAfter(_fps, _idleFrames, marked);
    return waitUntil(_due);
}

// A grab in the middle of a client's drawing would send half of it; the reports pause once it is done. A
// busy screen is looked at a few times an interval, so that a change is grabbed soon after its drawing
// rather than at the next interval; the cap only spaces the grabs.
std::chrono::milliseconds ScreenSource::followReports(Clock::Instant now, const Drawn& look) {
    const auto interval = pauseAfter(_fps, 0, true);
    const auto lookStep = std::max(kSettleStep, interval / 4);
    const auto lookedBefore = _lastLook.value_or(now);
    _lastLook = now;
    if (look.area) {
        // The drawing began after the look before, which saw none of it (at most a look step ago).
        if (!_drawingSince) _drawingSince = std::max(lookedBefore, now - lookStep);
        const auto latest = *_drawingSince + interval;
        if (!look.quiet && now < latest) return std::min(kSettleStep, waitUntil(latest));
        if (_lastGrab && now < *_lastGrab + interval) return waitUntil(*_lastGrab + interval);
        _drawingSince.reset();
        _lastGrab = now;
        const bool marked = grab(look).has_value();
        _due = now + pauseAfter(_fps, _idleFrames, marked);
    } else if (now >= _due) {
        // An interval with nothing drawn counts as an unchanged grab.
        ++_idleFrames;
        _due = now + pauseAfter(_fps, _idleFrames, false);
    }
    // An idle screen is looked at only when its pause is over, so that it costs nothing but the wait.
    return waitUntil(_idleFrames > kSteadyGrabs ? _due : std::min(now + lookStep, _due));
}

std::chrono::milliseconds ScreenSource::waitUntil(Clock::Instant instant) const {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(instant - _clock.now()));
}

QCoro::Task<> ScreenSource::run() {
    const int generation = _generation;
    while (_running && generation == _generation)
        co_await pause(turn(), _stopSignal);
}

void ScreenSource::handleInput(const RfbInput& input) {
    if (!_running) return;
    try {
        if (const auto* pointer = std::get_if<RfbPointer>(&input))
            _bridge.capturePointer(pointer->x, pointer->y, pointer->buttons);
        else if (const auto* key = std::get_if<RfbKey>(&input))
            _bridge.captureKey(int(key->keysym), key->down);
        ++_inputEvents;
    } catch (const VeskBridgeException& e) {
        fail(QStringLiteral("input: ") + e.detail());
    }
}

void ScreenSource::release() {
    if (!_running) return;
    try {
        const Json answer = _bridge.captureRelease();
        if (const qint64 released = fields::integer(answer, "released").value_or(0); released > 0)
            say(QStringLiteral("released %1 key(s) and button(s) the viewer was holding").arg(released));
    } catch (const VeskBridgeException& e) {
        fail(QStringLiteral("release: ") + e.detail());
    }
}

void ScreenSource::stop() {
    if (!_running) return;
    release();
    _running = false;
    _stopSignal.fire();
    try {
        _bridge.captureStop();
    } catch (const VeskBridgeException& e) {
        fail(QStringLiteral("stop: ") + e.detail());
    }
    std::vector<std::uint8_t>().swap(_previous);
}

} // namespace vesk
