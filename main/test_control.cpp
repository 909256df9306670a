#include "main/test_control.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace vesk {

namespace {

constexpr qsizetype kMaxLine = 4096;
// More than the deepest nest of layouts in the window.
constexpr int kLayoutPasses = 16;

QString textOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    return {};
}

// The first visible widget of that name under root (else the first of that name), root included.
QWidget* findOne(QWidget& root, const QString& name) {
    QWidget* first = nullptr;
    QList<QWidget*> candidates{&root};
    candidates += root.findChildren<QWidget*>(name);
    for (QWidget* widget : candidates) {
        if (widget->objectName() != name) continue;
        if (widget->isVisible()) return widget;
        if (!first) first = widget;
    }
    return first;
}

// "card/button": a widget named button inside the one named card.
QWidget* findWidget(QWidget& window, const QString& path) {
    QWidget* at = &window;
    for (const QString& name : path.split(u'/')) {
        at = findOne(*at, name);
        if (!at) return nullptr;
    }
    return at;
}

QJsonObject geometryOf(const QWidget& widget) {
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    return {{"found", true},
            {"visible", widget.isVisible()},
            {"enabled", widget.isEnabled()},
            {"x", origin.x()},
            {"y", origin.y()},
            {"width", widget.width()},
            {"height", widget.height()}};
}

} // namespace

TestControl::TestControl(QWidget& window, QObject* parent) : QObject(parent), _window(&window) {
    const QString path = qEnvironmentVariable("VESK_TEST_CONTROL");
    if (path.isEmpty()) return;
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!_server->listen(path)) {
        std::fprintf(stderr, "vesk_client: the test control cannot listen on %s: %s\n", qPrintable(path),
                     qPrintable(_server->errorString()));
        return;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection())
            _serve(socket);
    });
}

bool TestControl::listening() const {
    return _server && _server->isListening();
}

void TestControl::_serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine(kMaxLine).trimmed();
            socket->write(answer(line) + '\n');
        }
        if (socket->bytesAvailable() > kMaxLine) socket->abort();
    });
}

QByteArray TestControl::answer(const QByteArray& line) const {
    QJsonObject reply{{"found", false}};
    const qsizetype blank = line.indexOf(' ');
    const QByteArray command = line.left(blank < 0 ? line.size() : blank);
    const QString argument = blank < 0 ? QString() : QString::fromUtf8(line.mid(blank + 1));
    // A widget that has just appeared is laid out on a later turn of the loop, each layout in a nest on
    // a turn of its own; the answer gives the place the widget will be drawn at.
    for (int pass = 0; pass < kLayoutPasses; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!_window) {
        reply = {{"error", "the window is gone"}};
    } else if (command == "find") {
        if (const QWidget* widget = findWidget(*_window, argument)) {
            reply = geometryOf(*widget);
            reply.insert("text", textOf(widget));
        }
    } else if (command == "window") {
        reply = geometryOf(*_window);
        reply.insert("title", _window->windowTitle());
        // The native id the window has; asking for it would make one too early.
        reply.insert("id", QString::number(_window->internalWinId()));
    } else if (command == "windows") {
        // Every visible top-level window: the program ends once the last of them that counts is closed.
        QJsonArray windows;
        for (const QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible()) continue;
            windows.append(QJsonObject{{"class", window->metaObject()->className()},
                                       {"name", window->objectName()},
                                       {"title", window->title()},
                                       {"type", int(window->type())},
                                       {"transient", window->transientParent() != nullptr}});
        }
        reply = {{"found", true}, {"windows", windows}};
    } else {
        reply = {{"error", "unknown command"}};
    }
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

} // namespace vesk
