#pragma once

namespace vesk {

// The same version the client reports to the server.
inline constexpr const char* kCoreVersion = "0.1.8";
inline constexpr const char* kCoreName = "vesk-core";

} // namespace vesk
