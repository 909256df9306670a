// The settings methods: load, save, reset and defaults, the stored text, and the fifteen ordered rules.
#include "core_library.h"
#include "store_env.h"

#include <gtest/gtest.h>
#include <regex>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using nlohmann::json;
using vesk::test::CoreLibrary;
using vesk::test::kSep;
using vesk::test::StoreEnv;

namespace {

const CoreLibrary& core() {
    return CoreLibrary::get();
}

json ok(const json& reply) {
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    return reply.value("data", json());
}

json defaults() {
    return ok(core().call("config.defaults"))["settings"];
}

const std::string kDefaultText = R"({
  "config_version": 1,
  "client_name": "",
  "server": {
    "target": "production",
    "host": "",
    "api_port": 5199,
    "relay_port": 5299,
    "verify_tls": true
  },
  "display": {
    "selection": "primary",
    "monitor_index": 0,
    "view_mode": "scaled",
    "scale_percent": 100,
    "fit_window": true,
    "multi_window": false,
    "show_remote_cursor": true,
    "blank_remote_screen": false
  },
  "quality": {
    "preset": "auto",
    "color_depth": 32,
    "encoding": "auto",
    "fps": 45,
    "tight_quality": 8,
    "allow_reduced_color": true
  },
  "input": {
    "keyboard_mode": "auto",
    "grab_mouse": false,
    "hotkey": "ctrl+alt+shift",
    "paste_as_keystroke": false
  },
  "access": {
    "ask_before_accept": true,
    "auto_accept_timeout": 20,
    "allow_file_transfer": true,
    "allow_clipboard": true,
    "allow_remote_input": true,
    "view_only": false,
    "auto_accept_contacts": false,
    "unattended": false
  },
  "session": {
    "clipboard_direction": "both",
    "disconnect_on_lock": false,
    "reconnect_after_drop": true,
    "privacy_guard": false,
    "show_confirmation": true
  },
  "connection": {
    "encrypt": true,
    "cipher": "aes256-gcm",
    "transport": "auto",
    "port_range": "5900-5999",
    "stun_servers": [
      "stun.l.google.com:19302",
      "stun1.l.google.com:19302"
    ],
    "proxy": "",
    "prefer_ipv6": false,
    "heartbeat_interval": 15,
    "relay_enabled": true,
    "allow_lan_direct": true
  },
  "advanced": {
    "run_at_startup": true,
    "tray_only": false,
    "log_level": "info",
    "log_dir": "",
    "auto_update": false,
    "update_channel": "stable",
    "update_check_interval_hours": 12,
    "last_version": ""
  }
}
)";

size_t countValues(const json& value) {
    if (!value.is_object()) return 1;
    size_t n = 0;
    for (const auto& member : value)
        n += countValues(member);
    return n;
}

TEST(Config, LoadWithoutAFileAnswersTheDefaultsAndWritesNothing) {
    StoreEnv env;
    const std::string raw = core().callRaw("config.load", "{}");
    // Keys in byte order at every depth.
    EXPECT_EQ(raw.rfind("{\"data\":{\"fresh\":true,\"path\":", 0), 0u) << raw;
    EXPECT_NE(raw.find("\"settings\":{\"access\":{\"allow_clipboard\":true,\"allow_file_transfer\":true"),
              std::string::npos);
    const json data = json::parse(raw)["data"];
    EXPECT_EQ(data["path"], env.settingsFile());
    EXPECT_EQ(data["settings"], defaults());
    EXPECT_EQ(countValues(data["settings"]), 56u);
    EXPECT_TRUE(vesk::test::listDir(env.root()).empty());
    EXPECT_EQ(ok(core().call("config.defaults"))["config_version"], 1);
}

TEST(Config, SavedTextIsThePrettyFormAndReadsBackToTheSameBytes) {
    StoreEnv env;
    const json saved = ok(core().call("config.save", json::object()));
    EXPECT_EQ(saved, (json{{"path", env.settingsFile()}, {"settings", defaults()}}));
    EXPECT_EQ(vesk::test::readFile(env.settingsFile()), kDefaultText);
    const json loaded = ok(core().call("config.load"));
    EXPECT_FALSE(loaded["fresh"]);
    EXPECT_EQ(loaded["settings"], defaults());
    ok(core().call("config.save", loaded));
    EXPECT_EQ(vesk::test::readFile(env.settingsFile()), kDefaultText);
    EXPECT_EQ(vesk::test::listDir(env.configDir()), std::vector<std::string>{"settings.json"});
#if !defined(_WIN32)
    struct stat st {};
    stat(env.settingsFile().c_str(), &st);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask); // the folder's default access, not owner-only
#endif
}

TEST(Config, SaveReplacesTheWholeDocument) {
    StoreEnv env;
    ok(core().call("config.save", {{"client_name", "before"}, {"quality", {{"tight_quality", 3}}}}));
    const json saved = ok(core().call("config.save", {{"settings", {{"quality", {{"fps", 30}}}}}}));
    json expected = defaults();
    expected["quality"]["fps"] = 30;
    EXPECT_EQ(saved["settings"], expected);
    EXPECT_EQ(ok(core().call("config.load"))["settings"], expected);
    // Text escaping in the stored form, and an empty list on the key's line.
    ok(core().call("config.save", {{"client_name", "tab\there \"q\" \\ \x01 \xC3\xA9"},
                                   {"connection", {{"stun_servers", json::array()}}}}));
    const std::string text = *vesk::test::readFile(env.settingsFile());
    EXPECT_NE(text.find("  \"client_name\": \"tab\\there \\\"q\\\" \\\\ \\u0001 \xC3\xA9\",\n"),
              std::string::npos);
    EXPECT_NE(text.find("    \"stun_servers\": [],\n"), std::string::npos);
    EXPECT_EQ(ok(core().call("config.load"))["settings"]["client_name"], "tab\there \"q\" \\ \x01 \xC3\xA9");
}

TEST(Config, CorruptFileUntilSaveOrReset) {
    for (const char* replace : {"config.reset", "config.save"}) {
        StoreEnv env;
        vesk::test::makeDirs(env.configDir());
        vesk::test::writeFile(env.settingsFile(), "{\"quality\": ");
        const json corrupt = {
            {"error", "store_corrupt"},
            {"message", env.settingsFile() + ": EOF while parsing a value at line 1 column 12"},
            {"ok", false}};
        EXPECT_EQ(core().call("config.load"), corrupt);
        EXPECT_EQ(core().call("config.load"), corrupt);
        EXPECT_EQ(ok(core().call("config.defaults"))["settings"], defaults());
        EXPECT_EQ(ok(core().call(replace))["settings"], defaults()) << replace;
        const json loaded = ok(core().call("config.load"));
        EXPECT_FALSE(loaded["fresh"]);
        EXPECT_EQ(loaded["settings"], defaults());
    }
}

TEST(Config, NotUtf8IsAnIoError) {
    StoreEnv env;
    vesk::test::makeDirs(env.configDir());
    vesk::test::writeFile(env.settingsFile(), "{\"client_name\": \"\xFF\"}");
    EXPECT_EQ(core().call("config.load"),
              (json{{"error", "io"}, {"message", "stream did not contain valid UTF-8"}, {"ok", false}}));
}

TEST(Config, HandEditedFileLoadsButCannotBeSavedBack) {
    StoreEnv env;
    vesk::test::makeDirs(env.configDir());
    vesk::test::writeFile(env.settingsFile(), R"({"quality": {"fps": 0}})");
    const json loaded = ok(core().call("config.load"));
    EXPECT_EQ(loaded["settings"]["quality"]["fps"], 0);
    EXPECT_EQ(core().call("config.save", loaded), (json{{"error", "invalid_setting"},
                                                        {"message", "quality.fps must be between 1 and 240"},
                                                        {"ok", false}}));
    EXPECT_EQ(vesk::test::readFile(env.settingsFile()), R"({"quality": {"fps": 0}})");
}

TEST(Config, FailedRenameKeepsTheTargetAndLeavesTheTemporaryFile) {
    StoreEnv env;
    // settings.json is a folder with something in it: nothing can be renamed over it.
    vesk::test::makeDirs(env.settingsFile() + kSep + "inside");
    const json reply = core().call("config.save", {{"client_name", "new"}});
    EXPECT_EQ(reply["error"], "io") << reply.dump();
#if defined(_WIN32)
    EXPECT_TRUE(std::regex_match(reply.value("message", ""), std::regex(R"(\S.*\S \(os error (5|80|183)\))")))
        << reply.dump();
#else
    EXPECT_EQ(reply["message"], "Is a directory (os error 21)");
#endif
    EXPECT_EQ(vesk::test::listDir(env.settingsFile()), std::vector<std::string>{"inside"});
    const auto names = vesk::test::listDir(env.configDir());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\.settings\.json\.[0-9a-f-]{36}\.tmp)")))
        << names[0];
    std::string whole = kDefaultText;
    whole.replace(whole.find("\"client_name\": \"\""), 17, "\"client_name\": \"new\"");
    EXPECT_EQ(vesk::test::readFile(env.configDir() + kSep + names[0]), whole);
}

// A save that a rule refuses: "invalid_setting" with the message, and settings.json byte for byte as it was.
void expectRefused(const json& document, const std::string& message) {
    StoreEnv env;
    vesk::test::makeDirs(env.configDir());
    const std::string before = "{\"client_name\": \"kept\"}\n";
    vesk::test::writeFile(env.settingsFile(), before);
    EXPECT_EQ(core().call("config.save", document),
              (json{{"error", "invalid_setting"}, {"message", message}, {"ok", false}}))
        << document.dump();
    EXPECT_EQ(vesk::test::readFile(env.settingsFile()), before);
    EXPECT_EQ(vesk::test::listDir(env.configDir()), std::vector<std::string>{"settings.json"});
}

void expectAccepted(const json& document) {
    StoreEnv env;
    const json reply = core().call("config.save", document);
    EXPECT_TRUE(reply.value("ok", false)) << document.dump() << " -> " << reply.dump();
}

TEST(Validation, ListRules) {
    struct Rule {
        const char* section;
        const char* member;
        std::vector<std::string> allowed;
    };
    const Rule rules[] = {
        {"server", "target", {"development", "production", "custom"}},
        {"display", "selection", {"primary", "single", "all", "mirror"}},
        {"display", "view_mode", {"original", "scaled", "stretch"}},
        {"quality", "preset", {"auto", "best", "balanced", "low", "fastest"}},
        {"quality", "encoding", {"auto", "zrle", "tight", "zlib", "hextile", "raw"}},
        {"input", "keyboard_mode", {"auto", "keysym", "scancode"}},
        {"session", "clipboard_direction", {"both", "off", "to_remote", "from_remote"}},
        {"connection", "cipher", {"aes256-gcm", "none"}},
        {"connection", "transport", {"auto", "lan", "direct", "punch", "relay"}},
        {"advanced", "log_level", {"error", "warn", "info", "debug"}},
    };
    for (const Rule& r : rules) {
        std::string list;
        for (const auto& a : r.allowed) {
            list += (list.empty() ? "\"" : ", \"") + a + "\"";
            expectAccepted({{r.section, {{r.member, a}}}});
        }
        const std::string key = std::string(r.section) + "." + r.member;
        // Exact: case counts and nothing is trimmed.
        for (const std::string& wrong :
             {r.allowed[0] + " ",
              std::string(1, char(std::toupper(r.allowed[0][0]))) + r.allowed[0].substr(1)}) {
            expectRefused({{r.section, {{r.member, wrong}}}},
                          key + " must be one of [" + list + "], got \"" + wrong + "\"");
        }
    }
}

TEST(Validation, NumericRulesAtBothEnds) {
    struct Case {
        const char* section;
        const char* member;
        int value;
        std::string message; // "" when accepted
    };
    const std::string depth = "quality.color_depth must be 32, 24, 16 or 8";
    const std::string fps = "quality.fps must be between 1 and 240";
    const std::string tight = "quality.tight_quality must be between 1 and 9";
    const std::string scale = "display.scale_percent must be between 25 and 400";
    const Case cases[] = {
        {"quality", "color_depth", 32, ""},
        {"quality", "color_depth", 24, ""},
        {"quality", "color_depth", 16, ""},
        {"quality", "color_depth", 8, ""},
        {"quality", "color_depth", 12, depth},
        {"quality", "color_depth", 0, depth},
        {"quality", "fps", 1, ""},
        {"quality", "fps", 240, ""},
        {"quality", "fps", 0, fps},
        {"quality", "fps", 241, fps},
        {"quality", "tight_quality", 1, ""},
        {"quality", "tight_quality", 9, ""},
        {"quality", "tight_quality", 0, tight},
        {"quality", "tight_quality", 10, tight},
        {"display", "scale_percent", 25, ""},
        {"display", "scale_percent", 400, ""},
        {"display", "scale_percent", 24, scale},
        {"display", "scale_percent", 401, scale},
        {"server", "api_port", 1, ""},
        {"server", "api_port", 65535, ""},
        {"server", "api_port", 0, "server.api_port must be set"},
    };
    for (const Case& c : cases) {
        const json document = {{c.section, {{c.member, c.value}}}};
        if (c.message.empty()) {
            expectAccepted(document);
        } else {
            expectRefused(document, c.message);
        }
    }
}

TEST(Validation, TheFirstFailingRuleDecides) {
    const std::string target =
        R"(server.target must be one of ["development", "production", "custom"], got "x")";
    expectRefused({{"server", {{"target", "x"}, {"api_port", 0}}}, {"quality", {{"fps", 0}}}}, target);
    expectRefused({{"advanced", {{"log_level", "x"}}}, {"quality", {{"color_depth", 12}}}},
                  R"(advanced.log_level must be one of ["error", "warn", "info", "debug"], got "x")");
    expectRefused({{"quality", {{"fps", 0}, {"tight_quality", 0}}}, {"server", {{"api_port", 0}}}},
                  "quality.fps must be between 1 and 240");
    expectRefused({{"display", {{"scale_percent", 1}}}, {"server", {{"api_port", 0}}}},
                  "display.scale_percent must be between 25 and 400");
}

TEST(Validation, RefusedValueIsEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string("t\tr\rn\nz\0e", 9), R"("t\tr\rn\nz\0e")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"nb\xC2\xA0sp", R"("nb\u{a0}sp")"},       // a separator other than the space
        {"soft\xC2\xAD", R"("soft\u{ad}")"},       // a format character
        {"zw\xE2\x80\x8B", R"("zw\u{200b}")"},     // zero width space
        {"line\xE2\x80\xA8", R"("line\u{2028}")"}, // line separator
        {"e\xCC\x81", R"("e\u{301}")"},            // a combining mark
        {"\xE0\xA4\x83", R"("\u{903}")"},          // a spacing combining mark
        {"\xEE\x80\x80", R"("\u{e000}")"},         // private use
        {"\xCD\xB8", R"("\u{378}")"},              // unassigned
        {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},    // a tag
        {"' \xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80",
         "\"' \xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80\""}, // printed as itself
    };
    for (const auto& [value, shown] : cases) {
        expectRefused(
            {{"quality", {{"preset", value}}}},
            R"(quality.preset must be one of ["auto", "best", "balanced", "low", "fastest"], got )" + shown);
    }
}

TEST(Validation, MembersNoRuleNamesTakeAnyValue) {
    expectAccepted(
        {{"config_version", 0},
         {"client_name", "\x01"},
         {"server", {{"host", " "}, {"relay_port", 0}, {"verify_tls", false}}},
         {"display", {{"monitor_index", 255}}},
         {"input", {{"hotkey", ""}}},
         {"access", {{"auto_accept_timeout", 0}}},
         {"connection", {{"port_range", "x"}, {"stun_servers", {"", "y"}}, {"heartbeat_interval", 0}}},
         {"advanced", {{"update_channel", "nightly"}, {"update_check_interval_hours", 0}}}});
}

} // namespace
