#include "paths/store.h"

#include "paths/record_json.h"
#include "paths/text_reader.h"
#include "utf8.h"

namespace vesk::store {

std::string temp_path_for(const std::string& path) {
    std::string name = ".";
    name.append(platform::file_name_of(path)).append(".").append(platform::new_uuid_v4()).append(".tmp");
    const std::string_view dir = platform::parent_of(path);
    return dir.empty() ? name : platform::join(dir, name);
}

Result<bool> read_document(const std::string& path, const RecordType& type, void* out) {
    Result<std::optional<std::string>> content = platform::read_file(path);
    if (!content) return std::move(content).error();
    if (!*content) return false;
    const std::string& text = **content;
    if (!is_valid_utf8(text)) return CallError{"io", "stream did not contain valid UTF-8"};
    if (auto fault = read_record_text(text, type, out))
        return CallError{"store_corrupt", path + ": " + *fault};
    return true;
}

Status write_document(const std::string& path, const RecordType& type, const void* document,
                      platform::Access access) {
    if (Status made = platform::create_dirs(std::string(platform::parent_of(path))); !made) return made;
    const std::string text = record_to_text(type, document) + "\n";
    return platform::write_and_replace(temp_path_for(path), path, text, access);
}

} // namespace vesk::store
