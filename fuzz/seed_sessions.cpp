// Real sessions for the protocol seeds: a host and a viewer of this engine, each on a loopback connection
// of its own, with a relay between the two that records what each side sends. Extra messages that our
// own drivers never send (a bell, cut texts, a colour map, another pixel format) are written into a
// driver's socket between its own writes, so they land whole between its messages.
#include "peer_play.h"
#include "rfb/rfb_host.h"
#include "rfb/rfb_messages.h"
#include "rfb/rfb_socket.h"
#include "rfb/rfb_viewer.h"
#include "rfb/rfb_writer.h"
#include "seeds.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <functional>
#include <memory>

namespace vesk::fuzz {

namespace {

bool waitUntil(const std::function<bool()>& cond) {
    QDeadlineTimer deadline(5000);
    while (!cond() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return cond();
}

// Two connected sockets on 127.0.0.1.
struct Connection {
    Connection() {
        server.listen(QHostAddress::LocalHost);
        dialled->connectToHost(QHostAddress::LocalHost, server.serverPort());
        waitUntil([this] { return server.hasPendingConnections(); });
        accepted.reset(server.nextPendingConnection());
        accepted->setParent(nullptr);
        waitUntil([this] { return dialled->state() == QAbstractSocket::ConnectedState; });
    }
    QTcpServer server;
    std::unique_ptr<QTcpSocket> dialled = std::make_unique<QTcpSocket>();
    std::unique_ptr<QTcpSocket> accepted;
};

// A flat background, two-colour stripes (tiles with subrectangles) and one noisy tile (a raw tile); the
// top-left pixel has the given colour.
void paint(RfbFrameBuffer& picture, quint32 corner, quint32 seed) {
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            quint32 rgb = seed;
            if (x >= 16 && x < 48 && (x / 2 + y) % 3 == 0) rgb = 0xffffff;
            if (x >= 48 && x < 64 && y >= 16 && y < 32)
                rgb = (quint32(x) * 2654435761u ^ quint32(y) * 40503u ^ seed) & 0xffffff;
            if (x == 0 && y == 0) rgb = corner;
            std::uint8_t* p = picture.pixels().data() + (std::size_t(y) * picture.width() + x) * 4;
            p[0] = std::uint8_t(rgb >> 16);
            p[1] = std::uint8_t(rgb >> 8);
            p[2] = std::uint8_t(rgb);
            p[3] = 255;
        }
    picture.markDirty({0, 0, picture.width(), picture.height()});
}

QCoro::Task<> keepEnd(QCoro::Task<QString> run, std::shared_ptr<std::optional<QString>> end) {
    *end = co_await run;
}

// One host and one viewer, talking through the relay.
struct Session {
    explicit Session(int width, int height, quint32 corner = 0x102030)
        : picture(std::make_shared<RfbFrameBuffer>(width, height)),
          host(QStringLiteral("seed desk"), picture, {}, {}) {
        paint(*picture, corner, 0x336699);
        relay(*hostSide.dialled, *viewerSide.accepted, fromHost);
        relay(*viewerSide.accepted, *hostSide.dialled, fromViewer);
        hostSocket = hostSide.accepted.get();
        viewerSocket = viewerSide.dialled.get();
        keepEnd(host.serve(hostSocket, attachInbox(*hostSocket)), hostEnd);
        keepEnd(viewer.start(viewerSocket, attachInbox(*viewerSocket)), viewerEnd);
    }

    bool frames(int n) {
        return waitUntil([&] { return viewer.frames() == n; });
    }
    // Ends the session from the viewer's side and waits until both ends have finished.
    bool close() {
        viewer.close();
        return waitUntil([this] { return hostEnd->has_value() && viewerEnd->has_value(); });
    }

    static void relay(QTcpSocket& from, QTcpSocket& to, QByteArray& record) {
        QObject::connect(&from, &QIODevice::readyRead, &from, [&from, &to, &record] {
            const QByteArray bytes = from.readAll();
            record += bytes;
            to.write(bytes);
        });
        QObject::connect(&from, &QAbstractSocket::disconnected, &to, [&to] { to.disconnectFromHost(); });
    }

    Connection hostSide;   // the host's socket and the relay's end towards it
    Connection viewerSide; // the viewer's socket and the relay's end towards it
    QTcpSocket* hostSocket = nullptr;
    QTcpSocket* viewerSocket = nullptr;
    QByteArray fromHost;
    QByteArray fromViewer;
    std::shared_ptr<RfbFrameBuffer> picture;
    RfbHost host;
    RfbViewer viewer;
    std::shared_ptr<std::optional<QString>> hostEnd = std::make_shared<std::optional<QString>>();
    std::shared_ptr<std::optional<QString>> viewerEnd = std::make_shared<std::optional<QString>>();
};

bool save(const QString& corpus, const char* name, const Session& s, qsizetype hostBytes = -1) {
    if (s.fromHost.size() <= 12 || s.fromViewer.size() <= 12) {
        std::fprintf(stderr, "session %s: nothing was said\n", name);
        return false;
    }
    writeSeed(corpus, "viewer", name, s.fromHost.mid(12, hostBytes < 0 ? -1 : hostBytes - 12));
    writeSeed(corpus, "host", name, s.fromViewer.mid(12));
    return true;
}

// A small picture sent Raw, keys and pointer events, then a small change.
bool smallRaw(const QString& corpus) {
    Session s(24, 12);
    if (!s.frames(1)) return false;
    s.viewer.sendKey({.keysym = 0x61, .down = true});
    s.viewer.sendKey({.keysym = 0x61, .down = false});
    s.viewer.sendPointer({.x = 5, .y = 5, .buttons = 1});
    s.viewer.sendPointer({.x = 7, .y = 6, .buttons = 0});
    s.picture->markDirty({3, 4, 4, 4});
    if (!s.frames(2) || !s.close()) return false;
    return save(corpus, "small-raw", s);
}

// A Hextile picture, a Raw change, then two new sizes (a DesktopSize rectangle before each picture).
bool hextileResize(const QString& corpus) {
    Session s(80, 56);
    if (!s.frames(1)) return false;
    s.viewer.sendKey({.keysym = 0x1000439, .down = true});
    s.viewer.sendKey({.keysym = 0x1000439, .down = false});
    s.picture->markDirty({10, 10, 12, 6});
    if (!s.frames(2)) return false;
    s.picture->resize(20, 12);
    paint(*s.picture, 0x102030, 0x993366);
    if (!s.frames(3)) return false;
    s.picture->resize(70, 64);
    paint(*s.picture, 0x102030, 0x669933);
    if (!s.frames(4) || !s.close()) return false;
    return save(corpus, "hextile-resize", s);
}

// The host's other messages between updates (CopyRect, which this host never sends, among them); the viewer's
// cut text, another list of encodings and, last, a 16-bit pixel format. The update the host then encodes in
// 16 bits goes only into the host's seed (the viewer would read it as 32-bit pixels), so the viewer's seed
// ends before it.
bool extras(const QString& corpus) {
    Session s(24, 16);
    if (!s.frames(1)) return false;
    s.hostSocket->write(rfbBytes(RfbBell{}));
    s.hostSocket->write(rfbBytes(RfbSetColourMapEntries{0, {{0xffff, 0, 0}, {0, 0xffff, 0}}}));
    s.hostSocket->write(rfbBytes(RfbServerCutText{QStringLiteral("from the host")}));
    // An update of one CopyRect: (0, 0) to (8, 4).
    RfbWriter copy;
    RfbFramebufferUpdate{1}.write(copy);
    RfbRectangle{{8, 4, 8, 8}, RfbEncoding::copyRect}.write(copy);
    RfbCopyRect{0, 0}.write(copy);
    s.hostSocket->write(copy.take());
    s.viewerSocket->write(rfbBytes(RfbClientCutText{QStringLiteral("from the viewer")}));
    s.picture->markDirty({0, 0, 8, 8});
    if (!s.frames(3)) return false;
    const qsizetype hostBytes = s.fromHost.size();
    s.viewerSocket->write(rfbBytes(RfbSetEncodings{
        {RfbEncoding::raw, RfbEncoding::copyRect, RfbEncoding::cursor, RfbEncoding::desktopSize}}));
    // 16 bits a pixel: red 5, green 6, blue 5.
    PixelFormat rgb565;
    rgb565.bitsPerPixel = 16;
    rgb565.depth = 16;
    rgb565.redMax = 31;
    rgb565.greenMax = 63;
    rgb565.blueMax = 31;
    rgb565.redShift = 11;
    rgb565.greenShift = 5;
    rgb565.blueShift = 0;
    s.viewerSocket->write(rfbBytes(RfbSetPixelFormat{rgb565}));
    s.viewerSocket->write(rfbBytes(RfbUpdateRequest{false, {0, 0, 24, 16}})); // a whole new picture
    if (!waitUntil([&] { return s.host.framesSent() == 3; }) || !s.close()) return false;
    return save(corpus, "extras", s, hostBytes);
}

// The harnesses' stop signs: the picture's top-left pixel has the stop colour and the viewer sends the
// stop keysym, so that the harnesses' owners stop each driver from inside its callback.
bool stops(const QString& corpus) {
    Session s(16, 8, kStopColour);
    if (!s.frames(1)) return false;
    s.viewer.sendPointer({.x = 3, .y = 3, .buttons = 4});
    s.viewer.sendKey({.keysym = kStopKeysym, .down = true});
    s.picture->markDirty({0, 0, 2, 2});
    if (!s.frames(2) || !s.close()) return false;
    return save(corpus, "stops", s);
}

} // namespace

bool writeSessionSeeds(const QString& corpus) {
    bool ok = true;
    for (const auto& session : {smallRaw, hextileResize, extras, stops})
        if (!session(corpus)) {
            std::fprintf(stderr, "a session did not run as scripted\n");
            ok = false;
        }
    return ok;
}

} // namespace vesk::fuzz
