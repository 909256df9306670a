// The capture.* methods of the call interface.
#pragma once

#include "call_error.h"

namespace vesk::capture {

Result<Json> capture_start(const Json& params);
Result<Json> capture_stop(const Json& params);
Result<Json> capture_state(const Json& params);
Result<Json> capture_probe(const Json& params);
Result<Json> capture_key(const Json& params);
Result<Json> capture_pointer(const Json& params);
Result<Json> capture_release(const Json& params);
Result<Json> capture_last_error(const Json& params);
// What the screen reported drawn since the last grab: {"reports": false} where it reports nothing, else
// "changed", "quiet" (no report since the look before) and, when changed, x, y, width and height.
Result<Json> capture_damage(const Json& params);

} // namespace vesk::capture
