// The reader of the stored documents: the input is read as the text of settings.json and of identity.json,
// after the store's own UTF-8 check. A refusal must name where the fault is; a text that reads well must
// come back from its stored form as the same document, and the stored form must be stable.
#include "config/settings.h"
#include "identity/identity.h"
#include "paths/record_json.h"
#include "paths/text_reader.h"
#include "utf8.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fault(const char* document, const char* message, const std::string& detail) {
    std::fprintf(stderr, "fault in %s: %s\n%s\n", document, message, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

template <typename T> void readBack(std::string_view text, const char* document) {
    using namespace vesk::store;
    const RecordType& type = T::record_type();
    T read{};
    if (const auto refusal = read_record_text(text, type, &read)) {
        if (refusal->find(" at line ") == std::string::npos)
            fault(document, "a refusal without a position", *refusal);
        return;
    }
    const std::string stored = record_to_text(type, &read);
    T again{};
    if (const auto refusal = read_record_text(stored, type, &again))
        fault(document, "its stored form does not read back", *refusal + "\n" + stored);
    if (record_to_json(type, &again) != record_to_json(type, &read))
        fault(document, "its stored form reads back as another document", stored);
    if (record_to_text(type, &again) != stored) fault(document, "its stored form is not stable", stored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The store refuses such a file as "io" before its reader sees it.
    if (!vesk::is_valid_utf8(text)) return 0;
    readBack<vesk::config::Settings>(text, "settings.json");
    readBack<vesk::identity::Identity>(text, "identity.json");
    return 0;
}
