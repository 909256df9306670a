// This machine's connection candidates and the exchange that reports them and returns the connection
// plan, with the address test that tells a LAN peer from another.
#pragma once

#include "async/one_shot.h"
#include "session/peer_link.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>

namespace vesk {

class ServerApi;

// True for 10.x, 127.x, 192.168.x, 172.16-31.x and 169.254.x addresses, "::1" and fe80 addresses.
bool isPrivateAddress(const QString& address);

// Where the host listens for direct visitors: every IPv4 interface.
inline constexpr QHostAddress::SpecialAddress kListenAddress = QHostAddress::AnyIPv4;
// The address leads to that listener: an IPv4 address.
bool listenerServes(const QString& address);

// One "lan" candidate per interface address the listener serves (priority 10) with the listening port,
// then a "public-tcp" one (priority 40) when the server observed an address the listener serves, with the
// observed port or the listening port when that is 0. None at all for the listening port 0: nothing
// listens.
nlohmann::ordered_json ourCandidates(int port, const QStringList& privateIps, const QString& observedAddress,
                                     int observedPort);

// Probes the public address (a failure is said and leaves only the LAN candidates), reports the
// candidates and gives the answer's "plan" (an empty object without one). A failed report is raised.
QCoro::Task<nlohmann::ordered_json> reportAndPlan(ServerApi& api, QString sessionId, int port, Say say,
                                                  QStringList privateIps, QString role, OneShot stop);

} // namespace vesk
