// The replies and calls that the capture tests share.
#pragma once

#include "core_library.h"

#include <gtest/gtest.h>
#include <string>

namespace vesk::test {

inline nlohmann::json ok(const nlohmann::json& data) {
    return {{"data", data}, {"ok", true}};
}

inline nlohmann::json failure(const char* code, const std::string& message) {
    return {{"error", code}, {"message", message}, {"ok", false}};
}

// Starts capture, expecting success, and answers the reply's data.
inline nlohmann::json startCapture(const nlohmann::json& params = nlohmann::json::object()) {
    const nlohmann::json reply = CoreLibrary::get().call("capture.start", params);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"];
}

// Lets go of held input, stops capture and forgets the last error, so that the next test starts clean.
inline void resetCapture() {
    const CoreLibrary& core = CoreLibrary::get();
    core.call("capture.release");
    core.call("capture.stop");
    core.call("capture.last_error");
}

} // namespace vesk::test
