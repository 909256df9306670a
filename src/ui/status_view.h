// The Status page: one scrolling column of cards with everything the client knows about itself, its
// registration, its server and the server's policy, the pending update, and the cards to dial a machine
// and to answer incoming requests. While binding the native core has failed, it shows only the card that
// explains it. It keeps no state of its own beyond what its cards name (the key and address fields, the
// copied flag).
#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace vesk {

class ClientController;
class Banner;
class BridgeDown;
class DiderovCard;
class DisplaysCard;
class IdentityCard;
class MachineCard;
class PolicyCard;
class ServerCard;
class SharingCard;
class UpdateCard;

class StatusView : public QWidget {
    Q_OBJECT
public:
    explicit StatusView(ClientController& controller, QWidget* parent = nullptr);

public Q_SLOTS:
    void refresh();

private:
    void _buildList();

    ClientController& _controller;
    QVBoxLayout* _column;
    BridgeDown* _bridgeDown = nullptr;
    QScrollArea* _scroll = nullptr;
    Banner* _error = nullptr;
    Banner* _notice = nullptr;
    Banner* _sessionError = nullptr;
    UpdateCard* _update = nullptr;
    IdentityCard* _identity = nullptr;
    DiderovCard* _diderov = nullptr;
    SharingCard* _sharing = nullptr;
    MachineCard* _machine = nullptr;
    DisplaysCard* _displays = nullptr;
    ServerCard* _server = nullptr;
    PolicyCard* _policy = nullptr;
};

} // namespace vesk
