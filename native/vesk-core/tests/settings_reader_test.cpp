// The two readers of the settings document: settings.json through config.load (messages with their
// positions) and a saved document through config.save (the parsed-value rules).
#include "core_library.h"
#include "store_env.h"

#include <gtest/gtest.h>

using nlohmann::json;
using vesk::test::CoreLibrary;
using vesk::test::StoreEnv;

namespace {

const CoreLibrary& core() {
    return CoreLibrary::get();
}

struct TextCase {
    std::string text;
    std::string message; // "" when the text reads
};

// The text stored as settings.json and loaded: the reply, and the file left as it was.
json loadText(const StoreEnv& env, const std::string& text) {
    vesk::test::makeDirs(env.configDir());
    vesk::test::writeFile(env.settingsFile(), text);
    const json reply = core().call("config.load");
    EXPECT_EQ(vesk::test::readFile(env.settingsFile()), text);
    return reply;
}

void expectTextCases(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        StoreEnv env;
        const json reply = loadText(env, c.text);
        if (c.message.empty()) {
            EXPECT_TRUE(reply.value("ok", false)) << c.text << " -> " << reply.dump();
        } else {
            EXPECT_EQ(reply, (json{{"error", "store_corrupt"},
                                   {"message", env.settingsFile() + ": " + c.message},
                                   {"ok", false}}))
                << c.text;
        }
    }
}

// {"quality": {"fps": <value>}}: the value starts at column 21.
TextCase fps(const std::string& value, const std::string& fault, size_t lastTaken) {
    return {"{\"quality\": {\"fps\": " + value + "}}",
            fault.empty() ? "" : fault + " at line 1 column " + std::to_string(lastTaken)};
}
TextCase fpsTaken(const std::string& value, const std::string& fault) {
    return fps(value, fault, 20 + value.size());
}

TEST(SettingsText, MembersOfTheWrongTypeOrWidth) {
    expectTextCases({
        fpsTaken("65535", ""),
        fpsTaken("65536", "invalid value: integer `65536`, expected u16"),
        fpsTaken("-1", "invalid value: integer `-1`, expected u16"),
        fpsTaken("30.0", "invalid type: floating point `30.0`, expected u16"),
        fpsTaken("3e1", "invalid type: floating point `30.0`, expected u16"),
        fpsTaken("\"30\"", "invalid type: string \"30\", expected u16"),
        fpsTaken("true", "invalid type: boolean `true`, expected u16"),
        fpsTaken("null", "invalid type: null, expected u16"),
        fps("[30]", "invalid type: sequence, expected u16", 20),
        fps("{}", "invalid type: map, expected u16", 20),
        {R"({"display": {"monitor_index": 256}})",
         "invalid value: integer `256`, expected u8 at line 1 column 33"},
        {R"({"config_version": 4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
        {R"({"config_version": 4294967295})", ""},
        {R"({"server": {"verify_tls": 1}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 27"},
        {R"({"server": {"verify_tls": "true"}})",
         "invalid type: string \"true\", expected a boolean at line 1 column 32"},
        {R"({"server": {"host": null}})", "invalid type: null, expected a string at line 1 column 24"},
        {R"({"server": {"host": 5.5}})",
         "invalid type: floating point `5.5`, expected a string at line 1 column 23"},
        {R"({"server": null})", "invalid type: null, expected struct Server at line 1 column 15"},
        {R"({"connection": false})",
         "invalid type: boolean `false`, expected struct Diderovion at line 1 column 20"},
        {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
        {"\n  5", "invalid type: integer `5`, expected struct Settings at line 2 column 3"},
        {R"({"connection": {"stun_servers": "x"}})",
         "invalid type: string \"x\", expected a sequence at line 1 column 35"},
        {R"({"connection": {"stun_servers": ["x", 5]}})",
         "invalid type: integer `5`, expected a string at line 1 column 39"},
        {"{\n  \"quality\": {\n    \"fps\": 0.5\n  }\n}",
         "invalid type: floating point `0.5`, expected u16 at line 3 column 14"},
    });
}

TEST(SettingsText, FloatingPointIsShownInItsShortestForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"5199.0", "5199.0"},
        {"5.199e3", "5199.0"},
        {"1e20", "1e20"},
        {"1E+20", "1e20"},
        {"1e16", "1e16"},
        {"1234567890123456.0", "1234567890123456.0"},
        {"12345678901234567.0", "1.2345678901234568e16"},
        {"123.456", "123.456"},
        {"0.1", "0.1"},
        {"0.00001", "0.00001"},
        {"0.000001", "1e-6"},
        {"-1.5e-7", "-1.5e-7"},
        {"-0", "-0.0"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"1e400000", ""}, // beyond the double's range: a fault of its own below
        {"1e-400", "0.0"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"-9223372036854775809", "-9.223372036854776e18"},
    };
    std::vector<TextCase> text;
    for (const auto& [written, shown] : cases) {
        text.push_back(shown.empty()
                           ? fpsTaken(written, "number out of range")
                           : fpsTaken(written, "invalid type: floating point `" + shown + "`, expected u16"));
    }
    text.push_back(
        fpsTaken("-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u16"));
    expectTextCases(text);
}

TEST(SettingsText, ObjectAndArrayForms) {
    expectTextCases({
        {"{}", ""},
        {"[]", ""},
        {R"({"server": ["custom", "example"]})", ""},
        {R"({"server": ["custom", "h", 1, 2, true, 7]})", "trailing characters at line 1 column 40"},
        {R"({"server": ["custom", "h", 1, 2, true, ]})", "trailing comma at line 1 column 40"},
        {R"([7, "desk", {}, [], {}, {}, {}, {}, {}, {}, 0])", "trailing characters at line 1 column 45"},
        {R"({"client_name": "a", "client_name": "b"})", "duplicate field `client_name` at line 1 column 34"},
        {R"({"client_name": "a", "client_name"   : "b"})",
         "duplicate field `client_name` at line 1 column 37"},
        {R"({"quality": {"fps": 1, "fps": 2}})", "duplicate field `fps` at line 1 column 28"},
        // Keys that name no member are skipped, whatever they hold and however often they occur.
        {R"({"Quality": {"fps": "x"}, "FPS": 1, "FPS": [1, {"a": [null, true, -1.5e3, "\u00e9"]}], "comment": {}})",
         ""},
        {"{\"deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}", ""},
        {"{\"quality\": {\"fps\": 30}}\n\n  \r\n", ""},
    });
}

TEST(SettingsText, SyntaxFaults) {
    expectTextCases({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n \n", "EOF while parsing a value at line 3 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}\n[]", "trailing characters at line 2 column 1"},
        {R"({"quality": {"fps": 30,}})", "trailing comma at line 1 column 24"},
        {R"({"quality": {"fps": 30})", "EOF while parsing an object at line 1 column 23"},
        {R"({"quality": {"fps": 3x}})", "expected `,` or `}` at line 1 column 22"},
        {R"({"a": 1 "b": 2})", "expected `,` or `}` at line 1 column 9"},
        {R"({1: 2})", "key must be a string at line 1 column 2"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a": [1, ]})", "trailing comma at line 1 column 11"},
        {R"({"a": [1 2]})", "expected `,` or `]` at line 1 column 10"},
        {R"({"a": {"b": 1,}})", "trailing comma at line 1 column 15"},
        // The first key of a skipped object is held to the syntax like every other.
        {R"({"a": {x": 1}})", "key must be a string at line 1 column 8"},
        {R"({"a": [{1: 2}]})", "key must be a string at line 1 column 9"},
        {R"({"a": {,}})", "key must be a string at line 1 column 8"},
        {R"({"a": [)", "EOF while parsing a list at line 1 column 7"},
        {R"({"a": tru})", "expected ident at line 1 column 10"},
        {R"({"a": 01})", "invalid number at line 1 column 8"},
        {R"({"a": 1.})", "invalid number at line 1 column 9"},
        {R"({"a": -})", "invalid number at line 1 column 8"},
        {R"({"a": "\x"})", "invalid escape at line 1 column 9"},
        {R"({"a": "\ud800"})", "unexpected end of hex escape at line 1 column 14"},
        {R"({"a": "\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
        {"{\"a\": \"x\ty\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {R"({"a": "unterminated)", "EOF while parsing a string at line 1 column 19"},
        {R"({"a": x})", "expected value at line 1 column 7"},
    });
}

TEST(SettingsText, WhatReadsIsTheDocument) {
    StoreEnv env;
    const json reply = loadText(
        env, "{\"client_name\": \"d\\u00e9sk \\ud83d\\ude00\", \"quality\": {\"fps\": 0}, \"server\": "
             "{\"target\": \"Production\", \"Api_Port\": 1}, \"connection\": {\"stun_servers\": []}}");
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    const json& s = reply["data"]["settings"];
    EXPECT_FALSE(reply["data"]["fresh"]);
    EXPECT_EQ(s["client_name"], "d\xC3\xA9sk \xF0\x9F\x98\x80");
    EXPECT_EQ(s["quality"]["fps"], 0); // the file is not held to the save rules
    EXPECT_EQ(s["server"]["target"], "Production");
    EXPECT_EQ(s["server"]["api_port"], 5199);
    EXPECT_EQ(s["connection"]["stun_servers"], json::array());
    EXPECT_EQ(s["display"], core().call("config.defaults")["data"]["settings"]["display"]);
}

// A saved document that does not decode: "bad_json" with the reader's message and no position.
struct ValueCase {
    const char* params;
    std::string message;
};

TEST(SettingsValue, FaultsWithoutPositions) {
    const ValueCase cases[] = {
        {nullptr, "invalid type: null, expected struct Settings"},
        {"not json", "invalid type: null, expected struct Settings"},
        {R"({"settings": null})", "invalid type: null, expected struct Settings"},
        {R"({"settings": 5})", "invalid type: integer `5`, expected struct Settings"},
        {R"("text")", "invalid type: string \"text\", expected struct Settings"},
        {R"({"quality": {"fps": 65536}})", "invalid value: integer `65536`, expected u16"},
        {R"({"quality": {"fps": -1}})", "invalid value: integer `-1`, expected u16"},
        {R"({"quality": {"fps": 30.0}})", "invalid type: floating point `30.0`, expected u16"},
        {R"({"quality": {"fps": 1e20}})", "invalid type: floating point `1e20`, expected u16"},
        {R"({"quality": {"fps": "45"}})", "invalid type: string \"45\", expected u16"},
        {R"({"quality": {"fps": 18446744073709551616}})",
         "invalid type: floating point `1.8446744073709552e19`, expected u16"},
        {R"({"settings": {"server": {"verify_tls": 0}}})", "invalid type: integer `0`, expected a boolean"},
        {R"({"connection": {"stun_servers": ["x", 5]}})", "invalid type: integer `5`, expected a string"},
        {R"({"connection": {"stun_servers": {}}})", "invalid type: map, expected a sequence"},
        {R"({"server": {"host": ["a"]}})", "invalid type: sequence, expected a string"},
        // Members are taken in ascending byte order of their keys: advanced before server.
        {R"({"server": {"api_port": "x"}, "advanced": {"log_level": 5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"server": {"verify_tls": "x", "api_port": "y"}})", "invalid type: string \"y\", expected u16"},
        {R"({"server": ["custom", "h", 1, 2, true, 7]})",
         "invalid length 6, expected fewer elements in array"},
        {R"({"server": [5, "h", 1, 2, true, 7]})", "invalid type: integer `5`, expected a string"},
        {R"([1, "", {}, {}, {}, {}, {}, {}, {}, {}, 0])",
         "invalid length 11, expected fewer elements in array"},
    };
    for (const ValueCase& c : cases) {
        StoreEnv env;
        EXPECT_EQ(core().callText("config.save", c.params),
                  (json{{"error", "bad_json"}, {"message", c.message}, {"ok", false}}))
            << (c.params ? c.params : "NULL");
        EXPECT_FALSE(vesk::test::readFile(env.settingsFile()));
    }
}

TEST(SettingsValue, WhatDecodes) {
    StoreEnv env;
    const json defaults = core().call("config.defaults")["data"]["settings"];
    const auto saved = [&](const char* params) {
        const json reply = core().callText("config.save", params);
        EXPECT_TRUE(reply.value("ok", false)) << params << " -> " << reply.dump();
        return reply["data"]["settings"];
    };
    // A repeated key counts once, with its last value.
    EXPECT_EQ(saved(R"({"client_name": "a", "client_name": "b"})")["client_name"], "b");
    json expected = defaults;
    expected["config_version"] = 7;
    expected["client_name"] = "desk";
    EXPECT_EQ(saved(R"([7, "desk"])"), expected);
    expected = defaults;
    expected["server"]["target"] = "custom";
    expected["server"]["host"] = "example";
    EXPECT_EQ(saved(R"({"settings": {"server": ["custom", "example"]}, "other": 1})"), expected);
    EXPECT_EQ(saved(R"({"Quality": {"fps": 0}, "comment": {"deep": [[{}]]}})"), defaults);
}

} // namespace
