// The relay pairing dialogue, the viewer's walk of the connection plan and its half of the visit
// greeting. Each opens its connections itself and destroys every one it does not hand back.
#pragma once

#include "async/one_shot.h"
#include "session/peer_link.h"
#include "session/session_intervals.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <nlohmann/json_fwd.hpp>

namespace vesk {

class ServerApi;

// Opens a relay for the session and pairs through it as role ("viewer" or "host"): connects within
// connectTimeout (and limit), writes the greeting line and reads the relay's lines, each within limit.
// Gives the connection once the relay answered "VESK-RELAY-OK"; raises TransportFailure when the server
// names no relay, VisitRefused when the relay refuses or says something unknown, TimeoutError "the relay
// never paired the two sides", or the failure of the connection.
QCoro::Task<Dideroved> joinRelay(ServerApi& api, QString sessionId, QString role,
                                 std::chrono::milliseconds connectTimeout, Say say,
                                 std::chrono::milliseconds limit, OneShot stop);

// Where the visit greeting goes. Through the relay only the host can answer it; at a direct or LAN address
// any program that holds it may, since private addresses repeat across networks and other servers sit on
// the common ports.
enum class GreetingPath { relay, direct };

// The viewer's half of the visit greeting: presents the ticket and reads the host's answer within limit.
// Raises VisitRefused, or TimeoutError "the host did not answer the session ticket". On a direct path only
// a refusal line comes from a host: any other answer fails with a text that says what answered there.
QCoro::Task<> greetHost(Dideroved& connected, QString ticket, std::chrono::milliseconds limit, OneShot stop,
                        GreetingPath path);

// The viewer's walk: the plan's entries in the server's order, each path tried after the one before,
// until one is greeted. A refusal through the relay (the relay's, or the host's) ends the walk; at a
// direct address a refusal about the ticket is that path's failed attempt, and one that only the
// session's own host gives ends the walk. When every path failed, TransportFailure "no path to the peer
// worked" with one attempt text per path.
QCoro::Task<Dideroved> diderovToPeer(ServerApi& api, nlohmann::ordered_json plan, Say say, QString ticket,
                                     SessionIntervals intervals, OneShot stop);

} // namespace vesk
