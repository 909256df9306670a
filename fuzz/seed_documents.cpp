// Seeds for the core: settings and identity documents in the stored form the core writes, and calls of
// every method with the params the application sends, alone and in the orders the application makes them.
#include "config/settings.h"
#include "identity/identity.h"
#include "paths/record_json.h"
#include "seeds.h"
#include "vesk_core.h"

#include <string>
#include <vector>

namespace vesk::fuzz {

namespace {

// Writes the document through its record type and adds a newline after the text, so every seed
// ends the way a written file would.
template <typename T> QByteArray stored(const T& document) {
    return QByteArray::fromStdString(store::record_to_text(T::record_type(), &document) + "\n");
}

// Calls in the call target's form: method and params texts, all separated by zero bytes.
QByteArray calls(std::initializer_list<std::string> fields) {
    // A zero byte goes before each field once out holds any bytes, so there is no leading or
    // trailing separator: {"capture.probe", "", "capture.last_error"} gives
    // "capture.probe\0\0capture.last_error".
    QByteArray out;
    for (const std::string& field : fields) {
        if (!out.isEmpty()) out += '\0';
        out += QByteArray::fromStdString(field);
    }
    return out;
}

// Starting from the defaults keeps every field not set here at its default value. The changes
// reach each nested group, and the quoted name makes the stored text carry escapes.
config::Settings changedSettings() {
    config::Settings s = config::default_settings();
    s.client_name = "Front desk \"2\"";
    s.server.target = "custom";
    s.server.host = "broker.example.test";
    s.server.api_port = 8443;
    s.quality.fps = 30;
    s.display.scale_percent = 150;
    s.access.view_only = true;
    return s;
}

// Every field is filled, so this seed covers the stored form of a full identity, while
// identity-fresh covers the empty one.
identity::Identity enrolled() {
    identity::Identity id;
    id.install_uuid = "0b5e2f7a-6c1d-4e8b-9a3f-2d4c6e8f0a1b";
    id.address = "123456789";
    id.secret = "s3cr3t";
    id.token = "tok.en.value";
    id.token_expires_at = 1900000000;
    id.server_host = "broker.example.test";
    id.registered_at = 1700000000;
    id.enrollment_key = "ENROL-KEY-1";
    id.preferred_address = "987654321";
    return id;
}

} // namespace

bool writeCoreSeeds(const QString& corpus) {
    const config::Settings changed = changedSettings();
    writeSeed(corpus, "documents", "settings-default.json", stored(config::default_settings()));
    writeSeed(corpus, "documents", "settings-changed.json", stored(changed));
    // Written by hand rather than through stored: only two keys, with an unknown key inside
    // quality holding an array of an integer, an exponent number and null.
    writeSeed(
        corpus, "documents", "settings-partial.json",
        "{\n  \"client_name\": \"desk\",\n  \"quality\": {\"fps\": 60, \"unknown\": [1, 2.5e3, null]}\n}\n");
    writeSeed(corpus, "documents", "identity-enrolled.json", stored(enrolled()));
    writeSeed(corpus, "documents", "identity-fresh.json", stored(identity::Identity{}));

    // The changed settings as compact JSON, used both wrapped under "settings" and bare in the
    // save seeds.
    const std::string settings = store::record_to_json(config::Settings::record_type(), &changed).dump();
    // The token here differs from the one in enrolled, so the bind seeds do not repeat the
    // document seed.
    const std::string bind = nlohmann::json{
        {"address", "123456789"},
        {"secret", "s3cr3t"},
        {"token", "tok.en"},
        {"token_expires_at", 1900000000},
        {"server_host",
         "broker.example.test"}}.dump();
    // Each entry is a seed name and its call bytes. An empty string between two method names is
    // the params text of the method before it.
    const std::vector<std::pair<const char*, QByteArray>> seeds{
        {"hello", calls({"bridge.hello"})},
        {"paths", calls({"paths.info", "null"})},
        {"config-load", calls({"config.load"})},
        {"config-defaults", calls({"config.defaults", "{}"})},
        {"config-save", calls({"config.save", "{\"settings\":" + settings + "}", "config.load"})},
        {"config-save-bare", calls({"config.save", settings, "config.reset", "", "config.load"})},
        {"identity-bind", calls({"identity.bind", bind, "identity.state", "", "identity.secret"})},
        {"identity-token", calls({"identity.bind", bind, "identity.set_token",
                                  "{\"token\":\"next\",\"token_expires_at\":1900003600}", "identity.state"})},
        {"identity-keys", calls({"identity.set_enrollment_key", "{\"key\":\"  ENROL-KEY-2 \\n\"}",
                                 "identity.enrollment_key", "", "identity.set_unattended_password",
                                 "{\"password\":\"pw\"}", "identity.clear", "", "identity.state"})},
        {"capture", calls({"capture.start", "{\"display\":\":7\"}", "capture.state", "", "capture.key",
                           "{\"keysym\":97,\"press\":true}", "capture.pointer",
                           "{\"x\":10,\"y\":5,\"buttons\":1}", "capture.release", "", "capture.stop"})},
        {"capture-probe",
         calls({"capture.probe", "", "capture.last_error", "", "capture.start", "{\"window\":42}"})},
        {"unknown", calls({"no.such.method", "[1,2]"})},
    };
    // Every call seed goes into the "call" folder.
    for (const auto& [name, bytes] : seeds)
        writeSeed(corpus, "call", name, bytes);
    // Always true, because writeSeed ends the process when a file cannot be written.
    return true;
}

} // namespace vesk::fuzz
