// The identity methods: the summary, the install identifier made once, registration and its clearing,
// the setters, and the enrolment-key sources with the first-key-line rule.
#include "core_library.h"
#include "store_env.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

using nlohmann::json;
using vesk::test::CoreLibrary;
using vesk::test::kSep;
using vesk::test::ScopedEnv;
using vesk::test::StoreEnv;

namespace {

const CoreLibrary& core() {
    return CoreLibrary::get();
}

json call(const std::string& method, const json& params = json::object()) {
    const json reply = core().call(method, params);
    EXPECT_EQ(reply.value("ok", false), true) << method << " " << params.dump() << " -> " << reply.dump();
    return reply.value("data", json());
}

int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The stored record as JSON, read back from the file.
json stored(const StoreEnv& env) {
    return json::parse(*vesk::test::readFile(env.identityFile()));
}

void store(const StoreEnv& env, const json& record) {
    vesk::test::makeDirs(env.dataDir());
    vesk::test::writeFile(env.identityFile(), record.dump());
}

TEST(Identity, FirstCallMakesTheRecordOnce) {
    StoreEnv env;
    const json first = call("identity.state");
    const std::string uuid = first["install_uuid"];
    EXPECT_TRUE(std::regex_match(
        uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << uuid;
    EXPECT_EQ(first, (json{{"address", ""},
                           {"has_enrollment_key", false},
                           {"has_secret", false},
                           {"has_token", false},
                           {"has_unattended_password", false},
                           {"install_uuid", uuid},
                           {"preferred_address", ""},
                           {"registered", false},
                           {"registered_at", 0},
                           {"server_host", ""},
                           {"token_expired", false},
                           {"token_expires_at", 0}}));
    const std::string text = *vesk::test::readFile(env.identityFile());
    EXPECT_EQ(call("identity.state")["install_uuid"], uuid);
    EXPECT_EQ(vesk::test::readFile(env.identityFile()), text);

    // A record with an identifier is used as read: a key it does not know survives, so nothing was written.
    store(env, {{"install_uuid", "kept"}, {"unknown", {1, 2}}});
    const std::string before = *vesk::test::readFile(env.identityFile());
    EXPECT_EQ(call("identity.state")["install_uuid"], "kept");
    EXPECT_EQ(vesk::test::readFile(env.identityFile()), before);
}

TEST(Identity, EmptyIdentifierIsMadeAndOtherFieldsStay) {
    StoreEnv env;
    store(env, {{"install_uuid", ""}, {"address", "123456789"}, {"secret", "s"}, {"extra", true}});
    const json state = call("identity.state");
    EXPECT_EQ(state["install_uuid"].get<std::string>().size(), 36u);
    EXPECT_EQ(state["address"], "123456789");
    EXPECT_TRUE(state["has_secret"]);
    const json record = stored(env);
    EXPECT_EQ(record["install_uuid"], state["install_uuid"]);
    EXPECT_FALSE(record.contains("extra")); // keys that name no field are gone after the write
}

TEST(Identity, ArrayFormReadsByPosition) {
    StoreEnv env;
    store(env, json::array({"u", "987654321", "sec", "tok", 5}));
    const json state = call("identity.state");
    EXPECT_EQ(state["install_uuid"], "u");
    EXPECT_EQ(state["address"], "987654321");
    EXPECT_TRUE(state["has_token"]);
    EXPECT_EQ(state["token_expires_at"], 5);
    EXPECT_EQ(state["server_host"], "");
}

TEST(Identity, BindRecordsARegistration) {
    struct Case {
        const char* name;
        json params;
        std::string secret;
        std::string token;
        int64_t expires;
        std::string host;
    };
    const json base = {{"address", "111222333"}};
    const auto with = [&](json extra) {
        json p = base;
        p.update(extra);
        return p;
    };
    // Before each case the record holds secret "old", token "oldtok" expiring at 77 and host "h0".
    const Case cases[] = {
        {"secret missing", base, "old", "oldtok", 77, ""},
        {"secret null", with({{"secret", nullptr}}), "old", "oldtok", 77, ""},
        {"secret empty", with({{"secret", ""}}), "old", "oldtok", 77, ""},
        {"secret number", with({{"secret", 5}}), "old", "oldtok", 77, ""},
        {"secret given", with({{"secret", "new"}}), "new", "oldtok", 77, ""},
        {"no token member keeps the expiry too", with({{"token_expires_at", 9}}), "old", "oldtok", 77, ""},
        {"token null", with({{"token", nullptr}}), "old", "", 0, ""},
        {"token null with an expiry", with({{"token", nullptr}, {"token_expires_at", 9}}), "old", "", 9, ""},
        {"token and expiry", with({{"token", "t"}, {"token_expires_at", 99}, {"server_host", "srv"}}), "old",
         "t", 99, "srv"},
        {"expiry with a fraction", with({{"token", "t"}, {"token_expires_at", 1.5}}), "old", "t", 0, ""},
        {"expiry beyond 64 bits", with({{"token", "t"}, {"token_expires_at", 9223372036854775808ull}}), "old",
         "t", 0, ""},
        {"negative expiry", with({{"token", "t"}, {"token_expires_at", -3}}), "old", "t", -3, ""},
        {"host not a text", with({{"server_host", 1}}), "old", "oldtok", 77, ""},
    };
    for (const Case& c : cases) {
        StoreEnv env;
        store(env, {{"install_uuid", "u"},
                    {"secret", "old"},
                    {"token", "oldtok"},
                    {"token_expires_at", 77},
                    {"server_host", "h0"},
                    {"unattended_password", "pw"}});
        const int64_t before = now();
        const json state = call("identity.bind", c.params);
        const json record = stored(env);
        EXPECT_EQ(record["address"], "111222333") << c.name;
        EXPECT_EQ(record["secret"], c.secret) << c.name;
        EXPECT_EQ(record["token"], c.token) << c.name;
        EXPECT_EQ(record["token_expires_at"], c.expires) << c.name;
        EXPECT_EQ(record["server_host"], c.host) << c.name;
        EXPECT_EQ(record["unattended_password"], "pw") << c.name;
        EXPECT_EQ(state["preferred_address"], "111222333") << c.name;
        EXPECT_TRUE(state["registered"]) << c.name;
        EXPECT_GE(state["registered_at"].get<int64_t>(), before) << c.name;
        EXPECT_LE(state["registered_at"].get<int64_t>(), now()) << c.name;
    }
}

TEST(Identity, BindNeedsAnAddress) {
    for (const char* params : {R"({"address":""})", R"({"address":null})", R"({"address":5})",
                               R"({"secret":"s"})", "null", "[1]"}) {
        StoreEnv env;
        store(env, {{"install_uuid", "u"}, {"secret", "keep"}});
        const std::string before = *vesk::test::readFile(env.identityFile());
        EXPECT_EQ(core().callText("identity.bind", params),
                  (json{{"error", "bad_call"}, {"message", "identity.bind needs an address"}, {"ok", false}}))
            << params;
        EXPECT_EQ(vesk::test::readFile(env.identityFile()), before) << params;
    }
}

TEST(Identity, ClearKeepsTheIdentifierKeyAndPreferredAddress) {
    StoreEnv env;
    const std::string uuid = call("identity.state")["install_uuid"];
    call("identity.set_enrollment_key", {{"key", "K"}});
    call("identity.set_unattended_password", {{"password", "pw"}});
    call("identity.bind", {{"address", "123456789"},
                           {"secret", "s"},
                           {"token", "t"},
                           {"token_expires_at", 5},
                           {"server_host", "h"}});
    const json state = call("identity.clear");
    EXPECT_EQ(state, (json{{"address", ""},
                           {"has_enrollment_key", true},
                           {"has_secret", false},
                           {"has_token", false},
                           {"has_unattended_password", false},
                           {"install_uuid", uuid},
                           {"preferred_address", "123456789"},
                           {"registered", false},
                           {"registered_at", 0},
                           {"server_host", ""},
                           {"token_expired", false},
                           {"token_expires_at", 0}}));
    EXPECT_EQ(call("identity.secret"), (json{{"secret", ""}}));
}

TEST(Identity, TokenExpiry) {
    struct Case {
        int64_t expires;
        bool expired;
    };
    const Case cases[] = {{0, false}, {1, true}, {now() - 10, true}, {now() + 3600, false}};
    StoreEnv env;
    for (const Case& c : cases) {
        const json state = call("identity.set_token", {{"token", "t"}, {"token_expires_at", c.expires}});
        EXPECT_EQ(state["token_expired"], c.expired) << c.expires;
        EXPECT_EQ(state["token_expires_at"], c.expires);
    }
    const json cleared = call("identity.set_token", {{"token", 5}, {"token_expires_at", "10"}});
    EXPECT_FALSE(cleared["has_token"]);
    EXPECT_EQ(cleared["token_expires_at"], 0);
}

TEST(Identity, SecretIsAnsweredAlone) {
    StoreEnv env;
    EXPECT_EQ(call("identity.secret"), (json{{"secret", ""}}));
    call("identity.bind", {{"address", "123456789"}, {"secret", "s3cret"}});
    EXPECT_EQ(call("identity.secret"), (json{{"secret", "s3cret"}}));
    // The summary never carries a secret.
    EXPECT_EQ(call("identity.state").dump().find("s3cret"), std::string::npos);
}

TEST(Identity, SettersTakeTextsOnly) {
    StoreEnv env;
    EXPECT_TRUE(call("identity.set_unattended_password", {{"password", " p w "}})["has_unattended_password"]);
    EXPECT_EQ(stored(env)["unattended_password"], " p w ");
    EXPECT_FALSE(call("identity.set_unattended_password", {{"password", 5}})["has_unattended_password"]);

    struct Case {
        const char* params;
        std::string stored;
    };
    const Case keys[] = {
        {R"({"key":"  ABC-123 \t\n"})", "ABC-123"},
        {"{\"key\":\"\xC2\xA0k\xE3\x80\x80\"}", "k"}, // Unicode white space: no-break and ideographic space
        {"{\"key\":\"\xEF\xBB\xBFk\"}", "\xEF\xBB\xBFk"}, // U+FEFF is not white space
        {R"({"key":"   "})", ""},
        {"null", ""},
        {R"({"key":7})", ""},
    };
    for (const Case& c : keys) {
        call("identity.set_enrollment_key", {{"key", "previous"}});
        const json state = json::parse(core().callRaw("identity.set_enrollment_key", c.params))["data"];
        EXPECT_EQ(stored(env)["enrollment_key"], c.stored) << c.params;
        EXPECT_EQ(state["has_enrollment_key"], !c.stored.empty()) << c.params;
    }
}

// The key file beside the test program, which has a folder of its own.
class KeyFile {
public:
    explicit KeyFile(const std::string& text) { vesk::test::writeFile(path(), text); }
    ~KeyFile() { std::filesystem::remove(path()); }
    static std::string path() { return vesk::test::executableDir() + kSep + "enrollment.key"; }
};

json keyAnswer(std::string key, std::string source) {
    return json{{"key", key}, {"source", source}};
}

#if !defined(_WIN32)
bool machineWideKeyExists() {
    return std::filesystem::exists("/etc/vadevizedev/enrollment.key");
}
#endif

TEST(EnrollmentKey, FirstKeyLineOfAFile) {
#if !defined(_WIN32)
    if (machineWideKeyExists()) GTEST_SKIP() << "this machine has its own enrollment.key";
#endif
    struct Case {
        std::string text;
        std::string key; // "" when the file yields none
    };
    const Case cases[] = {
        {"KEY-1", "KEY-1"},
        {"# comment\n\n   \n  # indented comment\n  KEY-2  \nKEY-3\n", "KEY-2"},
        {"\r\nKEY-4\r\nnext\r\n", "KEY-4"},
        {"#only\n# comments\n\n", ""},
        {"\xEF\xBB\xBF# not a comment\nKEY-5", "\xEF\xBB\xBF# not a comment"},
        {"key \xFF not UTF-8", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        StoreEnv env;
        const KeyFile file(c.text);
        const json answer = call("identity.enrollment_key");
        EXPECT_EQ(answer, c.key.empty() ? keyAnswer("", "") : keyAnswer(c.key, KeyFile::path())) << c.text;
    }
}

TEST(EnrollmentKey, SourcesInOrder) {
#if !defined(_WIN32)
    if (machineWideKeyExists()) GTEST_SKIP() << "this machine has its own enrollment.key";
#endif
    StoreEnv env;
    const KeyFile beside("BESIDE");
    EXPECT_EQ(call("identity.enrollment_key"), keyAnswer("BESIDE", KeyFile::path()));
#if defined(_WIN32)
    // The machine-wide file under PROGRAMDATA comes before the one beside the executable.
    const std::string machine = env.root() + "\\programdata\\VadeVizedev";
    vesk::test::makeDirs(machine);
    vesk::test::writeFile(machine + "\\enrollment.key", "# c\nMACHINE\n");
    EXPECT_EQ(call("identity.enrollment_key"), keyAnswer("MACHINE", machine + "\\enrollment.key"));
#endif
    {
        // A variable of white space only yields no key and the files are searched.
        ScopedEnv blank("VESK_ENROLLMENT_KEY", " \n\t\n");
        EXPECT_NE(call("identity.enrollment_key")["source"], "VESK_ENROLLMENT_KEY");
    }
    ScopedEnv variable("VESK_ENROLLMENT_KEY", "# from the environment\n ENV-KEY \n");
    EXPECT_EQ(call("identity.enrollment_key"), keyAnswer("ENV-KEY", "VESK_ENROLLMENT_KEY"));
    call("identity.set_enrollment_key", {{"key", " VAULT "}});
    EXPECT_EQ(call("identity.enrollment_key"), keyAnswer("VAULT", "vault"));
}

TEST(EnrollmentKey, NoSourceAnswersEmptyTexts) {
#if !defined(_WIN32)
    if (machineWideKeyExists()) GTEST_SKIP() << "this machine has its own enrollment.key";
#endif
    StoreEnv env;
    EXPECT_EQ(call("identity.enrollment_key"), keyAnswer("", ""));
    EXPECT_TRUE(vesk::test::readFile(env.identityFile())); // the load made the record
}

TEST(EnrollmentKey, CorruptIdentityFailsEvenWithAKeyAround) {
    StoreEnv env;
    ScopedEnv variable("VESK_ENROLLMENT_KEY", "ENV-KEY");
    vesk::test::makeDirs(env.dataDir());
    vesk::test::writeFile(env.identityFile(), "{\"enrollment_key\": true}");
    EXPECT_EQ(core().call("identity.enrollment_key"),
              (json{{"error", "store_corrupt"},
                    {"message", env.identityFile() +
                                    ": invalid type: boolean `true`, expected a string at line 1 column 23"},
                    {"ok", false}}));
}

} // namespace
