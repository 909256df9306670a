// Stands in for an update's installer in the Windows tests: writes the arguments it was started with, a
// line each, to "<its own path>.ran", through a temporary file renamed into place once it is whole.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string ran = std::string(argv[0]) + ".ran";
    const std::string part = ran + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wb");
    if (!out) return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    if (std::fclose(out) != 0) return 1;
    std::remove(ran.c_str());
    return std::rename(part.c_str(), ran.c_str()) == 0 ? 0 : 1;
}
