// The settings methods and the checks a saved document must pass.
#pragma once

#include "call_error.h"
#include "config/settings.h"

#include <initializer_list>
#include <string_view>

namespace vesk::config {

// Nothing when the document passes every rule; otherwise "invalid_setting" with the first failing rule's
// message.
Status validate_settings(const Settings& settings);

// The value must equal one of the allowed texts exactly: "<key> must be one of [...], got <value>".
Status check_one_of(std::string_view key, std::string_view value,
                    std::initializer_list<std::string_view> allowed);

Result<Json> config_load(const Json& params);
Result<Json> config_save(const Json& params);
Result<Json> config_reset(const Json& params);
Result<Json> config_defaults(const Json& params);

} // namespace vesk::config
