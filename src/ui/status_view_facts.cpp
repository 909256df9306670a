// The Status page's cards of facts: this machine, its displays, the server and the server's policy.
#include "async/spawn.h"
#include "state/address.h"
#include "state/client_controller.h"
#include "ui/formats.h"
#include "ui/icons.h"
#include "ui/status_view_internal.h"

#include "json/fields.h"
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;
using fields::isTrue;

// One row for addRows to create: its label, the object name the row is given, and whether its
// value is set in a monospace face.
struct RowSpec {
    const char* label;
    const char* objectName;
    bool mono;
};

// Builds one InfoRow per spec with no value yet, adds each to the card's body and returns them in
// the same order as the specs. Callers then write values by index, so reordering or inserting a
// spec shifts every index that follows; for example, MachineCard's _rows[2] is the "Vesk address"
// row only because it is the third spec.
std::vector<InfoRow*> addRows(SectionCard* card, std::initializer_list<RowSpec> specs) {
    std::vector<InfoRow*> rows;
    for (const RowSpec& spec : specs) {
        auto* row = new InfoRow(QString::fromUtf8(spec.label), std::nullopt, spec.mono, card);
        row->setObjectName(QString::fromLatin1(spec.objectName));
        card->body()->addWidget(row);
        rows.push_back(row);
    }
    return rows;
}

// A single-line small label of fixed pixel width. Word wrap is off, so a long text is clipped
// instead of growing the row, which keeps the columns of successive DisplayRows lined up under
// each other.
QLabel* column(const QString& text, int width, QWidget* parent) {
    auto* label = makeText(text, theme::TextStyle::bodySmall, QString(), parent);
    label->setWordWrap(false);
    label->setFixedWidth(width);
    return label;
}

} // namespace

// The nine rows below are in the order refresh writes them, _rows[0] through _rows[8], so the two
// lists must change together.
MachineCard::MachineCard(ClientController& controller, QWidget* parent)
    : SectionCard(QStringLiteral("This machine"),
                  QStringLiteral("What the server records when this client enrols"), nullptr, parent),
      _controller(controller) {
    setObjectName(QStringLiteral("machineCard"));
    _rows = addRows(this, {{"Host name", "row.hostName", false},
                           {"Operating system", "row.os", false},
                           {"Vesk address", "row.address", true},
                           {"Install id", "row.installId", true},
                           {"Secret held", "row.secret", true},
                           {"Session token", "row.token", true},
                           {"Registered with", "row.registeredWith", true},
                           {"Heartbeats sent", "row.heartbeats", true},
                           {"Addresses", "row.addresses", false}});
}

// Reads the optional inventory, the identity JSON and the hello JSON from the controller on every
// call and caches nothing, so each refresh rewrites all nine rows.
void MachineCard::refresh() {
    const auto& machine = _controller.machine();
    const Json& identity = _controller.identity();
    const Json& hello = _controller.hello();

    // Without an inventory the host name still shows, taken from Qt's own local host name.
    _rows[0]->setValue(machine ? machine->hostname : QHostInfo::localHostName());
    // Without an inventory, the core's platform and a blank.
    _rows[1]->setValue(machine ? QString(machine->osFamily + u' ' + machine->osVersion)
                               : QString(memberText(hello, "platform").value_or(QString()) + u' '));
    const auto address = memberText(identity, "address");
    // The address is only shown, formatted, when the identity says registered. An unregistered
    // identity reads "not enrolled" even if it carries an address member.
    _rows[2]->setValue(isTrue(identity, "registered") ? formatAddress(address.value_or(QString()))
                                                      : QStringLiteral("not enrolled"));
    // An absent install_uuid passes nullopt, so the row shows InfoRow's no-value state instead of
    // an empty string.
    _rows[3]->setValue(memberText(identity, "install_uuid"));
    _rows[4]->setValue(isTrue(identity, "has_secret") ? QStringLiteral("yes (0600 credential file)")
                                                      : QStringLiteral("no"));
    // A three-way answer checked in this order: with no token it reads "none"; a token marked
    // token_expired reads "expired"; any other token reads "valid". Because has_token is tested
    // first, token_expired on an identity without a token still reads "none".
    _rows[5]->setValue(!isTrue(identity, "has_token")      ? QStringLiteral("none")
                       : isTrue(identity, "token_expired") ? QStringLiteral("expired")
                                                           : QStringLiteral("valid"));
    _rows[6]->setValue(memberText(identity, "server_host"));
    const int beats = _controller.beats();
    // Zero beats reads "none yet". Otherwise the row gives the count and the clock of the last
    // beat; for example 3 beats give "3 (last " + statusClock(lastBeat) + ")".
    _rows[7]->setValue(beats != 0 ? QString::number(beats) + QStringLiteral(" (last ") +
                                        statusClock(_controller.lastBeat()) + u')'
                                  : QStringLiteral("none yet"));
    // Without an inventory the row has no value. An inventory with an empty address list gives an
    // empty string instead, and two addresses are joined by ", ".
    _rows[8]->setValue(machine ? std::optional(machine->privateIps.join(QStringLiteral(", ")))
                               : std::nullopt);
}

// The columns run left to right: index, connector, geometry, scale, refresh rate and colour depth,
// each with a fixed width (28, 110, 190, 90, 110 and 80). The star is added only for the primary
// display, and the trailing stretch keeps everything flush left.
DisplayRow::DisplayRow(const DisplayInfo& d, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(0);
    row->addWidget(column(QString::number(d.index), 28, this));
    row->addWidget(column(d.connector, 110, this));
    // For example, width 1920 and height 1080 at position 0,0 give "1920x1080 @ 0,0".
    row->addWidget(
        column(QStringLiteral("%1x%2 @ %3,%4").arg(d.width).arg(d.height).arg(d.x).arg(d.y), 190, this));
    row->addWidget(column(QStringLiteral("scale ") + realText(d.scale), 90, this));
    row->addWidget(column(realText(d.refreshRate) + QStringLiteral(" Hz"), 110, this));
    row->addWidget(column(QString::number(d.colorDepth) + QStringLiteral("-bit"), 80, this));
    if (d.primary) {
        auto* star = new IconLabel(Icon::star, &theme::Scheme::primary, 16, this);
        star->setObjectName(QStringLiteral("primary"));
        row->addWidget(star);
    }
    row->addStretch(1);
}

// Reads back the texts of the direct-child labels in the order findChildren returns them. It then
// appends "*" only when the star, found by its object name "primary", exists.
QStringList DisplayRow::columns() const {
    QStringList texts;
    for (auto* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        texts << label->text();
    if (findChild<IconLabel*>(QStringLiteral("primary"))) texts << QStringLiteral("*");
    return texts;
}

// The title starts at a count of zero, and refresh rewrites it with the real count.
DisplaysCard::DisplaysCard(ClientController& controller, QWidget* parent)
    : SectionCard(
          QStringLiteral("Displays (0)"),
          QStringLiteral("Sent with registration and again on hot-plug; a peer picks one per session"),
          nullptr, parent),
      _controller(controller) {
    setObjectName(QStringLiteral("displaysCard"));
    _redetect =
        makeButton(QStringLiteral("Re-detect"), theme::ButtonKind::outlined, QStringLiteral("redetect"));
    setAction(_redetect);
    // The click hands the controller's probeSystem() task to spawn. Refresh keeps the button
    // disabled while the controller is busy.
    connect(_redetect, &QPushButton::clicked, this, [this]() { spawn(_controller.probeSystem()); });
    // The display rows live in their own container and layout, so they can be deleted and rebuilt
    // without touching the note below them.
    _rows = new QWidget(this);
    _rows->setObjectName(QStringLiteral("displayRows"));
    auto* rows = new QVBoxLayout(_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    body()->addWidget(_rows);
    _note = makeText(QString(), theme::TextStyle::bodySmall, QStringLiteral("displaysNote"), this);
    body()->addWidget(_note);
}

void DisplaysCard::refresh() {
    const auto& machine = _controller.machine();
    // This empty vector gives the reference below something to bind to when there is no inventory,
    // so the rest of the method reads a single list either way.
    const std::vector<DisplayInfo> none;
    const auto& displays = machine ? machine->displays : none;
    const std::optional<QString> note = machine ? machine->inventoryNote : std::nullopt;
    setTitle(QStringLiteral("Displays (%1)").arg(displays.size()));
    _redetect->setEnabled(!_controller.busy());

    // Rows are rebuilt only when the displays, as one JSON array, differ from the array last
    // built. An unchanged inventory keeps the existing widgets across refreshes.
    Json shown = Json::array();
    for (const auto& d : displays)
        shown.push_back(d.toJson());
    if (shown != _rowsShown) {
        _rowsShown = shown;
        // Only direct DisplayRow children of the container are deleted, which leaves its layout
        // and the note alone.
        for (auto* old : _rows->findChildren<DisplayRow*>(QString(), Qt::FindDirectChildrenOnly))
            delete old;
        for (std::size_t i = 0; i < displays.size(); ++i) {
            auto* row = new DisplayRow(displays[i], _rows);
            // Names follow position: the first display is "display.0", the second "display.1", and
            // so on.
            row->setObjectName(QStringLiteral("display.%1").arg(i));
            _rows->layout()->addWidget(row);
            // A widget added to a parent that is already visible is not shown by Qt on its own, so
            // each new row is shown here.
            row->show();
        }
    }
    // With no displays the rows are hidden and the note always shows: the inventory's note, or
    // else "No monitors reported.". With displays the note shows only if the inventory has one.
    _rows->setVisible(!displays.empty());
    if (displays.empty()) {
        setText(_note, note.value_or(QStringLiteral("No monitors reported.")));
        _note->setContentsMargins(0, 0, 0, 0);
        _note->show();
    } else {
        if (note) setText(_note, *note);
        _note->setContentsMargins(0, 6, 0, 0); // the gap under the rows
        _note->setVisible(note.has_value());
    }
}

// The subtitle starts at "not resolved yet" until refresh finds a target. Re-check hands the
// controller's selectTarget() task to spawn.
ServerCard::ServerCard(ClientController& controller, QWidget* parent)
    : SectionCard(QStringLiteral("Server"), QStringLiteral("not resolved yet"), nullptr, parent),
      _controller(controller) {
    setObjectName(QStringLiteral("serverCard"));
    _recheck = makeButton(QStringLiteral("Re-check"), theme::ButtonKind::tonal, QStringLiteral("recheck"));
    setAction(_recheck);
    connect(_recheck, &QPushButton::clicked, this, [this]() { spawn(_controller.selectTarget()); });
    _rows = addRows(this, {{"Target", "row.target", false},
                           {"Public host", "row.publicHost", true},
                           {"API port", "row.apiPort", true},
                           {"Relay port", "row.relayPort", true},
                           {"Web console", "row.webConsole", true},
                           {"Environment", "row.environment", false}});
}

void ServerCard::refresh() {
    const auto& target = _controller.target();
    // With a target, the subtitle is the target's URI for /v1/config; without one it returns to
    // "not resolved yet".
    setSubtitle(target ? QStringLiteral("API on ") + target->uri(QStringLiteral("/v1/config")).toString()
                       : QStringLiteral("not resolved yet"));
    _recheck->setEnabled(!_controller.busy());
    const Json& config = _controller.serverConfig();
    // The rows from "Public host" to "Web console" read this "server" section, while "Environment"
    // reads "env" from the top level of the configuration.
    const Json server = fields::object(config, "server");

    _rows[0]->setValue(target ? std::optional(target->name()) : std::nullopt);
    const auto publicHost = memberText(server, "public_host");
    _rows[1]->setValue(publicHost);
    _rows[2]->setValue(memberText(server, "api_port"));
    _rows[3]->setValue(memberText(server, "relay_port"));
    const auto webPort = memberText(server, "web_port");
    _rows[4]->setValue(publicHost && webPort
                           ? std::optional(QStringLiteral("http://") + *publicHost + u':' + *webPort)
                           : std::nullopt);
    _rows[5]->setValue(memberText(config, "env"));
}

namespace {

// One policy row: its label, the policy key it reads (also used in its object name, "row." + key),
// the unit appended to a present value, and the monospace flag.
struct PolicyRow {
    const char* label;
    const char* key;
    const char* unit;
    bool mono;
};

// Both the constructor and refresh walk this table. Refresh indexes it with the same i as _rows,
// which stays aligned only because the constructor pushed exactly one row per entry, in this
// order.
constexpr PolicyRow kPolicyRows[] = {
    {"Heartbeat", "heartbeat_interval", " s", true},
    {"Default quality", "default_quality", "", false},
    {"Default colour depth", "default_color_depth", " bit", true},
    {"Default encoding", "default_encoding", "", false},
    {"Encryption", "default_encryption", "", false},
    {"Relay fallback", "relay_enabled", "", true},
    {"File transfer", "allow_file_transfer", "", true},
    {"Clipboard", "allow_clipboard", "", true},
    {"Auto-accept timeout", "auto_accept_timeout", " s", true},
};

} // namespace

PolicyCard::PolicyCard(ClientController& controller, QWidget* parent)
    : SectionCard(
          QStringLiteral("Policy from the server"),
          QStringLiteral("The administrator owns these; local settings fill in what the policy leaves open"),
          nullptr, parent),
      _controller(controller) {
    setObjectName(QStringLiteral("policyCard"));
    for (const PolicyRow& spec : kPolicyRows) {
        auto* row = new InfoRow(QString::fromLatin1(spec.label), std::nullopt, spec.mono, this);
        row->setObjectName(QStringLiteral("row.") + QString::fromLatin1(spec.key));
        body()->addWidget(row);
        _rows.push_back(row);
    }
}

// An absent key shows no value. A present one shows its text plus the entry's unit; for example, a
// heartbeat_interval whose text is 30 shows "30 s", and an empty unit adds nothing.
void PolicyCard::refresh() {
    const Json& policy = _controller.policy();
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const auto value = memberText(policy, kPolicyRows[i].key);
        _rows[i]->setValue(value ? std::optional(*value + QString::fromLatin1(kPolicyRows[i].unit))
                                 : std::nullopt);
    }
}

} // namespace vesk
