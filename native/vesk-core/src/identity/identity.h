// The identity document (identity.json in the data folder) and its eight methods.
#pragma once

#include "call_error.h"
#include "paths/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::identity {

// The fields in the order in which they are stored.
struct Identity {
    std::string install_uuid;
    std::string address;
    std::string secret;
    std::string token;
    int64_t token_expires_at = 0;
    std::string server_host;
    int64_t registered_at = 0;
    std::string unattended_password;
    std::string enrollment_key;
    std::string preferred_address;

    static const store::RecordType& record_type();
};

// The first line of the text that, trimmed of white space, is neither empty nor begins with "#".
std::optional<std::string> first_key_line(std::string_view text);

Result<Json> identity_state(const Json& params);
Result<Json> identity_bind(const Json& params);
Result<Json> identity_clear(const Json& params);
Result<Json> identity_secret(const Json& params);
Result<Json> identity_set_token(const Json& params);
Result<Json> identity_enrollment_key(const Json& params);
Result<Json> identity_set_enrollment_key(const Json& params);
Result<Json> identity_set_unattended_password(const Json& params);

} // namespace vesk::identity
