#pragma once

namespace vesk {

// Sent to the server with every registration, handshake and heartbeat.
extern const char* const kClientVersion; // "0.1.8"
extern const char* const kProtocolVersion; // "3.8"

} // namespace vesk
