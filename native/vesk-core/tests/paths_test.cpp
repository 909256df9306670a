// The folder layout (paths.info) and the document store: atomic replacement, owner-only identity.json,
// unreadable, corrupt and non-UTF-8 documents.
#include "core_library.h"
#include "scoped_umask.h"
#include "store_env.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

#if defined(_WIN32)
#include "platform/win32/owner_only.h"

#include <aclapi.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using nlohmann::json;
using vesk::test::CoreLibrary;
using vesk::test::kSep;
using vesk::test::ScopedEnv;
using vesk::test::StoreEnv;
using vesk::test::TempDir;

namespace {

const CoreLibrary& core() {
    return CoreLibrary::get();
}

json data(const json& reply) {
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    return reply.value("data", json());
}

std::string join(std::initializer_list<std::string> parts) {
    std::string path;
    for (const auto& p : parts)
        path += (path.empty() ? "" : kSep) + p;
    return path;
}

#if defined(_WIN32)
std::string systemTemp() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    std::string dir(buffer, buffer + n);
    while (dir.size() > 1 && dir.back() == '\\')
        dir.pop_back();
    return dir;
}
#endif

// An "io" failure: the system's exact text on Linux; on Windows, whose texts wine words its own way, the
// form "<text> (os error <n>)" with one of the expected numbers.
void expectIo(const json& reply, const std::string& linuxText, const std::string& windowsCodes) {
    EXPECT_EQ(reply["error"], "io") << reply.dump();
#if defined(_WIN32)
    EXPECT_TRUE(std::regex_match(reply.value("message", ""),
                                 std::regex(R"(\S.*\S \(os error ()" + windowsCodes + R"()\))")))
        << reply.dump();
    (void)linuxText;
#else
    EXPECT_EQ(reply["message"], linuxText);
    (void)windowsCodes;
#endif
}

struct FolderCase {
    const char* name;
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
    json expected; // members of paths.info that the case checks
};

#if defined(_WIN32)
std::vector<FolderCase> folderCases() {
    const std::string temp = systemTemp() + "\\vadevizedev";
    const std::string keyBeside = vesk::test::executableDir() + "\\enrollment.key";
    return {
        {"all set",
         {{"APPDATA", "C:\\u\\Roaming"},
          {"LOCALAPPDATA", "C:\\u\\Local"},
          {"PROGRAMDATA", "D:\\PD"},
          {"PROGRAMFILES", "D:\\PF"}},
         {{"config_dir", "C:\\u\\Roaming\\VadeVizedev"},
          {"data_dir", "C:\\u\\Local\\VadeVizedev"},
          {"log_dir", "C:\\u\\Local\\VadeVizedev\\logs"},
          {"install_dir", "D:\\PF\\VadeVizedev"},
          {"settings_file", "C:\\u\\Roaming\\VadeVizedev\\settings.json"},
          {"identity_file", "C:\\u\\Local\\VadeVizedev\\identity.json"},
          {"enrollment_key_files", {"D:\\PD\\VadeVizedev\\enrollment.key", keyBeside}},
          {"platform", "windows"}}},
        {"values used unchanged",
         {{"APPDATA", " C:\\sp ace "}, {"LOCALAPPDATA", "C:\\trail\\"}},
         {{"config_dir", " C:\\sp ace \\VadeVizedev"}, {"data_dir", "C:\\trail\\VadeVizedev"}}},
        {"empty and unset",
         {{"APPDATA", std::nullopt},
          {"LOCALAPPDATA", ""},
          {"PROGRAMDATA", std::nullopt},
          {"PROGRAMFILES", ""}},
         {{"config_dir", temp},
          {"data_dir", temp},
          {"log_dir", temp + "\\logs"},
          {"settings_file", temp + "\\settings.json"},
          {"identity_file", temp + "\\identity.json"},
          {"install_dir", "C:\\Program Files\\VadeVizedev"},
          {"enrollment_key_files", {"C:\\ProgramData\\VadeVizedev\\enrollment.key", keyBeside}}}},
        {"one side set",
         {{"APPDATA", "C:\\r"}, {"LOCALAPPDATA", std::nullopt}, {"PROGRAMFILES", std::nullopt}},
         {{"config_dir", "C:\\r\\VadeVizedev"},
          {"data_dir", temp},
          {"install_dir", "C:\\Program Files\\VadeVizedev"}}},
    };
}
#else
std::vector<FolderCase> folderCases() {
    const std::string keyBeside = vesk::test::executableDir() + "/enrollment.key";
    return {
        {"xdg set",
         {{"XDG_CONFIG_HOME", "/x/conf"}, {"XDG_DATA_HOME", "/x/data/"}, {"HOME", "/home/u"}},
         {{"config_dir", "/x/conf/vadevizedev"},
          {"data_dir", "/x/data/vadevizedev"},
          {"log_dir", "/x/data/vadevizedev/logs"},
          {"install_dir", "/opt/vadevizedev"},
          {"settings_file", "/x/conf/vadevizedev/settings.json"},
          {"identity_file", "/x/data/vadevizedev/identity.json"},
          {"enrollment_key_files", {"/etc/vadevizedev/enrollment.key", keyBeside}},
          {"platform", "linux"}}},
        {"xdg unset or empty",
         {{"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
         {{"config_dir", "/home/u/.config/vadevizedev"},
          {"data_dir", "/home/u/.local/share/vadevizedev"},
          {"log_dir", "/home/u/.local/share/vadevizedev/logs"}}},
        {"relative xdg is ignored",
         {{"XDG_CONFIG_HOME", "rel/conf"}, {"XDG_DATA_HOME", "/d"}, {"HOME", "/home/u"}},
         {{"config_dir", "/home/u/.config/vadevizedev"}, {"data_dir", "/d/vadevizedev"}}},
        {"home unset too",
         {{"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_DATA_HOME", std::nullopt},
          {"HOME", std::nullopt},
          {"TMPDIR", "/scratch/"}},
         {{"config_dir", "/scratch/vadevizedev"},
          {"data_dir", "/scratch/vadevizedev"},
          {"settings_file", "/scratch/vadevizedev/settings.json"}}},
        {"home empty, no TMPDIR",
         {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", ""}, {"TMPDIR", std::nullopt}},
         {{"config_dir", "/tmp/vadevizedev"}, {"data_dir", "/tmp/vadevizedev"}}},
    };
}
#endif

TEST(Folders, DerivedFromTheEnvironment) {
    for (const FolderCase& c : folderCases()) {
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<ScopedEnv>(name, value));
        const json info = data(core().call("paths.info"));
        EXPECT_EQ(info.size(), 8u) << c.name;
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(info[key], value) << c.name << ": " << key;
    }
}

TEST(Folders, ReportingCreatesNothing) {
    StoreEnv env;
    EXPECT_EQ(core().callRaw("paths.info", "not json").substr(0, 9), "{\"data\":{");
    EXPECT_TRUE(vesk::test::listDir(env.root()).empty());
}

// The core's own pretty form for the document the first identity call writes.
std::string newIdentityText(const std::string& uuid) {
    return "{\n  \"install_uuid\": \"" + uuid +
           "\",\n  \"address\": \"\",\n  \"secret\": \"\",\n  \"token\": \"\",\n  \"token_expires_at\": 0,\n"
           "  \"server_host\": \"\",\n  \"registered_at\": 0,\n  \"unattended_password\": \"\",\n"
           "  \"enrollment_key\": \"\",\n  \"preferred_address\": \"\"\n}\n";
}

TEST(Store, WriteCreatesMissingFoldersAndThePrettyText) {
    StoreEnv env;
    ScopedEnv deep(
#if defined(_WIN32)
        "LOCALAPPDATA", env.root() + "\\a\\b\\c"
#else
        "XDG_DATA_HOME", env.root() + "/a/b/c"
#endif
    );
    const json state = data(core().call("identity.state"));
#if defined(_WIN32)
    const std::string dir = join({env.root(), "a", "b", "c", "VadeVizedev"});
#else
    const std::string dir = join({env.root(), "a", "b", "c", "vadevizedev"});
#endif
    EXPECT_EQ(vesk::test::readFile(dir + kSep + "identity.json"), newIdentityText(state["install_uuid"]));
    // Only the document: the temporary file was renamed into place.
    EXPECT_EQ(vesk::test::listDir(dir), std::vector<std::string>{"identity.json"});
}

#if defined(_WIN32)
struct CurrentUser {
    CurrentUser() {
        HANDLE token = nullptr;
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
        CloseHandle(token);
    }
    PSID sid() { return reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid; }
    alignas(8) char buffer[256] = {};
};

// The descriptor the core gives identity.json's temporary file: a protected list with one entry, which
// grants the current user read and write.
TEST(Store, OwnerOnlyDescriptor) {
    vesk::platform::OwnerOnlySecurity security;
    ASSERT_EQ(security.error(), 0u);
    PSECURITY_DESCRIPTOR sd = security.attributes()->lpSecurityDescriptor;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask & FILE_GENERIC_READ, static_cast<DWORD>(FILE_GENERIC_READ));
    EXPECT_EQ(ace->Mask & FILE_GENERIC_WRITE, static_cast<DWORD>(FILE_GENERIC_WRITE));
    CurrentUser user;
    EXPECT_TRUE(EqualSid(user.sid(), &ace->SidStart));
}

// What the file system reports for the file: nobody but the user (and the system account, which Wine
// always lists) has any access.
void expectOwnerOnly(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring wide(path.begin(), path.end());
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    CurrentUser user;
    char system[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &ace->SidStart;
        EXPECT_TRUE(EqualSid(sid, user.sid()) || EqualSid(sid, system)) << "entry " << i;
    }
    LocalFree(sd);
}
#else
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}
#endif

TEST(Store, IdentityIsForTheCurrentUserOnly) {
    StoreEnv env;
    vesk::test::makeDirs(env.dataDir());
    // A document that someone made readable to others is replaced by an owner-only one at the next write.
    vesk::test::writeFile(env.identityFile(), "{\"install_uuid\":\"u\"}");
#if !defined(_WIN32)
    chmod(env.identityFile().c_str(), 0644);
#endif
    data(core().call("identity.clear"));
#if defined(_WIN32)
    expectOwnerOnly(env.identityFile());
#else
    EXPECT_EQ(modeOf(env.identityFile()), 0600u);
#endif
}

#if !defined(_WIN32)
// Whatever the umask (the group umask 002 of systems that give every user a group of their own, or one
// that takes even the owner's bits), every folder the core makes for its documents is its user's alone;
// one that was there keeps its mode.
TEST(Store, FoldersItMakesAreTheUsersAloneWhateverTheUmask) {
    for (const mode_t mask : {mode_t(002), mode_t(0277)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        StoreEnv env;
        const std::string kept = env.root() + "/kept";
        vesk::test::makeDirs(kept);
        ASSERT_EQ(chmod(kept.c_str(), 0750), 0);
        ScopedEnv configHome("XDG_CONFIG_HOME", kept + "/config");
        ScopedEnv dataHome("XDG_DATA_HOME", kept + "/share/data");
        {
            const vesk::test::ScopedUmask umask(mask);
            data(core().call("config.save", json::object()));
            data(core().call("identity.state"));
        }
        for (const char* made :
             {"/config", "/config/vadevizedev", "/share", "/share/data", "/share/data/vadevizedev"})
            EXPECT_EQ(modeOf(kept + made), 0700u) << made;
        EXPECT_EQ(modeOf(kept), 0750u);
    }
}
#endif

#if defined(_WIN32)
TEST(Store, FailedRenameKeepsTheTargetAndLeavesTheTemporaryFile) {
    StoreEnv env;
    data(core().call("identity.state"));
    const std::string before = *vesk::test::readFile(env.identityFile());
    // A reader that does not share deletion: the document can be read but not replaced.
    const std::string file = env.identityFile();
    const std::wstring wide(file.begin(), file.end());
    HANDLE holder =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const json reply = core().call("identity.set_token", {{"token", "t1"}});
    CloseHandle(holder);
    expectIo(reply, "", "5|32");
    EXPECT_EQ(vesk::test::readFile(env.identityFile()), before);
    const auto names = vesk::test::listDir(env.dataDir());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\.identity\.json\.[0-9a-f-]{36}\.tmp)")))
        << names[0];
    const std::string temp = *vesk::test::readFile(env.dataDir() + "\\" + names[0]);
    EXPECT_NE(temp.find("\"token\": \"t1\""), std::string::npos);
    EXPECT_EQ(temp.back(), '\n');
}
#endif

TEST(Store, FolderThatCannotBeMadeFailsTheWrite) {
    StoreEnv env;
    // The data folder would lie below a regular file: nothing to read, and no folder can be made.
    vesk::test::writeFile(env.root() + kSep + "plain", "x");
    ScopedEnv below(
#if defined(_WIN32)
        "LOCALAPPDATA", env.root() + "\\plain\\sub"
#else
        "XDG_DATA_HOME", env.root() + "/plain/sub"
#endif
    );
    expectIo(core().call("identity.state"), "Not a directory (os error 20)", "3|183|267");
    EXPECT_EQ(vesk::test::readFile(env.root() + kSep + "plain"), "x");
}

TEST(Store, UnreadableDocumentIsAnIoError) {
    StoreEnv env;
    vesk::test::makeDirs(env.identityFile() + kSep + "inside");
    expectIo(core().call("identity.state"), "Is a directory (os error 21)", "5");
    EXPECT_EQ(vesk::test::listDir(env.dataDir()), std::vector<std::string>{"identity.json"});
}

TEST(Store, DocumentsThatDoNotDecodeChangeNothing) {
    struct Case {
        std::string text;
        std::string code;
        std::string message; // after "<path>: " for store_corrupt
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{}", "store_corrupt", "expected value at line 1 column 1"},
        {"{}{}", "store_corrupt", "trailing characters at line 1 column 3"},
        {"{}\n\n{}", "store_corrupt", "trailing characters at line 3 column 1"},
        {"", "store_corrupt", "EOF while parsing a value at line 1 column 0"},
        {" \n\n  ", "store_corrupt", "EOF while parsing a value at line 3 column 2"},
        {"null", "store_corrupt", "invalid type: null, expected struct Identity at line 1 column 4"},
        {"\"x\"", "store_corrupt", "invalid type: string \"x\", expected struct Identity at line 1 column 3"},
        {"{\"secret\":\"a\",\"secret\":\"b\"}", "store_corrupt",
         "duplicate field `secret` at line 1 column 22"},
        {"{\"address\": 5}", "store_corrupt",
         "invalid type: integer `5`, expected a string at line 1 column 13"},
        {"{\"token_expires_at\": 1.5}", "store_corrupt",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 24"},
        {"{\"registered_at\": 1e3}", "store_corrupt",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 21"},
        {"{\"registered_at\": 9223372036854775808}", "store_corrupt",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
        {"{\"token\": [1]}", "store_corrupt",
         "invalid type: sequence, expected a string at line 1 column 10"},
        {"[\"u\",\"\",\"\",\"\",0,\"\",0,\"\",\"\",\"\",\"extra\"]", "store_corrupt",
         "trailing characters at line 1 column 31"},
        {"{\"a\":1,}", "store_corrupt", "trailing comma at line 1 column 8"},
        {"{\"install_uuid\": \"u\"\n \"b\": 1}", "store_corrupt", "expected `,` or `}` at line 2 column 2"},
        {"{\"x\": \"\xC3\"}", "io", "stream did not contain valid UTF-8"},
        {"\xFF", "io", "stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        StoreEnv env;
        vesk::test::makeDirs(env.dataDir());
        vesk::test::writeFile(env.identityFile(), c.text);
        const json reply = core().call("identity.set_token", {{"token", "t"}});
        const std::string message = c.code == "io" ? c.message : env.identityFile() + ": " + c.message;
        EXPECT_EQ(reply, (json{{"error", c.code}, {"message", message}, {"ok", false}})) << c.text;
        EXPECT_EQ(vesk::test::readFile(env.identityFile()), c.text);
        EXPECT_EQ(vesk::test::listDir(env.dataDir()), std::vector<std::string>{"identity.json"});
    }
}

} // namespace
