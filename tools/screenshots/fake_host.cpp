/*
 * Plays the watched machine for the screenshots: it accepts the first pending session aimed at its
 * broker address, offers its loopback listener as the host candidate, answers one greeting line
 * and hands the socket to an RFB host. A one-second timer repaints the shared frame buffer that
 * host serves, so the clock keeps frames coming.
 */
#include "fake_host.h"

#include "rfb/rfb_socket.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTime>
#include <cstring>

namespace vesk::shots {

namespace {

// The remote machine's picture: wallpaper, a document window, a task bar with a clock.
QImage paintDesktop(QSize size, const QString& clock) {
    // RGBA8888 keeps four bytes per pixel in memory order, which the row copy in _paint relies on.
    QImage picture(size, QImage::Format_RGBA8888);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wallpaper(0, 0, size.width(), size.height());
    wallpaper.setColorAt(0, QColor(0x1E, 0x3A, 0x5F));
    wallpaper.setColorAt(1, QColor(0x3C, 0x7A, 0x89));
    p.fillRect(picture.rect(), wallpaper);

    const QRect window(size.width() / 8, size.height() / 9, size.width() * 5 / 8, size.height() * 6 / 9);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    // The shadow goes first, offset 6 right and 8 down, so the window drawn next covers all but
    // its lower-right edge.
    p.drawRoundedRect(window.translated(6, 8), 10, 10);
    p.setBrush(QColor(0xFA, 0xFA, 0xF7));
    p.drawRoundedRect(window, 10, 10);
    p.setBrush(QColor(0xE4, 0xE7, 0xEB));
    p.drawRoundedRect(QRect(window.topLeft(), QSize(window.width(), 44)), 10, 10);
    // The title bar is rounded at every corner; this 10-pixel strip over its lower edge squares
    // off the bottom corners.
    p.fillRect(QRect(window.left(), window.top() + 34, window.width(), 10), QColor(0xE4, 0xE7, 0xEB));
    QFont font = p.font();
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(QColor(0x30, 0x36, 0x3D));
    p.drawText(window.adjusted(20, 0, 0, 0).topLeft() + QPoint(0, 29),
               QStringLiteral("Quarterly figures.txt"));
    font.setPixelSize(16);
    p.setFont(font);
    const char* const lines[] = {"Sales rose in every region this quarter.", "North: 14 % over plan",
                                 "South: 9 % over plan", "", "Next review: Thursday, 10:00"};
    int y = window.top() + 90;
    for (const char* line : lines) {
        p.drawText(window.left() + 28, y, QString::fromLatin1(line));
        y += 30;
    }

    const QRect bar(0, size.height() - 48, size.width(), 48);
    p.fillRect(bar, QColor(0x10, 0x14, 0x1A, 235));
    p.setPen(QColor(0xF0, 0xF2, 0xF5));
    font.setPixelSize(18);
    p.setFont(font);
    p.drawText(bar.adjusted(0, 0, -24, 0), Qt::AlignRight | Qt::AlignVCenter, clock);
    p.setBrush(QColor(0x2F, 0x6B, 0xD8));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(16, bar.top() + 10, 28, 28), 6, 6);
    return picture;
}

} // namespace

FakeHost::FakeHost(dev::DevBroker& broker, const QString& name, QSize size)
    : _broker(broker), _name(name), _client(broker.addFakeClient(name)),
      _desktop(std::make_shared<RfbFrameBuffer>(size.width(), size.height())) {
    // The system picks a free loopback port; serverPort reports it when the candidate is offered.
    _listener.listen(QHostAddress::LocalHost);
    connect(&_broker, &dev::DevBroker::sessionChanged, this, &FakeHost::_answer);
    connect(&_listener, &QTcpServer::newConnection, this, &FakeHost::_greet);
    connect(&_clock, &QTimer::timeout, this, &FakeHost::_paint);
    _clock.start(1000);
    _paint();
}

FakeHost::~FakeHost() {
    if (_host) _host->stop();
    if (_socket) _socket->abort();
}

// Accepts the first request for this machine and offers the listener, from inside the broker's answer.
void FakeHost::_answer(const QString& id, const QString& status) {
    // Once _accepted is set, every later signal is ignored, so only one session is ever answered.
    if (_accepted || status != u"pending") return;
    const auto session = _broker.session(id);
    if (!session || session->host.address != _client.address) return;
    _accepted = true;
    // Deferred to the next turn of the event loop, so the broker is answered after its
    // sessionChanged emission has returned.
    QTimer::singleShot(0, this, [this, id] {
        _broker.respondAsHost(id, true);
        _broker.reportCandidatesAs(id, QStringLiteral("host"),
                                   dev::Json::array({{{"address", "127.0.0.1"},
                                                      {"port", _listener.serverPort()},
                                                      {"kind", "lan"},
                                                      {"priority", 10}}}));
    });
}

// Takes the viewer's "VESK-VISIT <ticket>" line, says yes and serves the desktop.
void FakeHost::_greet() {
    if (_socket) return;
    _socket.reset(_listener.nextPendingConnection());
    // The server made the socket its child; clearing the parent leaves the unique pointer as its
    // only owner.
    _socket->setParent(nullptr);
    connect(_socket.get(), &QTcpSocket::readyRead, this, [this] {
        // Waits for a whole greeting line; once the host exists, further data is left to it.
        if (_host || !_socket->canReadLine()) return;
        _socket->readLine(4096);
        _socket->write("VESK-VISIT-OK\r\n");
        // Both callbacks discard what they receive, so the viewer's input changes nothing here.
        _host = std::make_unique<RfbHost>(
            _name, _desktop, [](const RfbInput&) {}, [](const QString&) {});
        _serving.emplace(_host->serve(_socket.get(), attachInbox(*_socket)));
    });
}

void FakeHost::_paint() {
    const QImage picture = paintDesktop(QSize(_desktop->width(), _desktop->height()),
                                        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    auto pixels = _desktop->pixels();
    // Row by row, width × 4 bytes each: at 1920 wide, row y starts at byte y × 7680 of the buffer.
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(pixels.data() + qsizetype(y) * picture.width() * 4, picture.constScanLine(y),
                    std::size_t(picture.width()) * 4);
    _desktop->markDirty({0, 0, _desktop->width(), _desktop->height()});
}

} // namespace vesk::shots
