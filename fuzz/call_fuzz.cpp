// The core's call interface: the input is up to eight calls, each a method name and its params text
// separated by a zero byte, the calls separated by zero bytes too ("config.save\0{...}\0identity.state").
// A method with no params text after it gets NULL params; an empty input is a call with a NULL method.
// The core's folders live under a temporary home made for this process and emptied before every input,
// so each input starts from no documents and nothing lands in the real user's folders. With VESK_FUZZ_SHOW
// set, every reply is printed.
#include "envelope.h"
#include "utf8.h"
#include "vesk_core.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxCalls = 8;

fs::path home;

[[noreturn]] void fault(const char* message, std::string_view reply) {
    std::fprintf(stderr, "fault: %s\nreply: %.*s\n", message, int(reply.size()), reply.data());
    std::fflush(stderr);
    std::abort();
}

// tmpfs where there is one, so that the store's flush before each rename costs nothing.
fs::path scratchRoot() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
    return "/tmp";
}

void removeHome() {
    std::error_code ec;
    fs::remove_all(home, ec);
}

void makeHome() {
    std::string pattern = (scratchRoot() / "vesk-fuzz-call-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    home = pattern;
    std::atexit(removeHome);
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    for (const char* name : {"VESK_ENROLLMENT_KEY", "DISPLAY", "WAYLAND_DISPLAY"})
        unsetenv(name);
}

void emptyHome() {
    std::error_code ec;
    for (const char* folder : {"home", "config", "data", "tmp"})
        fs::remove_all(home / folder, ec);
}

// Every reply is one of the two fixed texts or the envelope in its one written form: compact, keys
// sorted at every depth, and the members of its kind only.
void checkReply(const char* reply) {
    if (!reply) fault("a NULL reply", {});
    const std::string_view text(reply);
    if (text == vesk::kEnvelopeFailed || text == vesk::kNulInResult) return;
    if (!vesk::is_valid_utf8(text)) fault("a reply that is not UTF-8", text);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) fault("a reply that is not a JSON object", text);
    if (parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) != text)
        fault("a reply not in its compact, sorted form", text);
    const auto ok = parsed.find("ok");
    if (ok == parsed.end() || !ok->is_boolean()) fault("a reply without its ok flag", text);
    if (ok->get<bool>()) {
        if (parsed.size() != 2 || !parsed.contains("data")) fault("a success without just its data", text);
    } else if (parsed.size() != 3 || !parsed.contains("error") || !parsed["error"].is_string() ||
               !parsed.contains("message") || !parsed["message"].is_string()) {
        fault("a failure without its code and message", text);
    }
}

void call(const char* method, const char* params) {
    static const bool showing = std::getenv("VESK_FUZZ_SHOW") != nullptr;
    char* reply = vesk_call(method, params);
    checkReply(reply);
    if (showing) std::fprintf(stderr, "%s: %.300s\n", method ? method : "(NULL)", reply);
    vesk_free(reply);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emptyHome();
    call("capture.stop", nullptr);
    call("capture.last_error", nullptr);
    if (size == 0) {
        call(nullptr, nullptr);
        return 0;
    }
    // The fields between zero bytes, each a zero-terminated text of its own.
    std::vector<std::string> fields;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; fields.size() < 2 * kMaxCalls;) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        fields.emplace_back(input.substr(at, end - at));
        if (end == input.size()) break;
        at = end + 1;
    }
    for (std::size_t i = 0; i < fields.size(); i += 2)
        call(fields[i].c_str(), i + 1 < fields.size() ? fields[i + 1].c_str() : nullptr);
    return 0;
}
