// A machine for the screenshots to watch: a client of the development broker that accepts the first
// request for its address, offers a listener of its own as its candidate, answers the visit greeting and
// serves a painted desktop whose clock moves every second. Runs on the tool's event loop.
#pragma once

#include "dev_broker.h"
#include "rfb/frame_buffer.h"
#include "rfb/rfb_host.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

namespace vesk::shots {

class FakeHost : public QObject {
    Q_OBJECT
public:
    FakeHost(dev::DevBroker& broker, const QString& name, QSize size);
    ~FakeHost() override;

    const QString& address() const { return _client.address; }
    bool serving() const { return _serving.has_value(); }

private:
    void _answer(const QString& id, const QString& status);
    void _greet();
    void _paint();

    dev::DevBroker& _broker;
    QString _name;
    dev::FakeClient _client;
    QTcpServer _listener;
    std::unique_ptr<QTcpSocket> _socket;
    std::shared_ptr<RfbFrameBuffer> _desktop;
    std::unique_ptr<RfbHost> _host;
    std::optional<QCoro::Task<QString>> _serving;
    QTimer _clock;
    bool _accepted = false;
};

} // namespace vesk::shots
