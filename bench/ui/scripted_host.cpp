/*
 * Runs the scripted host. The constructor binds a listener on a loopback port and starts the
 * writer thread. The writer accepts one connection, does the handshake, starts the reader thread,
 * then sends the updates in turn on a fixed schedule. The reader parses the viewer's messages only
 * far enough to skip them, and stamps each pointer event's arrival under the mutex. The destructor
 * sets the stop flag and shuts the sockets down so that blocked calls return, then joins both
 * threads before closing.
 */
#include "scripted_host.h"

#include "rfb/pixel_format.h"
#include "rfb/rfb_messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::bench {

namespace {

// Loops because send may write only part of the buffer. An error or a closed peer gives false, and
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// A recv of 0 means the peer closed, so the loop returns false rather than spinning.
bool readAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

ScriptedHost::ScriptedHost(int width, int height, std::vector<QByteArray> updates, double perSecond)
    : _width(width), _height(height), _updates(std::move(updates)),
      _interval(std::chrono::nanoseconds(qint64(1e9 / perSecond))) {
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
    // back into address.
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listener, 1) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the scripted host cannot listen");
    _port = ntohs(address.sin_port);
    // The thread starts last, once every field that serve reads is set.
    _writer = std::thread([this] { serve(); });
}

ScriptedHost::~ScriptedHost() {
    // Shutdown comes before close, which wakes the threads blocked in accept, send or recv while
    // the descriptors stay valid until both threads are joined.
    _stop = true;
    ::shutdown(_listener, SHUT_RDWR);
    if (_connection >= 0) ::shutdown(_connection, SHUT_RDWR);
    _writer.join();
    // _reader exists only when the handshake succeeded.
    if (_reader.joinable()) _reader.join();
    if (_connection >= 0) ::close(_connection);
    ::close(_listener);
}

std::vector<ScriptedHost::Clock::time_point> ScriptedHost::pointerArrivals() const {
    std::lock_guard lock(_mutex);
    return _arrivals;
}

bool ScriptedHost::handshake() {
    auto send = [this](const QByteArray& bytes) {
        return sendAll(_connection, bytes.constData(), std::size_t(bytes.size()));
    };
    // The viewer's answers are read only to keep the stream in step; their contents are not
    // checked.
    char version[12];
    if (!send(rfbVersion()) || !readAll(_connection, version, 12)) return false;
    char choice[4];
    if (!send(rfbBytes(RfbSecurityTypes{QByteArray(1, char(RfbSecurityTypes::none))})) ||
        !readAll(_connection, choice, 4))
        return false;
    char shared;
    if (!send(rfbBytes(RfbSecurityResult{0})) || !readAll(_connection, &shared, 1)) return false;
    return send(rfbBytes(RfbServerInit{_width, _height, PixelFormat::standard(), QStringLiteral("bench")}));
}

void ScriptedHost::serve() {
    _connection = ::accept(_listener, nullptr, nullptr);
    if (_connection < 0 || _stop) return;
    const int on = 1;
    ::setsockopt(_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!handshake()) return;
    _reader = std::thread([this] { readLoop(); });
    // Deadlines step from the first send rather than from now. At 45 per second the nth update is
    // due n × 22.2 ms after the first, and a late send is followed by a sleep that returns at
    // once.
    auto next = Clock::now();
    for (std::size_t i = 0; !_stop; ++i) {
        const QByteArray& update = _updates[i % _updates.size()];
        if (!sendAll(_connection, update.constData(), std::size_t(update.size()))) return;
        next += _interval;
        std::this_thread::sleep_until(next);
    }
}

// The viewer's messages: SetEncodings, update requests, keys and pointer events.
void ScriptedHost::readLoop() {
    while (!_stop) {
        char type;
        if (!readAll(_connection, &type, 1)) return;
        char rest[16];
        switch (RfbClientMessage(type)) {
        case RfbClientMessage::setEncodings: { // 1 padding, U16 count, count encodings
            if (!readAll(_connection, rest, 3)) return;
            // The count is big-endian in bytes 1 and 2; byte 0 is padding.
            const int count = (quint8(rest[1]) << 8) | quint8(rest[2]);
            for (int i = 0; i < count; ++i)
                if (!readAll(_connection, rest, 4)) return;
            break;
        }
        case RfbClientMessage::updateRequest:
            if (!readAll(_connection, rest, RfbUpdateRequest::kBody)) return;
            break;
        case RfbClientMessage::keyEvent:
            if (!readAll(_connection, rest, RfbKeyEvent::kBody)) return;
            break;
        case RfbClientMessage::pointerEvent: {
            if (!readAll(_connection, rest, RfbPointerEvent::kBody)) return;
            std::lock_guard lock(_mutex);
            _arrivals.push_back(Clock::now());
            break;
        }
        // An unknown type ends reading, since its length cannot be told.
        default:
            return;
        }
    }
}

} // namespace vesk::bench
