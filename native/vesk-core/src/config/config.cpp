// config.load, config.save, config.reset and config.defaults. Nothing is kept between calls: every call
// starts from settings.json or from the defaults.
#include "config/config.h"

#include "params.h"
#include "paths/paths.h"
#include "paths/store.h"
#include "paths/value_reader.h"

namespace vesk::config {
namespace {

// settings.json takes the default access of its folder.
Status store_settings(const std::string& path, const Settings& settings) {
    return store::write_json(path, settings, platform::Access::folder_default);
}

} // namespace

Result<Json> config_load(const Json&) {
    const std::string path = paths::settings_path();
    Result<std::optional<Settings>> read = store::read_json<Settings>(path);
    if (!read) return std::move(read).error();
    const bool fresh = !read->has_value();
    return Json{
        {"fresh", fresh}, {"path", path}, {"settings", settings_to_json(read->value_or(default_settings()))}};
}

Result<Json> config_save(const Json& params) {
    const Json* inner = member(params, "settings");
    Settings settings = default_settings();
    if (auto fault = store::read_record_value(inner ? *inner : params, Settings::record_type(), &settings)) {
        return bad_json(*fault);
    }
    if (Status valid = validate_settings(settings); !valid) return std::move(valid).error();
    const std::string path = paths::settings_path();
    if (Status written = store_settings(path, settings); !written) return std::move(written).error();
    return Json{{"path", path}, {"settings", settings_to_json(settings)}};
}

Result<Json> config_reset(const Json&) {
    const std::string path = paths::settings_path();
    const Settings settings = default_settings();
    if (Status written = store_settings(path, settings); !written) return std::move(written).error();
    return Json{{"path", path}, {"settings", settings_to_json(settings)}};
}

Result<Json> config_defaults(const Json&) {
    return Json{{"config_version", 1}, {"settings", settings_to_json(default_settings())}};
}

} // namespace vesk::config
