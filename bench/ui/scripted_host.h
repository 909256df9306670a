// A host for the benchmarks on threads of its own, so that its work does not share the event loop of the
// viewer being measured: it listens on 127.0.0.1, speaks the host's side of the handshake, then sends
// the given updates in turn at a fixed rate whatever the viewer asks, and notes when each pointer event
// of the viewer arrives.
#pragma once

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::bench {

class ScriptedHost {
public:
    using Clock = std::chrono::steady_clock;

    // updates: whole FramebufferUpdate messages for a picture of width x height.
    ScriptedHost(int width, int height, std::vector<QByteArray> updates, double perSecond);
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    quint16 port() const { return _port; }
    std::vector<Clock::time_point> pointerArrivals() const;

private:
    void serve();
    void readLoop();
    bool handshake();

    int _width;
    int _height;
    std::vector<QByteArray> _updates;
    std::chrono::nanoseconds _interval;
    int _listener = -1;
    std::atomic<int> _connection = -1;
    quint16 _port = 0;
    std::atomic<bool> _stop = false;
    mutable std::mutex _mutex;
    std::vector<Clock::time_point> _arrivals;
    std::thread _writer;
    std::thread _reader;
};

} // namespace vesk::bench
