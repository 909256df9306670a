// The identity record: its description, loading (with the install identifier made once), the summary
// and the methods that change it.
#include "identity/identity.h"

#include "params.h"
#include "paths/paths.h"
#include "paths/store.h"
#include "platform/env.h"
#include "text.h"
#include "utf8.h"

#include <chrono>

namespace vesk::identity {
namespace {

using store::field;

constexpr store::Field kFields[] = {
    field<&Identity::install_uuid>("install_uuid"),
    field<&Identity::address>("address"),
    field<&Identity::secret>("secret"),
    field<&Identity::token>("token"),
    field<&Identity::token_expires_at>("token_expires_at"),
    field<&Identity::server_host>("server_host"),
    field<&Identity::registered_at>("registered_at"),
    field<&Identity::unattended_password>("unattended_password"),
    field<&Identity::enrollment_key>("enrollment_key"),
    field<&Identity::preferred_address>("preferred_address"),
};

// Whole Unix seconds; a clock before 1970 counts as 0.
int64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

Status save(const Identity& identity) {
    return store::write_json(paths::identity_path(), identity, platform::Access::owner_only);
}

Json summary(const Identity& id) {
    return Json{{"address", id.address},
                {"has_enrollment_key", !id.enrollment_key.empty()},
                {"has_secret", !id.secret.empty()},
                {"has_token", !id.token.empty()},
                {"has_unattended_password", !id.unattended_password.empty()},
                {"install_uuid", id.install_uuid},
                {"preferred_address", id.preferred_address},
                {"registered", !id.address.empty()},
                {"registered_at", id.registered_at},
                {"server_host", id.server_host},
                {"token_expired", id.token_expires_at != 0 && now_seconds() >= id.token_expires_at},
                {"token_expires_at", id.token_expires_at}};
}

// The first step of every method: the stored record, or a new one; an identifier is made and written
// at once when the record has none.
Result<Identity> load() {
    Result<std::optional<Identity>> read = store::read_json<Identity>(paths::identity_path());
    if (!read) return std::move(read).error();
    Identity identity = read->value_or(Identity{});
    if (identity.install_uuid.empty()) {
        identity.install_uuid = platform::new_uuid_v4();
        if (Status saved = save(identity); !saved) return std::move(saved).error();
    }
    return identity;
}

// Load, change, write, answer the summary.
template <typename Change> Result<Json> change_and_save(Change change) {
    Result<Identity> identity = load();
    if (!identity) return std::move(identity).error();
    change(*identity);
    if (Status saved = save(*identity); !saved) return std::move(saved).error();
    return summary(*identity);
}

} // namespace

const store::RecordType& Identity::record_type() {
    static constexpr store::RecordType type{"struct Identity", kFields};
    return type;
}

Result<Json> identity_state(const Json&) {
    Result<Identity> identity = load();
    if (!identity) return std::move(identity).error();
    return summary(*identity);
}

Result<Json> identity_bind(const Json& params) {
    Result<Identity> loaded = load();
    if (!loaded) return std::move(loaded).error();
    Identity& id = *loaded;
    const std::optional<std::string> address = text_member(params, "address");
    if (!address || address->empty()) return CallError{"bad_call", "identity.bind needs an address"};
    id.address = *address;
    if (auto secret = text_member(params, "secret"); secret && !secret->empty()) id.secret = *secret;
    if (member(params, "token")) {
        id.token = text_member(params, "token").value_or("");
        id.token_expires_at = integer_member(params, "token_expires_at").value_or(0);
    }
    id.server_host = text_member(params, "server_host").value_or("");
    id.preferred_address = id.address;
    id.registered_at = now_seconds();
    if (Status saved = save(id); !saved) return std::move(saved).error();
    return summary(id);
}

Result<Json> identity_clear(const Json&) {
    return change_and_save([](Identity& id) {
        id.address.clear();
        id.secret.clear();
        id.token.clear();
        id.server_host.clear();
        id.unattended_password.clear();
        id.token_expires_at = 0;
        id.registered_at = 0;
    });
}

Result<Json> identity_secret(const Json&) {
    Result<Identity> identity = load();
    if (!identity) return std::move(identity).error();
    return Json{{"secret", identity->secret}};
}

Result<Json> identity_set_token(const Json& params) {
    return change_and_save([&](Identity& id) {
        id.token = text_member(params, "token").value_or("");
        id.token_expires_at = integer_member(params, "token_expires_at").value_or(0);
    });
}

Result<Json> identity_set_enrollment_key(const Json& params) {
    return change_and_save([&](Identity& id) {
        id.enrollment_key = std::string(trim_white_space(text_member(params, "key").value_or("")));
    });
}

Result<Json> identity_set_unattended_password(const Json& params) {
    return change_and_save(
        [&](Identity& id) { id.unattended_password = text_member(params, "password").value_or(""); });
}

Result<Json> identity_enrollment_key(const Json&) {
    Result<Identity> identity = load();
    if (!identity) return std::move(identity).error();
    const auto answer = [](std::string key, std::string source) {
        return Json{{"key", std::move(key)}, {"source", std::move(source)}};
    };
    if (!identity->enrollment_key.empty()) return answer(identity->enrollment_key, "vault");
    if (auto value = platform::env_text("VESK_ENROLLMENT_KEY")) {
        if (auto key = first_key_line(*value)) return answer(*key, "VESK_ENROLLMENT_KEY");
    }
    for (const std::string& path : paths::key_file_paths()) {
        Result<std::optional<std::string>> content = platform::read_file(path);
        if (!content || !*content || !is_valid_utf8(**content)) continue;
        if (auto key = first_key_line(**content)) return answer(*key, path);
    }
    return answer("", "");
}

std::optional<std::string> first_key_line(std::string_view text) {
    while (true) {
        const size_t end = text.find('\n');
        const std::string_view line = trim_white_space(text.substr(0, end));
        if (!line.empty() && line.front() != '#') return std::string(line);
        if (end == std::string_view::npos) return std::nullopt;
        text.remove_prefix(end + 1);
    }
}

} // namespace vesk::identity
