// The cards of the Status page, for the page itself and for its tests. Each is given the controller and
// refreshed by the page at every change; the few that keep view state (the identity card's key field and
// copied flag, the dial card's address field) keep it in their widgets for as long as the page lives.
#pragma once

#include "system/machine_info.h"
#include "ui/elements.h"
#include "ui/icons.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <nlohmann/json.hpp>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vesk {

class ClientController;

// The pending update: the offer with its subtitle, notes and buttons, the installation's progress and the
// last update failure. It takes no room when there is none of these.
class UpdateCard : public SectionCard {
    Q_OBJECT
public:
    UpdateCard(ClientController& controller, QWidget* parent = nullptr);
    void refresh();

private:
    ClientController& _controller;
    QLabel* _notes;
    QWidget* _installing;
    QProgressBar* _progress;
    QLabel* _progressText;
    QLabel* _error;
    QWidget* _actions;
    QPushButton* _install;
    QPushButton* _later;
};

// The line under the progress bar of an installation: "Contacting the server…" until a fraction is
// known, then "Installing… " and the whole percent.
QString installingText(double fraction);

// The address dialog: the new address, checked against the address rule before the controller is asked
// to change to it.
class AddressDialog : public QDialog {
    Q_OBJECT
public:
    AddressDialog(ClientController& controller, QString address, QWidget* parent = nullptr);

    // Follows the controller's busy state.
    void refresh();
    TextField* field() const { return _field; }

private:
    QCoro::Task<> _apply();

    ClientController& _controller;
    QString _address;
    TextField* _field;
    QPushButton* _use;
};

// This machine's identity, in one of two faces: for an enrolled machine its address with copy, change,
// re-handshake and forget; for one that is not enrolled, the enrolment state in words, "Enrol now" and
// the enrolment-key field.
class IdentityCard : public QWidget {
    Q_OBJECT
public:
    IdentityCard(ClientController& controller, QWidget* parent = nullptr);
    void refresh();

    bool copied() const { return _copied; }
    AddressDialog* addressDialog() const { return _addressDialog; }

private:
    void _refreshEnrolled();
    void _refreshNotEnrolled();
    void _refreshKeyButton();
    QString _address() const;
    void _copy();
    void _confirmForget();
    QCoro::Task<> _enrol(QString key);
    QCoro::Task<> _changeAddress(QString address);

    ClientController& _controller;
    bool _copied = false;

    SectionCard* _enrolled;
    QLabel* _addressLabel;
    IconButton* _copyButton;
    QPushButton* _change;
    QLabel* _locked;
    QPushButton* _rehandshake;
    QPushButton* _forget;
    QPointer<AddressDialog> _addressDialog;

    SectionCard* _notEnrolled;
    QPushButton* _enrolNow;
    QLabel* _reachability;
    TextField* _keyField;
    QPushButton* _enrolWithKey;
};

// The words for where a stored enrolment key came from.
QString keySourceText(const QString& source);

// The viewer's road: the address field with "Duvodaz", and the machines met before.
class DiderovCard : public SectionCard {
    Q_OBJECT
public:
    DiderovCard(ClientController& controller, QWidget* parent = nullptr);
    void refresh();

    // The second line of a recent entry: its transport and status, or "last met here".
    static QString met(const nlohmann::ordered_json& entry);

private:
    void _dial(const QString& text);
    void _rebuildRecent();

    ClientController& _controller;
    TextField* _field;
    QPushButton* _dialButton;
    QWidget* _recentList;
    std::vector<nlohmann::ordered_json> _recentShown;
    std::vector<QPushButton*> _recentButtons;
    bool _recentBuilt = false;
    QLabel* _noRecent;
    QLabel* _outcome;
};

// The subtitle of a share: "Dideroved over " and how (or "the session"), then whether the viewer may
// give input.
QString sharingSubtitle(const QString& via, bool allowInput);

// The host's road: the incoming requests with Accept and Decline, or, while this machine shares its
// screen, how and with whom, and "Stop sharing". It takes no room with neither.
class SharingCard : public SectionCard {
    Q_OBJECT
public:
    SharingCard(ClientController& controller, QWidget* parent = nullptr);
    void refresh();

    // The name line of a request: the viewer's name and formatted address in brackets, or the address.
    static QString nameOf(const nlohmann::ordered_json& request);
    // The second line of a request: the monitor it wants, or "wants to see this machine".
    static QString wants(const nlohmann::ordered_json& request);

private:
    void _rebuildRequests();

    ClientController& _controller;
    QWidget* _requests;
    std::vector<nlohmann::ordered_json> _requestsShown;
    std::vector<std::pair<QPushButton*, QPushButton*>> _answerButtons;
    bool _requestsBuilt = false;
    InfoRow* _from;
    QLabel* _progress;
    QPushButton* _stop = nullptr;
};

// The "This machine" card: what the server records when this client enrols.
class MachineCard : public SectionCard {
    Q_OBJECT
public:
    MachineCard(ClientController& controller, QWidget* parent = nullptr);
    void refresh();

private:
    ClientController& _controller;
    std::vector<InfoRow*> _rows;
};

// One display of the inventory as a line of fixed-width columns.
class DisplayRow : public QWidget {
    Q_OBJECT
public:
    DisplayRow(const DisplayInfo& display, QWidget* parent = nullptr);
    // The texts of its columns, left to right (the star as "*").
    QStringList columns() const;
};

// The displays of the inventory with "Re-detect".
class DisplaysCard : public SectionCard {
    Q_OBJECT
public:
    DisplaysCard(ClientController& controller, QWidget* parent = nullptr);
    void refresh();

private:
    ClientController& _controller;
    QPushButton* _redetect;
    QWidget* _rows;
    nlohmann::ordered_json _rowsShown;
    QLabel* _note;
};

// The server target and the server section of its configuration, with "Re-check".
class ServerCard : public SectionCard {
    Q_OBJECT
public:
    ServerCard(ClientController& controller, QWidget* parent = nullptr);
    void refresh();

private:
    ClientController& _controller;
    QPushButton* _recheck;
    std::vector<InfoRow*> _rows;
};

// The server's policy, one row per key the page knows.
class PolicyCard : public SectionCard {
    Q_OBJECT
public:
    PolicyCard(ClientController& controller, QWidget* parent = nullptr);
    void refresh();

private:
    ClientController& _controller;
    std::vector<InfoRow*> _rows;
};

// The page shown while the native core is not loaded: the failure, where the library was looked for, and
// how to get one.
class BridgeDown : public QWidget {
    Q_OBJECT
public:
    BridgeDown(QWidget* parent = nullptr);
    void setError(const QString& error);

private:
    QLabel* _message;
    InfoRow* _lookedFor;
};

} // namespace vesk
